// Result lists of many pages in the main window as the start-up builds it: the grid holds
// every row for its scroll bar, reads only the pages it shows, and sorts and filters in
// the database without reading the table (the library's own counts of what it read).

#include "chemical/ResultsTabs.h"
#include "data/datamodule.h"
#include "data/store/SharedQuery.h"
#include "ui/results/ResultsLogic.h"
#include "ui/results/ResultsModel.h"
#include "ui/results/ResultsTabs.h"

#include "ProductionWindow.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// Twenty pages of results; row i (from 1) has cycle i and ticket i, in table order, one
// every two hours from 2021-01-01, batches and sterilizers repeating.
const int kRows = static_cast<int>(20 * SharedQuery::kPageRows);

class LongResultLists : public ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        auto lock = m_module->Lock();
        m_module->db1().exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, "
            "Result, Visual_result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, "
            "Process, DValue, Sync_status, Archive_time, Lote, TicketId) "
            "SELECT 1 + i % 12, 7, CASE WHEN i % 3 = 0 THEN 'maria' ELSE 'ana' END, "
            "julianday('2021-01-01') + i / 12.0, julianday('2021-01-01') + i / 12.0 + 0.1, 'Vireo', 'KF48', "
            "'B' || (i % 37), 1, i % 3, -1, 1, -1, 605, '', '', i, 'Steamy', 'S-' || (i % 20), 1, 2500, 0, "
            "julianday('now'), 'QX3676WL0007', i FROM n")
                                 .arg(kRows));
    }

    TResultsPages& pages() { return *TResultsPages::of(*m_window); }
    TResultsModel& model() { return *pages().resultsModel; }
    QTableView& grid() { return *pages().dbgResults; }
    [[nodiscard]] const SharedQuery::ReadStats& stats() const { return m_module->qryResults.readStats(); }
    // The results page shown and painted, with what the grid asked for done.
    void showResults()
    {
        m_window->page->setCurrentWidget(m_window->tabResults);
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The tickets of the rows the grid shows, top to bottom.
    std::vector<std::string> shownTickets()
    {
        std::vector<std::string> tickets;
        const int column = model().columnOfField(QStringLiteral("TicketId"));
        for (int row = grid().rowAt(0); row >= 0 && grid().rowViewportPosition(row) < grid().viewport()->height();
             ++row) {
            tickets.push_back(model().index(row, column).data().toString().toStdString());
            if (row + 1 == model().rowCount())
                break;
        }
        return tickets;
    }
    // The tickets the sqlcipher tool lists for a statement's first or last `count` rows.
    std::vector<std::string> toolTickets(
        const std::string& where, const std::string& order, std::size_t count, bool last = false) const
    {
        std::vector<std::string> all
            = dbtest::lines(sql("SELECT TicketId FROM RESULTS WHERE " + where + " ORDER BY " + order + ";"));
        if (all.size() < count)
            return all;
        return last ? std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(count), all.end())
                    : std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    }
};

} // namespace

TEST_F(LongResultLists, TheGridHoldsEveryRowAndReadsOnlyThePagesItShows)
{
    openWindow();
    showResults();
    // Every row is in the grid for its scroll bar, from one page read and one count.
    ASSERT_EQ(model().rowCount(), kRows);
    EXPECT_EQ(stats().rowsRead, SharedQuery::kPageRows);
    EXPECT_EQ(stats().counts, 1);

    // Dragged to the end, the grid shows the last rows, read from the end of the list.
    grid().scrollToBottom();
    settle();
    const std::vector<std::string> shown = shownTickets();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown, toolTickets("1", "rowid", shown.size(), true));
    EXPECT_EQ(shown.back(), std::to_string(kRows));
    EXPECT_LE(stats().rowsRead, 3 * SharedQuery::kPageRows);
    // No page statement went through the table.
    EXPECT_LE(stats().fullScanSteps, 3 * SharedQuery::kPageRows);

    // Every row is there, in order, the pages not read yet read as they are asked for.
    const int ticket = model().columnOfField(QStringLiteral("TicketId"));
    std::vector<std::string> all;
    for (int row = 0; row < model().rowCount(); ++row)
        all.push_back(model().index(row, ticket).data().toString().toStdString());
    EXPECT_EQ(all, toolTickets("1", "rowid", static_cast<std::size_t>(kRows)));
}

TEST_F(LongResultLists, SortingAndFilteringReadPagesNotTheTable)
{
    openWindow();
    QAbstractItemModelTester tester(&model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    showResults();

    // A title click sorts in the database through the column's index: a page, no sort.
    grid().setFocus();
    pages().dbgResultsTitleClick(model().columnOfField(QStringLiteral("Batch"))); // ascending
    pages().dbgResultsTitleClick(model().columnOfField(QStringLiteral("Batch"))); // descending
    settle();
    ASSERT_EQ(model().rowCount(), kRows);
    std::vector<std::string> shown = shownTickets();
    EXPECT_EQ(shown, toolTickets("1", "Batch DESC, rowid DESC", shown.size()));
    EXPECT_EQ(stats().rowsRead, SharedQuery::kPageRows);
    EXPECT_EQ(stats().sorts, 0);

    grid().scrollToBottom();
    settle();
    shown = shownTickets();
    EXPECT_EQ(shown, toolTickets("1", "Batch DESC, rowid DESC", shown.size(), true));
    EXPECT_LE(stats().rowsRead, 3 * SharedQuery::kPageRows);
    EXPECT_EQ(stats().sorts, 0);

    // The filter panel: a period and a text search; the order stays.
    TResultsPages& p = pages();
    p.dateFrom->setChecked(true);
    p.dateFrom->setDate(QDate(2021, 4, 1));
    p.dateTo->setChecked(true);
    p.dateTo->setDate(QDate(2021, 4, 30));
    p.txtSterilSerial->setText(QStringLiteral("S-1"));
    p.btnFilter->click();
    settle();
    const std::string where
        = "Start_time >= julianday('2021-04-01 00:00:00') AND Start_time <= julianday('2021-04-30 23:59:59') "
          "AND Steril_serial LIKE '%S-1%'";
    EXPECT_EQ(std::to_string(model().rowCount()) + "\n", sql("SELECT count(*) FROM RESULTS WHERE " + where + ";"));
    shown = shownTickets();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown, toolTickets(where, "Batch DESC, rowid DESC", shown.size()));
    // The month's rows were found through the dates' index and sorted: the table was not read.
    EXPECT_LE(stats().rowsRead, 2 * SharedQuery::kPageRows);
    EXPECT_EQ(stats().fullScanSteps, 0);
}

TEST_F(LongResultLists, EditsAndSortingWorkOnRowsReadLate)
{
    openWindow();
    QAbstractItemModelTester tester(&model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    showResults();
    grid().scrollToBottom();
    settle();
    TResultsModel& m = model();
    const int late = kRows - 3;
    const QModelIndex observations = m.index(late, m.columnOfField(QStringLiteral("Observations")));
    ASSERT_TRUE(m.setData(observations, QStringLiteral("read late"), Qt::EditRole));
    EXPECT_EQ(str(observations.data().toString()), "read late");
    EXPECT_EQ(sql("SELECT TicketId FROM RESULTS WHERE Observations = 'read late';"), std::to_string(late + 1) + "\n");

    // Sorted by cycle, descending: the edited row is near the top and is edited again there.
    grid().setFocus();
    const int cycle = m.columnOfField(QStringLiteral("Cycle"));
    pages().dbgResultsTitleClick(cycle); // ascending
    pages().dbgResultsTitleClick(cycle); // descending
    settle();
    const int moved = kRows - (late + 1);
    const QModelIndex again = m.index(moved, m.columnOfField(QStringLiteral("Observations")));
    EXPECT_EQ(str(again.data().toString()), "read late");
    ASSERT_TRUE(m.setData(again, QStringLiteral("sorted"), Qt::EditRole));
    EXPECT_EQ(sql("SELECT TicketId FROM RESULTS WHERE Observations = 'sorted';"), std::to_string(late + 1) + "\n");
}

TEST_F(LongResultLists, EveryColumnAUserCanSortHasItsIndex)
{
    // A program folder with the analyzer, so that the window has the chemical-indicator grids.
    const auto app = m_tmp.path() / "app";
    std::filesystem::create_directories(app / "main");
    testsupport::writeFile(app / "main" / "main", "#!/bin/sh\n");
    openWindow(QString::fromStdString(app.string()));
    showResults();
    // What the database has, through the sqlcipher tool: table -> first column of each index
    // (the expression's text for an index on one).
    std::map<std::string, std::set<std::string>> indexed;
    std::string script;
    std::map<std::string, std::pair<std::string, std::string>> indexes; // name -> table, statement
    for (const std::string& line : dbtest::lines(sql("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = "
                                                     "'index' AND sql IS NOT NULL;"))) {
        const std::size_t bar = line.find('|');
        const std::string name = line.substr(0, bar);
        const std::size_t second = line.find('|', bar + 1);
        indexes[name] = { line.substr(bar + 1, second - bar - 1), line.substr(second + 1) };
        script += "SELECT '@" + name + "'; PRAGMA index_info(\"" + name + "\");\n";
    }
    // seqno|cid|name of the index's first column; an expression has no name: its text is
    // in the statement.
    std::string current;
    for (const std::string& line : dbtest::lines(sql(script))) {
        if (line.rfind('@', 0) == 0) {
            current = line.substr(1);
            continue;
        }
        if (current.empty() || line.rfind("0|", 0) != 0)
            continue;
        const std::string first = line.substr(line.rfind('|') + 1);
        const auto& [table, statement] = indexes[current];
        indexed[table].insert(first.empty() ? statement.substr(statement.find('(') + 1) : first);
    }
    const auto hasIndex = [&](const std::string& table, const QString& field) {
        const std::set<std::string>& firsts = indexed[table];
        if (field == QLatin1String("UserEvaluation"))
            return std::any_of(firsts.begin(), firsts.end(),
                [](const std::string& f) { return f.rfind("abs(ResultInd-VisualResult)", 0) == 0; });
        return firsts.count(field.toStdString()) > 0;
    };
    // Every column a grid shows, whose title a click sorts by, and every entry of the sort lists.
    TResultsPages& p = pages();
    const struct {
        QTableView* grid;
        const char* table;
    } grids[] = { { p.dbgResults, "RESULTS" }, { p.dbgProResults, "PRO_RESULTS" },
        { m_window->findChild<QTableView*>(QStringLiteral("dbgIndQuimicosResults")), "IND_QUIMICOS_RESULTS" },
        { m_window->findChild<QTableView*>(QStringLiteral("dbgIndLavadosResults")), "IND_QUIMICOS_RESULTS" } };
    int checked = 0;
    for (const auto& g : grids) {
        ASSERT_NE(g.grid, nullptr) << g.table;
        const QAbstractItemModel* model = g.grid->model();
        for (int c = 0; c < model->columnCount(); ++c) {
            if (g.grid->isColumnHidden(c))
                continue;
            const auto* readings = qobject_cast<const chemical::IndResultsModel*>(model);
            const QString field = readings
                ? readings->fieldName(c)
                : model->headerData(c, Qt::Horizontal, TResultsModel::FieldNameRole).toString();
            EXPECT_TRUE(hasIndex(g.table, field)) << g.table << "." << field.toStdString();
            ++checked;
        }
    }
    for (const QString& field : ResultsSortColumns())
        EXPECT_TRUE(hasIndex("RESULTS", field)) << field.toStdString();
    for (const QString& field : ProResultsSortColumns())
        EXPECT_TRUE(hasIndex("PRO_RESULTS", field)) << field.toStdString();
    EXPECT_GT(checked, 100);
}
