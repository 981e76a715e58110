// What a new Linux user met on the second round, through the main window as the start-up
// builds it (real database, simulated readers found through the fake discovery service):
// the notice of results that wait, a reader that is lost, the smallest window with two
// readers of one model, the sterilizer pick list and its names, the data panel after an
// archive, and a reading through ANALYZE on an analyzer that lacks its settings. (The
// calibration command on a busy link is with the first round's calibration test.)

#include "ProductionWindow.h"

#include "chemical/AnalyzerPage.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "ui/common/ModalRun.h"
#include "ui/registers/GroupSearchSte.h"
#include "ui/registers/MachineWindows.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorvel;
using namespace quorvel::ui;
using uitest::str;

namespace {

namespace fs = std::filesystem;

const QChar kEllipsis(0x2026);

class StationNewUser : public uitest::ProductionWindow {
protected:
    void TearDown() override
    {
        setModalRunner({});
        ProductionWindow::TearDown();
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Three finished tests of the shown reader that cannot be stored: a file takes the
    // exchange folder's name.
    std::unique_ptr<testdoubles::ReaderSimulator> threeWaitingResults()
    {
        auto sim = showOneReader("KEx12", "KEx12");
        testsupport::writeFile(dataPath() / "QuorvelExchange", "not a folder");
        for (int pos : { 1, 2, 3 })
            sim->control({ { "cmd", "insert" }, { "pos", pos }, { "ticket", 700 + pos } });
        poll();
        tick();
        for (int pos : { 1, 2, 3 })
            sim->control({ { "cmd", "finish" }, { "pos", pos }, { "result", "negative" } });
        poll();
        tick();
        m_gui->runAll();
        settle();
        return sim;
    }
};

} // namespace

// Item 3: three results wait to be stored. The notice gives the count first and as much of
// the first test as the bar holds; the tooltip lists them all. The notice never widens
// the window.
TEST_F(StationNewUser, TheNoticeOfWaitingResultsCountsThemFirstAndListsThemInItsTooltip)
{
    auto sim = threeWaitingResults();
    TNoticeLabel* notice = m_window->lblArchiveNotice;
    ASSERT_TRUE(notice->isVisibleTo(m_window.get()));
    const QString prefix = QStringLiteral("3 results wait to be stored: KEx120045123, position 1, ticket 701 (");
    EXPECT_TRUE(notice->notice().startsWith(prefix)) << str(notice->notice());
    const QString blocked = QString::fromStdString((dataPath() / "QuorvelExchange").string());
    EXPECT_TRUE(notice->notice().contains(FormatMsg(Msg("rsexportfileinway"), { blocked }))) << str(notice->notice());
    const QStringList tip = notice->toolTip().split(QLatin1Char('\n'));
    ASSERT_EQ(tip.size(), 5) << str(notice->toolTip());
    EXPECT_EQ(tip[0], QStringLiteral("3 results wait to be stored:"));
    for (int pos : { 1, 2, 3 })
        EXPECT_TRUE(
            tip[pos].startsWith(QStringLiteral("KEx120045123, position %1, ticket %2 (").arg(pos).arg(700 + pos)))
            << str(tip[pos]);

    const auto fullyShown = [&] {
        const QMargins m = notice->contentsMargins();
        return notice->fontMetrics().horizontalAdvance(notice->notice()) <= notice->width() - m.left() - m.right();
    };
    // At the smallest window: the count and the start of the first, cut short.
    m_window->resize(m_window->minimumSize());
    settle();
    EXPECT_EQ(m_window->size(), m_window->minimumSize());
    EXPECT_LE(notice->width(), m_window->width());
    ASSERT_FALSE(fullyShown());
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("3 results wait to be stored: KEx1"))) << str(notice->text());
    EXPECT_TRUE(notice->text().endsWith(kEllipsis)) << str(notice->text());
    // Wide enough, the first test shows whole.
    m_window->resize(1600, 800);
    settle();
    if (fullyShown())
        EXPECT_EQ(notice->text(), notice->notice());
    else
        EXPECT_TRUE(notice->text().startsWith(prefix)) << str(notice->text());
}

// Item 4: the shown reader stops answering (its simulator ends). The status bar names it
// and says when it is looked for again; once it answers, it is selected again.
TEST_F(StationNewUser, ALostReaderIsNamedUntilItIsTakenBackWhenItAnswers)
{
    auto sim = showOneReader("KEx12", "KEx12");
    tick();
    const int port = sim->port();
    sim->stop();
    poll();
    tick();
    EXPECT_TRUE(ui::ActiveIncubatorModel.isEmpty());
    const QString lost = m_window->botstatusBar->panelText(4);
    EXPECT_TRUE(lost.startsWith(QStringLiteral("Incubator KEx12 0045 123 stopped answering at "))) << str(lost);
    // The discovery pass of the test's settings is shorter than a second.
    EXPECT_TRUE(lost.contains(QStringLiteral(" and every 1 s after, and taken back as soon as it answers")))
        << str(lost);
    EXPECT_TRUE(logged("* Warning: the shown incubator KEx12 0045 123 stopped answering"));
    // Shown where the operator looks, whole or with its tooltip.
    const QString shown = m_window->botstatusBar->displayedText(4);
    EXPECT_TRUE(shown == lost || m_window->botstatusBar->panelToolTip(4) == lost) << str(shown);

    // The reader answers again on its address: the next discovery pass lists it and the
    // window takes it back.
    sim = startSim("KEx12", {}, "127.0.0.1", port);
    discover("KEx12\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    tick();
    EXPECT_EQ(ui::ActiveIncubatorModel, QStringLiteral("KEx12"));
    EXPECT_TRUE(logged("Incubadora reconectada! "));
    EXPECT_TRUE(m_window->botstatusBar->panelText(4).startsWith(Msg("rslastreadout")))
        << str(m_window->botstatusBar->panelText(4));
}

// Item 5: the smallest window with two readers of one model. The selected reader's lote and
// serial stay whole (its model gives way), the grid shows all twelve rows, and the title
// band's texts begin after the reader selector.
TEST_F(StationNewUser, TheSmallestWindowTellsTwoReadersOfOneModelApartAndKeepsTheGridAndTheTitle)
{
    auto first = startSim("QX3676WL", {}, "127.0.0.2");
    auto second = startSim("QX3676WL", { "--serial-number", "124" }, "127.0.0.3", first->port());
    openWindow();
    m_window->resize(m_window->minimumSize());
    settle();
    discover("QX3676WLLC\tx\t127.0.0.2\tA1\r\nQX3676WLLC\tx\t127.0.0.3\tB1\r\n");
    poll(indexOfSerial(123));
    poll(indexOfSerial(124));
    TStatusPanels* bar = m_window->botstatusBar;
    for (const auto& [address, serial] : { std::pair { "127.0.0.2", "123" }, std::pair { "127.0.0.3", "124" } }) {
        SCOPED_TRACE(serial);
        choose(QStringLiteral("QX3676WL ") + QLatin1String(address));
        tick();
        settle();
        EXPECT_EQ(m_window->size(), m_window->minimumSize());
        const QString shown = bar->displayedText(0);
        EXPECT_TRUE(shown.endsWith(QStringLiteral(" 0045 ") + QLatin1String(serial))) << str(shown);
        if (shown != bar->ownerDrawnText(0)) {
            EXPECT_TRUE(shown.contains(kEllipsis)) << str(shown);
            EXPECT_EQ(bar->panelToolTip(0), bar->ownerDrawnText(0));
        }
        // However narrow, the lote and serial are the last to go.
        const QFontMetrics metrics = bar->fontMetrics();
        for (int width : { 260, 200, 150, 110, 80 }) {
            const QString cut = ElidedSelectedReaderText(
                metrics, QStringLiteral("QX3676WL"), QStringLiteral("0045"), QLatin1String(serial), width);
            EXPECT_LE(metrics.horizontalAdvance(cut), width) << width;
            EXPECT_TRUE(cut.endsWith(QStringLiteral("0045 ") + QLatin1String(serial))) << width << " " << str(cut);
        }
    }

    // All twelve rows of the grid are in view; the panel keeps what is left, and scrolls.
    QTableView* grid = incubation().dbgIncubation;
    const int lastRowBottom = grid->rowViewportPosition(11) + grid->rowHeight(11);
    EXPECT_GE(grid->rowViewportPosition(0), 0);
    EXPECT_LE(lastRowBottom, grid->viewport()->height()) << grid->viewport()->height();
    EXPECT_GE(m_window->pnlData->height(), kDataPanelLeastHeight);
    EXPECT_LT(m_window->pnlData->height(), kDataPanelHeight);
    // A field low in the panel is scrolled into view when it takes the focus.
    m_window->activateWindow();
    QApplication::setActiveWindow(m_window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    incubation().dbeObservations->setFocus(Qt::TabFocusReason);
    settle();
    const QRect field(incubation().dbeObservations->mapTo(m_window->pnlDataScroll->viewport(), QPoint(0, 0)),
        incubation().dbeObservations->size());
    EXPECT_TRUE(m_window->pnlDataScroll->viewport()->rect().contains(field)) << field.y();

    // The title band's texts start after the selector, and the user's text after them.
    TTitleBand* band = m_window->toolbar;
    QFont boldFont = band->font();
    boldFont.setBold(true);
    const TitleBandPlaces places = PlaceTitleBandTexts(
        band->fontMetrics(), QFontMetrics(boldFont), band->width(), band->userText(), band->controlsRight());
    const QRect selector = m_window->IncubatorsCBox->geometry();
    EXPECT_GT(places.productX, selector.right());
    // After the product text on its line, or where that line has no room for it, under it
    // or in its place.
    const bool besideProduct = places.productShown && !places.productAbove;
    EXPECT_GE(places.userX,
        places.productX + (besideProduct ? QFontMetrics(boldFont).horizontalAdvance(TitleBandProductText()) : 0));
    // The user's line whole.
    EXPECT_EQ(str(places.userText), str(band->userText().section(QStringLiteral("||"), -1)));
    EXPECT_LE(places.userX + band->fontMetrics().horizontalAdvance(places.userText), band->width() - 16);
    // And the band draws them there: none of its own text lies under the selector, all of
    // it after (the band's painting alone, without the controls over it).
    QImage own(band->size(), QImage::Format_ARGB32);
    own.fill(Qt::white);
    band->render(&own, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const auto darkIn = [&](int from, int to) {
        int dark = 0;
        for (int x = std::max(0, from); x < std::min(to, own.width()); ++x)
            for (int y = 0; y < own.height(); ++y)
                dark += qGray(own.pixel(x, y)) < 90 ? 1 : 0;
        return dark;
    };
    EXPECT_EQ(darkIn(selector.left(), selector.right() + 1), 0);
    EXPECT_GT(darkIn(selector.right() + 1, own.width()), 20);
}

// Item 6: the sterilizer pick list of the incubation tab. Edit is disabled while the list is
// empty (and says why); machines with long names are shown whole, in the list and in the
// data panel's lists, whose tooltips hold the names.
TEST_F(StationNewUser, ThePickListDisablesEditWhenEmptyAndShowsLongNamesWhole)
{
    auto sim = showOneReader("KEx12", "KEx12");
    m_window->resize(m_window->minimumSize());
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 801 } });
    poll();
    tick();
    clickIncubationCell(1, bufds::kBrand);
    const QString group = QStringLiteral("STE-CENTRAL-QUIROFANO-2");
    const QString brand = QStringLiteral("Matachana S1000 Series 2");
    const QString serial = QStringLiteral("SN-2024-000123-B");
    std::vector<std::string> seen;
    setModalRunner([&](QDialog& dialog) -> int {
        if (auto* pick = qobject_cast<TFormSearchGroupSte*>(&dialog)) {
            EXPECT_FALSE(pick->btnEdit->isEnabled());
            EXPECT_EQ(pick->btnEdit->toolTip(), Msg("rsemptysterilizerste"));
            seen.push_back("empty list");
            pick->btnNew->click();
            EXPECT_TRUE(pick->btnEdit->isEnabled());
            EXPECT_TRUE(pick->btnEdit->toolTip().isEmpty());
            pick->show();
            settle();
            const QFontMetrics metrics = pick->DBGrid1->fontMetrics();
            for (const auto& [column, text] :
                { std::pair { 1, group }, std::pair { 2, brand }, std::pair { 3, serial } }) {
                EXPECT_GE(pick->DBGrid1->columnWidth(column), metrics.horizontalAdvance(text)) << str(text);
                EXPECT_EQ(pick->DBGrid1->model()->index(0, column).data(Qt::ToolTipRole).toString(), text);
            }
            pick->btnSelect->click();
            pick->hide();
            return pick->result();
        }
        if (auto* editor = qobject_cast<TfrmABMBase*>(&dialog)) {
            editor->edtGroup->setText(group);
            editor->edtBrand->setText(brand);
            editor->edtSerial->setText(serial);
            editor->btnCreate->click();
            return editor->result();
        }
        return QDialog::Rejected;
    });
    incubation().btnSearchGroupSte->click();
    setModalRunner({});
    settle();
    EXPECT_EQ(seen, std::vector<std::string> { "empty list" });
    for (auto [combo, text] : { std::pair { incubation().txtIdentificationcboSTE, group },
             std::pair { incubation().txtSterilizer1cboSTE, brand },
             std::pair { incubation().txtSterilSerial1cboSTE, serial } }) {
        EXPECT_EQ(combo->currentText(), text);
        EXPECT_EQ(combo->toolTip(), text);
        EXPECT_GE(combo->width(), combo->fontMetrics().horizontalAdvance(text)) << str(text);
    }
}

// Item 7: the test of a position is archived at its finish; the data panel then shows the
// empty position, not the archived test's process and SCBI status.
TEST_F(StationNewUser, TheDataPanelShowsTheEmptyPositionAfterItsTestIsArchived)
{
    auto sim = showOneReader("KEx12", "KEx12");
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 901 } });
    poll();
    tick();
    clickIncubationCell(1, bufds::kBrand);
    QComboBox* process = incubation().cboProcess;
    QComboBox* scbi = incubation().cboSCBI;
    QTest::keyClick(process, Qt::Key_Down); // STEAM (121)
    QTest::keyClick(scbi, Qt::Key_Down); // Positive
    QTest::keyClick(scbi, Qt::Key_Down); // Exposed
    settle();
    ASSERT_EQ(process->currentText(), Msg("rsprocesssteam") + QStringLiteral(" (121)"));
    ASSERT_EQ(scbi->currentText(), Msg("rsnegativecontrol"));

    sim->control({ { "cmd", "finish" }, { "pos", 1 }, { "result", "negative" } });
    poll();
    tick();
    m_gui->runAll();
    settle();
    EXPECT_EQ(sql("SELECT TicketId, Process, SCBI_status FROM RESULTS;"), "901|1|1\n");
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), incubationCell(5, bufds::kTicketId)); // as an empty position
    EXPECT_EQ(incubation().cursor().CurrentSlot(), 1);
    EXPECT_EQ(process->currentText(), QStringLiteral("---"));
    EXPECT_EQ(scbi->currentIndex(), -1);
    EXPECT_TRUE(incubation().dbeBrand->text().isEmpty());
}

// Item 11: ANALYZE on an analyzer that lacks one of its settings files. The analyzer ends
// before the scan; the station names the missing file instead of the scanner.
TEST_F(StationNewUser, AnalyzeNamesTheAnalyzerFileThatIsMissing)
{
    testsupport::TempDir app;
    const fs::path analyzer = app.path() / "main";
    fs::create_directories(analyzer / "bin");
    testsupport::writeFile(analyzer / "main", "#!/bin/sh\nexit 0\n");
    fs::permissions(analyzer / "main", fs::perms::owner_all);
    for (const char* name : { "settings_iqs.conf", "settings_mics.conf", "log.conf", "scanner.ini" })
        testsupport::writeFile(analyzer / "bin" / name, "x");
    openWindow(QString::fromStdString(app.path().string()));
    ASSERT_TRUE(m_window->analyzerPresent());
    auto* page = m_window->findChild<chemical::TAnalyzerPage*>(QStringLiteral("AnalyzerPage"));
    ASSERT_NE(page, nullptr);
    m_window->action(QStringLiteral("actIndQuimicos"))->trigger();
    page->SpeedButton1->click();
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    const QString missing = QString::fromStdString((analyzer / "bin" / "config.ini").lexically_normal().string());
    EXPECT_EQ(m_dialogs.boxes[0].text, ExpandLineBreaks(FormatMsg(Msg("rsanalyzerfilemissing"), { missing })));
    EXPECT_FALSE(m_dialogs.boxes[0].text.contains(Msg("rserrorscan")));
    EXPECT_TRUE(page->SpeedButton1->isEnabled());
}
