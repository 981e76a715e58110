// What a site's nurses and administrator met on the installed station: titles and dates
// cut off, the placeholder date of a label without dates on a selected row, a menu entry
// whose program the site lacks, filters that differ from tab to tab. The main window comes
// from the start-up's own panel list and wiring over a real database in a temporary data
// folder; the readers are simulated and found through the fake discovery service.

#include "ProductionWindow.h"
#include "RowFixtures.h"
#include "WindowFit.h"

#include "chemical/ResultsTabs.h"
#include "data/accounts/Users.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/MessageArgs.h"
#include "data/base/WorkstationFormat.h"
#include "data/records/BufferFields.h"
#include "ui/incubation/IncubationTab.h"
#include "ui/protein/ProTab.h"
#include "ui/results/ResultsTabs.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStyle>
#include <QTabWidget>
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

double julianOf(const QDateTime& at)
{
    return DateTimeToJulianDay(QDateTimeToDateTime(at));
}

class InstalledSite : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        // The lists' dates in a format of written month names, as on the site.
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        QLocale::setDefault(m_savedLocale);
        ProductionWindow::TearDown();
    }
    chemical::TIndResultsTab& chemicalTab(bool cleaning)
    {
        QWidget* sheet = cleaning ? m_window->TabSheetIL : m_window->TabSheetIQ;
        auto* tab = sheet->findChild<chemical::TIndResultsTab*>();
        EXPECT_NE(tab, nullptr);
        return *tab;
    }
    // A stored chemical-indicator reading of `code` taken at `when`, its label's dates
    // `expiry` and `production`.
    void addReading(const QString& code, const QDateTime& when, const QDate& expiry, const QDate& production)
    {
        auto lock = DataModule1->Lock();
        uitest::insertRow(DataModule1->db1(), "IND_QUIMICOS_RESULTS",
            { { QStringLiteral("Slot"), ++m_readings }, { QStringLiteral("Date"), julianOf(when) },
                { QStringLiteral("Operator"), QStringLiteral("admin") },
                { QStringLiteral("ExpirationDate"), julianOf(QDateTime(expiry, QTime(0, 0))) },
                { QStringLiteral("ProductionDate"), julianOf(QDateTime(production, QTime(0, 0))) },
                { QStringLiteral("AddID"), code } });
    }

    QLocale m_savedLocale;
    int m_readings = 0;
};

// Every shown heading of the grid fits its column in the bold of the titles, and so does
// every text of the columns headed `dateColumns`; `what` names the grid.
void expectWholeTexts(const QTableView& grid, const QStringList& dateColumns, const std::string& what)
{
    const QAbstractItemModel* model = grid.model();
    const QHeaderView* header = grid.horizontalHeader();
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int textMargin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    int datesSeen = 0;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (grid.isColumnHidden(c))
            continue;
        const QString heading = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        const QVariant given = model->headerData(c, Qt::Horizontal, Qt::FontRole);
        QFont bold = given.canConvert<QFont>() ? given.value<QFont>() : header->font();
        bold.setBold(true);
        EXPECT_GE(grid.columnWidth(c), QFontMetrics(bold).horizontalAdvance(heading) + 2 * headerMargin)
            << what << ": " << str(heading);
        if (!dateColumns.contains(heading))
            continue;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString text = model->index(r, c).data(Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            ++datesSeen;
            EXPECT_GE(grid.columnWidth(c), QFontMetrics(grid.font()).horizontalAdvance(text) + 2 * textMargin)
                << what << ": " << str(heading) << " " << str(text);
        }
    }
    EXPECT_GT(datesSeen, 0) << what;
}

} // namespace

// Each grid of the window shows its titles and its dates and times whole, at the station's
// font and at 1.25 times its size: the widths of the other platform's forms are only the
// least a column gets.
TEST_F(InstalledSite, EveryGridShowsItsTitlesAndDatesWholeAtTheStationsFontAndLarger)
{
    const QDateTime late(QDate(2026, 12, 17), QTime(23, 58, 58));
    {
        auto lock = DataModule1->Lock();
        uitest::insertRow(DataModule1->db1(), "RESULTS",
            { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Start_time"), julianOf(late) },
                { QStringLiteral("Finish_time"), julianOf(late.addSecs(3600)) },
                { QStringLiteral("Operator"), QStringLiteral("admin") } });
        uitest::insertRow(DataModule1->db1(), "PRO_RESULTS",
            { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Start_time"), julianOf(late) },
                { QStringLiteral("Finish_time"), julianOf(late.addSecs(900)) },
                { QStringLiteral("Operator"), QStringLiteral("admin") } });
    }
    addReading(QStringLiteral("MN26"), late, QDate(2027, 12, 28), QDate(2026, 12, 28));
    addReading(QStringLiteral("MNHO2"), late, QDate(2027, 12, 28), QDate(2026, 12, 28));
    auto sim = startSim("KEx12");
    // A test incubating for three hours and a protein test under way.
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 101 }, { "elapsed", 3 * 3600 } });
    sim->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 901 }, { "total", 900 }, { "elapsed", 60 } });

    for (const double scale : uitest::WindowScales()) {
        SCOPED_TRACE(scale);
        uitest::ScaledFont font(scale);
        TfrmMain& w = openWindowWithAnalyzer();
        discover("KEx12\tx\t127.0.0.1\tSIM1\r\n");
        poll();
        choose(QStringLiteral("KEx12 "));
        poll();
        tick();
        QApplication::processEvents();

        expectWholeTexts(*incubation().dbgIncubation, { Msg("rsstarttime"), Msg("rsfinaltime") }, "incubation");
        expectWholeTexts(*w.ProTab->DBGridPro, { Msg("rsdate") }, "protein tests");
        const TResultsPages* pages = TResultsPages::of(w);
        expectWholeTexts(*pages->dbgResults, { Msg("rsstarttime"), Msg("rsfinaltime") }, "results");
        expectWholeTexts(*pages->dbgProResults, { Msg("rsfinishdate") }, "protein results");
        for (const bool cleaning : { false, true }) {
            chemical::TIndResultsTab& tab = chemicalTab(cleaning);
            tab.Reload();
            expectWholeTexts(*tab.grid, { Msg("rsdate"), Msg("rsexpirationdate"), Msg("rsproductiondate") },
                cleaning ? "cleaning indicators" : "sterilization indicators");
        }
        closeWindow();
    }
}

// A label without production and expiry dates is stored with the placeholder 1999-11-11;
// its row shows no date in either column, also when it is the selected row, whose
// highlight would show a text drawn in the background colour.
TEST_F(InstalledSite, ThePlaceholderDateIsSeenOnNoRowSelectedOrNot)
{
    const QDate placeholder(1999, 11, 11);
    addReading(QStringLiteral("MN26"), QDateTime(QDate(2026, 12, 10), QTime(9, 0)), placeholder, placeholder);
    addReading(
        QStringLiteral("MN27"), QDateTime(QDate(2026, 12, 11), QTime(9, 0)), QDate(2027, 6, 30), QDate(2026, 6, 30));
    TfrmMain& w = openWindowWithAnalyzer();
    w.resize(1280, 800);
    w.page->setCurrentWidget(w.tabPexandro);
    w.PageControl1->setCurrentWidget(w.TabSheetIQ);
    chemical::TIndResultsTab& tab = chemicalTab(false);
    tab.Reload();
    ASSERT_EQ(tab.model->rowCount(), 2);
    const auto column = [&](const char* field) {
        return int(ResultListColumns(ResultList::IndQuimicosResults).indexOf(QString::fromLatin1(field)));
    };
    const auto rowOf = [&](const QString& code) {
        for (int r = 0; r < tab.model->rowCount(); ++r)
            if (tab.model->value(r, QStringLiteral("AddID")).toString() == code)
                return r;
        return -1;
    };
    const int blank = rowOf(QStringLiteral("MN26"));
    const int dated = rowOf(QStringLiteral("MN27"));
    ASSERT_GE(blank, 0);
    ASSERT_GE(dated, 0);
    for (const char* field : { "ExpirationDate", "ProductionDate" }) {
        EXPECT_TRUE(tab.model->index(blank, column(field)).data().toString().isEmpty()) << field;
        EXPECT_FALSE(tab.model->index(dated, column(field)).data().toString().isEmpty()) << field;
    }

    // Drawn, selected and not: the cell is of one colour, nothing written on it.
    tab.grid->setFocus();
    for (const bool selected : { false, true }) {
        if (selected)
            tab.grid->selectRow(blank);
        else
            tab.grid->selectRow(dated);
        QApplication::processEvents();
        for (const char* field : { "ExpirationDate", "ProductionDate" }) {
            const QRect cell = tab.grid->visualRect(tab.model->index(blank, column(field))).adjusted(1, 1, -2, -2);
            ASSERT_FALSE(cell.isEmpty()) << field;
            const QImage shown = tab.grid->viewport()->grab(cell).toImage();
            const QRgb background = shown.pixel(0, 0);
            int written = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    written += shown.pixel(x, y) != background ? 1 : 0;
            EXPECT_EQ(written, 0) << field << (selected ? " selected" : " not selected");
        }
    }
}

// The wizard's entry names what it lacks where its program is not installed, and cannot be
// chosen there; with the program in place it starts it.
TEST_F(InstalledSite, TheWizardEntryIsDisabledAndSaysWhyWhereItsProgramIsAbsent)
{
    const fs::path appDir = m_tmp.path() / "app";
    fs::create_directories(appDir / "languages");
    TfrmMain& w = openWindow(QString::fromStdString(appDir.string()));
    QAction* entry = w.action(QStringLiteral("MenuItem23"));
    const QString program = QString::fromStdString((appDir / "languages" / "Tolvexzard").string());
    emit w.mnuWizTolvex->aboutToShow();
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_EQ(str(entry->toolTip()), str(FormatMsg(Msg("rswizardmissing"), { program })));
    EXPECT_TRUE(w.mnuWizTolvex->toolTipsVisible());
    entry->trigger();
    EXPECT_TRUE(m_dialogs.exceptions.empty()); // no "Unable to start"

    // Installed later: the entry follows when the menu opens next.
    const fs::path started = m_tmp.path() / "wizard-started";
    testsupport::writeFile(appDir / "languages" / "Tolvexzard", "#!/bin/sh\ntouch '" + started.string() + "'\n");
    fs::permissions(appDir / "languages" / "Tolvexzard", fs::perms::owner_all);
    emit w.mnuWizTolvex->aboutToShow();
    ASSERT_TRUE(entry->isEnabled());
    EXPECT_EQ(str(entry->toolTip()), str(Msg("rswiztolvex")));
    entry->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(started); }, 10000));
    EXPECT_TRUE(m_dialogs.exceptions.empty());
}

// The filters of the four result tabs alike: dates in the workstation's format, and the
// apply and show-more buttons as pictures with their hints as tooltips, never a bare
// character.
TEST_F(InstalledSite, EveryFilterShowsTheWorkstationsDatesAndPicturedButtons)
{
    TfrmMain& w = openWindowWithAnalyzer();
    TResultsPages* pages = TResultsPages::of(w);
    struct Filter {
        std::string page;
        std::vector<const QDateEdit*> dates;
        QToolButton* apply;
        QToolButton* more;
    };
    std::vector<Filter> filters {
        { "results", { pages->dateFrom->edit, pages->dateTo->edit }, pages->btnFilter, pages->btnFilterMore },
        { "protein results", { pages->dateFrom1->edit, pages->dateTo1->edit }, pages->btnFilter1,
            pages->btnFilterMore1 },
    };
    for (const bool cleaning : { false, true }) {
        chemical::TIndResultsTab& tab = chemicalTab(cleaning);
        filters.push_back({ cleaning ? "cleaning indicators" : "sterilization indicators", { tab.dateFrom, tab.dateTo },
            tab.btnFilter, tab.btnFilterMore });
    }
    const QString format = WorkstationDateTimePatterns().date;
    for (const Filter& f : filters) {
        for (const QDateEdit* date : f.dates)
            EXPECT_EQ(str(date->displayFormat()), str(format)) << f.page;
        for (const auto& [button, hint] :
            { std::pair { f.apply, Msg("rsapplyfilter") }, std::pair { f.more, Msg("rsshowmore") } }) {
            EXPECT_TRUE(button->text().isEmpty()) << f.page << ": " << str(button->text());
            EXPECT_FALSE(button->icon().isNull()) << f.page;
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << f.page;
            EXPECT_EQ(str(button->toolTip()), str(hint)) << f.page;
        }
        // Pressed, the button's hint says what pressing it again does.
        f.apply->click();
        EXPECT_EQ(str(f.apply->toolTip()), str(Msg("rsclearfilter"))) << f.page;
        f.more->click();
        EXPECT_EQ(str(f.more->toolTip()), str(Msg("rsshowless"))) << f.page;
        EXPECT_TRUE(f.apply->text().isEmpty() && f.more->text().isEmpty()) << f.page;
    }
}

// Before the operator chooses a cell the grid paints plain rows, the empty first one too:
// the colours of the selected row go to the row whose cell the grid shows selected, and
// follow the choice. A test the reader started three hours before it was first seen reads
// three hours running.
TEST_F(InstalledSite, TheSelectedRowsColoursGoWhereTheOperatorChoseNotToAnUntouchedFirstRow)
{
    auto sim = showOneReader("KEx12", "KEx12");
    sim->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 102 }, { "elapsed", 3 * 3600 } });
    poll();
    tick();
    QApplication::processEvents();
    EXPECT_EQ(str(incubationCell(2, bufds::kFinishTime)), "Running (3:00)");
    const QAbstractItemModel* model = incubation().dbgIncubation->model();
    const auto background = [&](int slot, const char* field) {
        return model->index(slot - 1, incubationColumn(field)).data(Qt::BackgroundRole).value<QColor>();
    };
    const struct {
        const char* field;
        QColor selected;
    } groups[] = {
        { bufds::kBrand, kGridColorA },
        { bufds::kResult, kGridColorB },
        { bufds::kAvgTemp, kGridColorC },
        { bufds::kBook, kGridColorD },
        { bufds::kCycle, kGridColorE },
    };
    ASSERT_FALSE(incubation().dbgIncubation->currentIndex().isValid());
    for (const auto& g : groups) {
        EXPECT_EQ(background(1, g.field), QColor(Qt::white)) << g.field; // the first row, odd
        EXPECT_EQ(background(2, g.field), kGridAlternate) << g.field;
    }
    for (const int chosen : { 2, 1 }) {
        clickIncubationCell(chosen, bufds::kBatch);
        QApplication::processEvents();
        for (const auto& g : groups) {
            EXPECT_EQ(background(chosen, g.field), g.selected) << chosen << " " << g.field;
            EXPECT_NE(background(3 - chosen, g.field), g.selected) << chosen << " " << g.field;
        }
    }
}
