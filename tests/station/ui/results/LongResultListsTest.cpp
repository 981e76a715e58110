// Result lists longer than one page of the database read, in the main window as the
// start-up builds it: the grid reads more rows as it scrolls, and edits and sorting work
// on rows it read late.

#include "app/StationStartup.h"
#include "data/SharedQuery.h"
#include "data/datamodule.h"
#include "data/misc.h"
#include "platform/KeepAwake.h"
#include "ui/mainwindow/Main.h"
#include "ui/results/ResultsModel.h"
#include "ui/results/ResultsTabs.h"

#include "QueryFixtures.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QTableView>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// More rows than three pages; row i (from 1) has cycle i and ticket i, in table order.
const int kRows = static_cast<int>(3 * SharedQuery::kPageRows + 11);

class LongResultLists : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        SetCurrentUser(QStringLiteral("admin"), 0);
        std::string sql = "BEGIN;";
        for (int i = 1; i <= kRows; ++i)
            sql += dbtest::resultsInsertSql({ .slot = 1 + i % 12, .cycle = i, .ticket = i });
        dbtest::execSql(*m_module, sql + "COMMIT;");
        TfrmMain::Services services = StationMainWindowServices(*m_module, *m_accounts);
        services.keepAwake = &m_keepAwake;
        services.exit = [](int) {};
        m_window = std::make_unique<TfrmMain>(std::move(services));
        m_window->resize(1200, 800);
        m_window->show();
        m_pages = TResultsPages::of(*m_window);
        ASSERT_NE(m_pages, nullptr);
    }
    void TearDown() override
    {
        m_window.reset();
        SetCurrentUser(QString(), 0);
        UiFixture::TearDown();
    }
    // Scrolls the grid down until it has read every row; the number of scrolls it took.
    int scrollToTheEnd(QTableView& grid)
    {
        int scrolls = 0;
        while (grid.model()->canFetchMore({}) && scrolls < 100) {
            grid.scrollToBottom();
            QCoreApplication::processEvents();
            ++scrolls;
        }
        return scrolls;
    }
    std::vector<qint64> column(const char* field) const
    {
        std::vector<qint64> values;
        const TResultsModel& m = *m_pages->resultsModel;
        for (int row = 0; row < m.rowCount(); ++row)
            values.push_back(m.rawValue(row, QString::fromLatin1(field)).toLongLong());
        return values;
    }
    static std::vector<qint64> range(qint64 first, qint64 last, qint64 step = 1)
    {
        std::vector<qint64> out;
        for (qint64 v = first; step > 0 ? v <= last : v >= last; v += step)
            out.push_back(v);
        return out;
    }

    platform::NoKeepAwake m_keepAwake;
    std::unique_ptr<TfrmMain> m_window;
    TResultsPages* m_pages = nullptr;
};

} // namespace

TEST_F(LongResultLists, TheGridScrollsToTheEndWithEveryRowInOrder)
{
    TResultsModel& m = *m_pages->resultsModel;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The grid holds only what it has shown so far.
    EXPECT_LT(m.rowCount(), kRows);
    EXPECT_TRUE(m.canFetchMore({}));

    EXPECT_GE(scrollToTheEnd(*m_pages->dbgResults), 1);
    EXPECT_FALSE(m.canFetchMore({}));
    ASSERT_EQ(m.rowCount(), kRows);
    EXPECT_EQ(column("TicketId"), range(1, kRows));
    // The last row is shown like the first.
    const QModelIndex last = m.index(kRows - 1, m.columnOfField(QStringLiteral("Cycle")));
    EXPECT_EQ(str(last.data().toString()), std::to_string(kRows));
}

TEST_F(LongResultLists, EditsAndSortingWorkOnRowsReadLate)
{
    TResultsModel& m = *m_pages->resultsModel;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    scrollToTheEnd(*m_pages->dbgResults);
    const int late = kRows - 3;
    const QModelIndex observations = m.index(late, m.columnOfField(QStringLiteral("Observations")));
    ASSERT_TRUE(m.setData(observations, QStringLiteral("read late"), Qt::EditRole));
    EXPECT_EQ(str(observations.data().toString()), "read late");
    EXPECT_EQ(dbtest::sqlcipherOk(databasePath(), "SELECT TicketId FROM RESULTS WHERE Observations = 'read late';"),
        std::to_string(late + 1) + "\n");

    // A title click sorts in the database: the list starts again from its first page.
    m_pages->dbgResults->setFocus();
    const int cycle = m.columnOfField(QStringLiteral("Cycle"));
    m_pages->dbgResultsTitleClick(cycle); // ascending
    m_pages->dbgResultsTitleClick(cycle); // descending
    EXPECT_LT(m.rowCount(), kRows);
    scrollToTheEnd(*m_pages->dbgResults);
    EXPECT_EQ(column("Cycle"), range(kRows, 1, -1));
    // The edited row kept its text and is edited again at its new place.
    const int moved = kRows - (late + 1);
    const QModelIndex again = m.index(moved, m.columnOfField(QStringLiteral("Observations")));
    EXPECT_EQ(str(again.data().toString()), "read late");
    ASSERT_TRUE(m.setData(again, QStringLiteral("sorted"), Qt::EditRole));
    EXPECT_EQ(dbtest::sqlcipherOk(databasePath(), "SELECT TicketId FROM RESULTS WHERE Observations = 'sorted';"),
        std::to_string(late + 1) + "\n");
}
