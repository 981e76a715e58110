/*
 * Checks the pieces of the main window's shell that can be tried without building the window
 * itself. Plain functions get explicit inputs and their answers are compared with tables or worked
 * figures, the painters draw into an in-memory QImage whose pixels are read back, and the status
 * bar is shown and resized as a real widget. Tests that measure fonts or create pixmaps or widgets
 * call app() first, because Qt needs its application object for those. Text positions are mostly
 * computed from font metrics at run time, so the expectations follow the font in use.
 */
#include "ui/mainwindow/MainShell.h"
#include "data/base/Messages.h"
#include "data/lists/ProcessTypes.h"
#include "ui/mainwindow/Main.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

TEST(PageActions, TableOfPagesAndReaders)
{
    // The flags are filled by position, so a row's booleans must keep the order of this
    // declaration. The data panel has no column, because its expected value is derived from the
    // page in the loop below.
    struct Case {
        const char* what;
        PageState state;
        bool archive, print, spr, scan, history, compact, proRewind, readout;
    };
    // Starts from the defaults of PageState, so a row spells out only what differs from them. The
    // inner page matters only for the analyzer rows; the others leave it at the scan page.
    auto state = [](int page, int inner = TabSheetScanIndex) {
        PageState s;
        s.page = page;
        s.analyzerPage = inner;
        return s;
    };
    // Takes the state by value and returns the changed copy, which lets a row alter one or two
    // fields inside the initializer list. The change is a generic lambda and receives the state by
    // reference.
    auto with = [](PageState s, auto change) {
        change(s);
        return s;
    };
    const Case cases[] = {
        { "incubation", state(tabIncubationIndex), false, false, false, true, false, false, false, false },
        { "incubation, page disabled", with(state(tabIncubationIndex), [](auto& s) { s.incubationEnabled = false; }),
            false, false, false, false, false, false, false, false },
        { "results", state(tabResultsIndex), false, true, true, false, false, true, false, false },
        { "results, show more down", with(state(tabResultsIndex), [](auto& s) { s.showMoreDown = true; }), false, true,
            true, false, false, false, false, false },
        { "protein", state(tabProIndex), false, false, false, true, false, false, false, true },
        { "protein, page disabled", with(state(tabProIndex), [](auto& s) { s.proEnabled = false; }), false, false,
            false, false, false, false, false, true },
        { "protein results", state(tabProResultsIndex), false, true, false, false, false, false, true, false },
        { "analyzer scan", state(tabPexandroIndex, TabSheetScanIndex), false, false, false, false, false, false, false,
            false },
        { "analyzer IQ", state(tabPexandroIndex, TabSheetIQIndex), false, true, false, false, false, false, false,
            false },
        { "analyzer IL", state(tabPexandroIndex, TabSheetILIndex), false, true, false, false, false, false, false,
            false },
        { "history reader",
            with(state(tabIncubationIndex),
                [](auto& s) {
                    s.readerSelected = true;
                    s.readerModel = QStringLiteral("KEx12-LCD");
                }),
            true, false, false, true, true, false, false, false },
        { "other reader",
            with(state(tabIncubationIndex),
                [](auto& s) {
                    s.readerSelected = true;
                    s.readerModel = QStringLiteral("QX3676");
                }),
            true, false, false, true, false, false, false, false },
        { "no reader, history model",
            with(state(tabIncubationIndex), [](auto& s) { s.readerModel = QStringLiteral("KEx12"); }), false, false,
            false, true, false, false, false, false },
    };
    // The rows show that the conditions are independent of each other. A disabled protein page
    // loses the barcode scan but keeps the readout type, and a history model without a selected
    // reader enables neither history nor archiving, while a selected reader of another model
    // enables archiving alone.
    for (const Case& c : cases) {
        const PageActions a = PageActionsFor(c.state);
        EXPECT_EQ(a.archiveData, c.archive) << c.what;
        // The data panel command follows the page index only: it stays available on a disabled
        // incubation page and without a reader.
        EXPECT_EQ(a.dataPanel, c.state.page == tabIncubationIndex) << c.what;
        EXPECT_EQ(a.printResults, c.print) << c.what;
        EXPECT_EQ(a.computeSPR, c.spr) << c.what;
        EXPECT_EQ(a.scanBarcode, c.scan) << c.what;
        EXPECT_EQ(a.historicEeprom, c.history) << c.what;
        EXPECT_EQ(a.compactResults, c.compact) << c.what;
        EXPECT_EQ(a.rewindProResults, c.proRewind) << c.what;
        EXPECT_EQ(a.selectReadoutType, c.readout) << c.what;
    }
    EXPECT_EQ(HistoryReaderModels().size(), 11);
}

// The first argument tells whether the service runs, the second whether the discovery service gave
// an answer. The notice is put in front, separated by two bars, only when the service is stopped
// and the answer was not empty.
TEST(TitleBand, TextFollowsTheServiceAndTheDiscoveryAnswer)
{
    EXPECT_EQ(str(TitleBandUserText(true, true, QStringLiteral("admin"))), "User: admin");
    EXPECT_EQ(str(TitleBandUserText(false, true, QStringLiteral("admin"))), "Sondarix is stopped||User: admin");
    // After an empty reply of the discovery service the prefix goes, though the service is still stopped.
    EXPECT_EQ(str(TitleBandUserText(false, false, QStringLiteral("maria"))), "User: maria");
    EXPECT_EQ(TitleBandProductText(), QStringLiteral("Quorvel\u00AE v4.6"));
}

// The band is painted over magenta, a colour it does not use itself, so a spot the painter missed
// would show. The gradient is sampled at its ends and on both sides of the middle, where the
// colour jumps, and the texts are located by their dark pixels.
TEST(TitleBand, PaintedAsTheGradientTheLinesAndTheTwoTexts)
{
    (void)app();
    const int width = 1000;
    const int height = 40;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    const QString user = QStringLiteral("User: admin");
    QFont font;
    {
        // The painter lives in its own block, so that it has finished with the image before the
        // pixels are read. Its font is kept because the text positions below must be measured with
        // the same one.
        QPainter painter(&image);
        font = painter.font();
        PaintTitleBand(painter, image.rect(), width, user);
    }
    const auto near = [](QRgb got, int r, int g, int b) {
        return std::abs(qRed(got) - r) <= 1 && std::abs(qGreen(got) - g) <= 1 && std::abs(qBlue(got) - b) <= 1;
    };
    // Under the white veil of alpha 100: c + (255 - c) * 100 / 255.
    const auto veiled = [](int c) { return static_cast<int>(c + (255 - c) * 100.0 / 255.0 + 0.5); };
    const int x = 5; // left of every text
    // A worked value: veiled(245) is 245 + 10 * 100 / 255 = 248.9, which rounds to 249. Gradient
    // rows may be off by one per channel because of rounding, whereas the two bottom lines lie
    // outside the veil and are compared exactly.
    EXPECT_TRUE(near(image.pixel(x, 0), veiled(245), veiled(250), veiled(255))) << std::hex << image.pixel(x, 0);
    EXPECT_TRUE(near(image.pixel(x, height / 2 - 1), veiled(230), veiled(240), veiled(250)));
    EXPECT_TRUE(near(image.pixel(x, height / 2), veiled(220), veiled(230), veiled(244)));
    EXPECT_TRUE(near(image.pixel(x, height - 3), veiled(221), veiled(233), veiled(247)));
    EXPECT_EQ(image.pixel(x, height - 2), qRgb(205, 218, 234));
    EXPECT_EQ(image.pixel(x, height - 1), qRgb(160, 175, 195));
    // Samples eleven columns, from 0 to 970, to show that the band covers the full width and not
    // just the left edge.
    for (int col = 0; col < width; col += 97)
        EXPECT_NE(image.pixel(col, 1), qRgb(255, 0, 255)) << "unpainted at " << col;

    // Dark text pixels: the user text ends 16 pixels before the right edge, the bold title
    // starts 280 pixels before the width of the short title.
    const auto darkColumns = [&image](int from, int to) {
        int first = -1;
        int last = -1;
        for (int col = std::max(0, from); col < std::min(image.width(), to); ++col) {
            for (int row = 12; row < 34; ++row) {
                if (qGray(image.pixel(col, row)) < 128) {
                    if (first < 0)
                        first = col;
                    last = col;
                    break;
                }
            }
        }
        return std::pair(first, last);
    };
    // The search begins two pixels before the computed start while the check allows only one, so a
    // text painted too far left is caught instead of falling outside the range. The upper bound of
    // the last column guards the margin of 16, and the lower one shows that the text really
    // reaches the right side.
    const int userStart = width - 16 - QFontMetrics(font).horizontalAdvance(user);
    const auto [userFirst, userLast] = darkColumns(userStart - 2, width);
    EXPECT_GE(userFirst, userStart - 1);
    EXPECT_LE(userLast, width - 16);
    EXPECT_GT(userLast, width - 30);
    QFont bold = font;
    bold.setBold(true);
    // The title search stops before the user text, so the two cannot be mistaken for each other.
    // The last check makes sure that nothing dark stands to the left of the title.
    const int titleStart = width - QFontMetrics(bold).horizontalAdvance(QStringLiteral("Quorvel\u00AE")) - 280;
    const auto [titleFirst, titleLast] = darkColumns(titleStart - 2, userStart - 2);
    EXPECT_GE(titleFirst, titleStart - 1);
    EXPECT_LE(titleFirst, titleStart + 3);
    EXPECT_GT(titleLast, titleFirst + 40);
    EXPECT_EQ(darkColumns(0, titleStart - 2).first, -1);
}

// Beside the tool bar's controls, at every window width: the user text on its line when it
// fits there, else the service notice on a line of its own above it, each line whole where
// it fits the room after the product text, and never reaching into it or past the edge.
// Where a line would be cut there (a narrow window), the lines take the whole room after
// the controls: the product text goes above the user's line, or gives way to the notice.
TEST(TitleBand, AUserTextTooLongForItsLineTakesTwoLines)
{
    (void)app();
    const QFont font;
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics plain(font);
    const QFontMetrics strong(bold);
    const QString notice = Msg("rsservicenotrunning");
    const QString user = QStringLiteral("User: admin");
    const int controlsRight = 500;
    for (const bool stopped : { true, false }) {
        SCOPED_TRACE(stopped ? "with the service's notice" : "the user alone");
        const QString text = TitleBandUserText(!stopped, true, QStringLiteral("admin"));
        int twoLines = 0;
        int productAbove = 0;
        // Steps through 149 widths, from one with hardly any room after the controls to one where
        // everything fits on a line. At width 560 the lines must end at 544, which leaves less
        // than 44 pixels after the controls at 500.
        for (int width = 560; width <= 1300; width += 5) {
            SCOPED_TRACE(width);
            const TitleBandPlaces places = PlaceTitleBandTexts(plain, strong, width, text, controlsRight);
            const int right = width - 16;
            const int start = places.productX + strong.horizontalAdvance(TitleBandProductText()) + kTitleBandGap;
            const int room = right - start;
            EXPECT_GE(places.productX, controlsRight + kTitleBandGap);
            // The text is measured as a whole, with the notice and the bars when the service is
            // stopped. If it fits beside the product text, it has to come back unchanged and the
            // other cases do not apply.
            if (plain.horizontalAdvance(text) <= room) {
                EXPECT_EQ(str(places.userText), str(text));
                EXPECT_TRUE(places.noticeText.isEmpty());
                EXPECT_TRUE(places.productShown);
                EXPECT_FALSE(places.productAbove);
                continue;
            }
            // The notice and the user text are measured one by one, because each gets a line of
            // its own. If either is too wide for the room beside the product text, both move into
            // the larger room that starts at productX.
            const bool besideProduct
                = stopped && plain.horizontalAdvance(notice) <= room && plain.horizontalAdvance(user) <= room;
            EXPECT_EQ(places.productShown, besideProduct || !stopped);
            EXPECT_EQ(places.productAbove, !stopped);
            const int from = besideProduct ? start : places.productX;
            // Each entry pairs the text as placed and its x with the full text it came from, so
            // that the loop below can tell a whole line from a cut one.
            std::vector<std::tuple<QString, int, QString>> lines { { places.userText, places.userX, user } };
            if (stopped) {
                ++twoLines;
                lines.emplace_back(places.noticeText, places.noticeX, notice);
            } else {
                ++productAbove;
                EXPECT_TRUE(places.noticeText.isEmpty());
            }
            for (const auto& [line, x, whole] : lines) {
                // A line may be shortened only when its full text is wider than the room. Whole or
                // cut, it must start inside the room and end exactly at the right margin.
                if (plain.horizontalAdvance(whole) <= right - from) {
                    EXPECT_EQ(str(line), str(whole));
                }
                EXPECT_GE(x, from);
                EXPECT_EQ(x + plain.horizontalAdvance(line), right);
            }
        }
        // Without this count the test would pass even if no width had ever led to the two-line
        // case.
        EXPECT_GT(stopped ? twoLines : productAbove, 0);
    }
}

// The status row: one row while every text fits it whole; where one cuts a text, two rows
// that show each whole, and back to one row only once the texts fit with room to spare.
TEST(StatusPanels, TextsTooLongForOneRowTakeTwo)
{
    (void)app();
    // The fourth panel has width 0 and stands for a hidden one. It gets no text, and the helpers
    // below skip panels without width.
    TStatusPanels bar({ 300, 160, 160, 0, 160 }, nullptr);
    bar.setPanelText(0, QStringLiteral("Selected Incubator: KEx12 0045 123"));
    bar.setPanelText(1, QStringLiteral("Incubation Prog. 1: 3h / 60\u00B0C"));
    bar.setPanelText(2, QStringLiteral("Incubation Prog. 2: 3h / 60\u00B0C"));
    const QString readout = QStringLiteral("Last readout: 17 Dec 2026 17:14:38 T: 60.0\u00B0C S: 0/0 Readings: 5/5");
    bar.setPanelText(4, readout);
    const auto allWhole = [&bar] {
        for (int i = 0; i < bar.panelCount(); ++i) {
            if (bar.panelWidth(i) > 0 && bar.displayedText(i) != bar.panelText(i))
                return false;
        }
        return true;
    };
    const auto inside = [&bar] {
        for (int i = 0; i < bar.panelCount(); ++i) {
            const QRect r = bar.panelRect(i);
            if (r.width() > 0 && !bar.rect().contains(r))
                return false;
        }
        return true;
    };
    // The height of this single row is the unit for the later checks. The events are processed so
    // that the layout is settled before it is measured.
    bar.resize(2000, bar.height());
    bar.show();
    QApplication::processEvents();
    EXPECT_EQ(bar.rowCount(), 1);
    EXPECT_TRUE(allWhole());
    const int oneRow = bar.height();

    // Too narrow for the four texts in one row. The bar doubles its own height, and the last panel
    // moves to the left end of the second row.
    bar.resize(700, bar.height());
    EXPECT_EQ(bar.rowCount(), 2);
    EXPECT_EQ(bar.height(), 2 * oneRow);
    EXPECT_TRUE(allWhole());
    EXPECT_TRUE(inside());
    EXPECT_EQ(bar.panelRect(0).top(), 0);
    EXPECT_EQ(bar.panelRect(4).top(), oneRow);
    EXPECT_EQ(bar.panelRect(4).left(), 0);

    // Just wide enough for one row: the two rows stay until there is room to spare.
    int needed = 0;
    // Adds up what the four visible panels need in one row: the text, the padding and one pixel
    // each.
    for (const int i : { 0, 1, 2, 4 })
        needed += bar.fontMetrics().horizontalAdvance(bar.panelText(i)) + TStatusPanels::kPanelPadding + 1;
    // With two pixels to spare the bar keeps two rows, and with twenty average characters it
    // returns to one. The distance between the two limits keeps the bar from flipping between
    // heights while a window is dragged around the critical width.
    bar.resize(needed + 2, bar.height());
    EXPECT_EQ(bar.rowCount(), 2);
    bar.resize(needed + 20 * bar.fontMetrics().averageCharWidth(), bar.height());
    EXPECT_EQ(bar.rowCount(), 1);
    EXPECT_EQ(bar.height(), oneRow);
    EXPECT_TRUE(allWhole());
}

TEST(SelectedReaderPanel, TextAndColour)
{
    const ReaderPanelText none = SelectedReaderPanelText(QString(), QString(), QString());
    EXPECT_EQ(str(none.text), "Selected Incubator:  -  ");
    EXPECT_EQ(none.color, QColor(192, 192, 192));
    const ReaderPanelText one
        = SelectedReaderPanelText(QStringLiteral("QX3676WL"), QStringLiteral("0012"), QStringLiteral("034"));
    EXPECT_EQ(str(one.text), "Selected Incubator:  QX3676WL 0012 034");
    EXPECT_EQ(one.color, QColor(43, 168, 90));

    (void)app();
    // The image starts out black, so the white corner proves that the painter fills the background
    // itself. The picture is 16 pixels wide from column 1, hence the search for the green text
    // starts at column 20, clear of it.
    QImage image(300, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    {
        QPainter painter(&image);
        PaintSelectedReaderPanel(painter, image.rect(), picture, one);
    }
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(1, 10), qRgb(255, 0, 0)); // the picture at the left edge plus 1
    EXPECT_EQ(image.pixel(0, 10), qRgb(255, 255, 255));
    bool green = false;
    for (int col = 20; col < 300 && !green; ++col)
        for (int row = 0; row < 20 && !green; ++row)
            green = image.pixel(col, row) == qRgb(43, 168, 90);
    EXPECT_TRUE(green);
}

TEST(DataPanel, StepsOfFivePixels)
{
    // Opening from 0 to 360 takes 360 / 5 = 72 steps, and the starting height itself is not in the
    // list.
    const QList<int> show = DataPanelShowHeights(0);
    ASSERT_EQ(show.size(), 72);
    EXPECT_EQ(show.front(), 5);
    EXPECT_EQ(show.back(), 360);
    // Closing has one step more than opening: 355 down to 0 makes 72 entries, and the 73rd, which
    // would be -5, is held at 0.
    const QList<int> hide = DataPanelHideHeights(360);
    ASSERT_EQ(hide.size(), 73);
    EXPECT_EQ(hide.front(), 355);
    EXPECT_EQ(hide[71], 0);
    EXPECT_EQ(hide.back(), 0); // never below zero
    // Showing a panel that is already shown does not grow it past its height.
    EXPECT_EQ(DataPanelShowHeights(360).back(), 360);
    EXPECT_EQ(DataPanelShowHeights(200).back(), 360);
    EXPECT_EQ(DataPanelShowHeights(420).back(), 420); // a panel dragged taller stays so
}

TEST(Fullscreen, RemembersTheWindowItLeft)
{
    TFullscreenState state;
    EXPECT_FALSE(state.active());
    // Entering returns the bounds the window should take, here the monitor's, and remembers the
    // old bounds and whether the window was maximized. Leaving hands both back, and the state can
    // then be entered again.
    EXPECT_EQ(state.enter(false, QRect(10, 20, 900, 600), QRect(0, 0, 1920, 1080)), QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(state.active());
    const auto back = state.leave();
    EXPECT_FALSE(state.active());
    EXPECT_FALSE(back.maximized);
    EXPECT_EQ(back.bounds, QRect(10, 20, 900, 600));
    (void)state.enter(true, QRect(1, 2, 3, 4), QRect(1920, 0, 1280, 1024));
    EXPECT_TRUE(state.leave().maximized);
}

TEST(ProcessList, ElevenTypesWithTheirVisibleIndexes)
{
    FillProcessList();
    FillProcessList(); // filling again replaces the list
    struct Row {
        int code;
        const char* name;
        int group;
        bool visible;
        int index;
    };
    // Index numbers the visible types only, from 1 in list order, and hidden ones have 0. So code
    // 3 gets index 2, because code 2 before it is hidden, and code 10 gets 7 as the last visible
    // one.
    const Row rows[] = { { 1, "STEAM (121)", 1, true, 1 }, { 2, "STEAM (128)", 1, false, 0 },
        { 3, "STEAM (132)", 1, true, 2 }, { 4, "STEAM (134)", 1, true, 3 }, { 5, "STEAM (135)", 1, true, 4 },
        { 6, "EO (30)", 2, false, 0 }, { 7, "EO (54)", 2, true, 5 }, { 8, "FORM (60)", 3, true, 6 },
        { 9, "VH2O2 (27)", 4, false, 0 }, { 10, "VH2O2 (45)", 4, true, 7 }, { 11, "VH2O2 (50)", 4, false, 0 } };
    const auto& items = ProcessList().Items();
    ASSERT_EQ(items.size(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(items[i].Code, rows[i].code);
        EXPECT_EQ(str(items[i].Name), rows[i].name);
        EXPECT_EQ(items[i].Group, rows[i].group);
        EXPECT_EQ(items[i].Visible, rows[i].visible);
        EXPECT_EQ(items[i].Index, rows[i].index) << rows[i].name;
    }
    // The three lookups use different keys: index and group are found by code, the code by the
    // exact name.
    EXPECT_EQ(ProcessList().GetIndex(10), 7);
    EXPECT_EQ(ProcessList().GetCode(QStringLiteral("FORM (60)")), 8);
    EXPECT_EQ(ProcessList().GetGroup(7), 2);
}
