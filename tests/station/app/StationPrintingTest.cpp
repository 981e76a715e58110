// A long report printed in the station as the start-up builds it: the station goes on while
// it prints (a reader's finished result is stored and shown before the print ends), and
// leaving asks first, then stops the report.
#include "ProductionWindow.h"
#include "QueryFixtures.h"

#include "data/datamodule.h"
#include "data/store/SiteSettings.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportPreview.h"
#include "ui/results/ResultsTabs.h"

#include <QAction>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;

namespace {

class StationPrinting : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        reports::setTemplateFolder(QStringLiteral(QUORVEL_APP_DIR));
        RequiredFieldsLevel = 3;
    }
    void TearDown() override
    {
        closeWindow(); // stops what prints
        reports::setTemplateFolder({});
        RequiredFieldsLevel = 0;
        ProductionWindow::TearDown();
    }
    // A busy site's stored results: enough for a print of some seconds.
    static void storeResults(int count)
    {
        std::string sql = "BEGIN;";
        for (int i = 1; i <= count; ++i) {
            dbtest::ResultRow r { .slot = 1 + i % 12, .cycle = i, .ticket = 10000 + i };
            r.brand = "Brand" + std::to_string(i % 7);
            r.start = "2016-06-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + " 08:00:00";
            sql += dbtest::resultsInsertSql(r);
        }
        dbtest::execSql(*DataModule1, sql + "COMMIT;");
    }
    // "Print results to PDF" on the results page.
    void printResults(const std::filesystem::path& pdf)
    {
        m_window->page->setCurrentWidget(m_window->tabResults);
        m_dialogs.files.push_back(QString::fromStdString(pdf.string()));
        m_window->action(QStringLiteral("actPrintResultsPDF"))->trigger();
    }
    static bool printed()
    {
        return QTest::qWaitFor([] { return reports::ReportsRunning() == 0; }, 300000);
    }
};

} // namespace

TEST_F(StationPrinting, AResultFinishedWhileTheListPrintsIsStoredAndShownBeforeThePrintEnds)
{
    storeResults(12000);
    auto sim = showOneReader("KEx3", "KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 4242 } });
    poll();
    tick();
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), QStringLiteral("4242"));
    const auto pdf = m_tmp.path() / "results.pdf";
    printResults(pdf);
    ASSERT_EQ(reports::ReportsRunning(), 1);
    const SharedQuery& list = DataModule1->qryResults; // what the results page shows
    const qsizetype listed = list.rowCount();

    // While it prints, the reader finishes: the station stores the result, clears the
    // position and lists the result.
    sim->control({ { "cmd", "finish" }, { "pos", 1 }, { "result", "negative" } });
    poll();
    poll();
    tick();
    m_gui->runAll();
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS WHERE TicketId = 4242;"), "1\n");
    EXPECT_EQ(simStatus(*sim, 1), 0);
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), QStringLiteral("---"));
    ASSERT_EQ(list.rowCount(), listed + 1);
    EXPECT_EQ(list.value(listed, u"TicketId").toInt(), 4242);
    EXPECT_EQ(reports::ReportsRunning(), 1) << "the print was over before the result came";

    ASSERT_TRUE(printed());
    const auto info = testsupport::run({ "pdfinfo", pdf.string() });
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const auto text = testsupport::run({ "pdftotext", "-f", "1", "-l", "1", pdf.string(), "-" });
    EXPECT_NE(text.out.find("10001"), std::string::npos);
    EXPECT_EQ(m_exitCode, -1);
}

TEST_F(StationPrinting, LeavingWhileAReportPrintsAsksAndStopsTheReportFirst)
{
    storeResults(12000);
    openWindow();
    const auto pdf = m_tmp.path() / "results.pdf";
    printResults(pdf);
    ASSERT_EQ(reports::ReportsRunning(), 1);

    // The operator stays: the report goes on.
    m_dialogs.answers.push_back(MsgNo);
    m_window->action(QStringLiteral("actExit"))->trigger();
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_TRUE(m_dialogs.boxes.back().text.startsWith(Msg("rsexitprinting").section(QLatin1Char('#'), 0, 0)))
        << uitest::str(m_dialogs.boxes.back().text);
    EXPECT_EQ(m_exitCode, -1);
    EXPECT_EQ(reports::ReportsRunning(), 1);

    // The operator leaves: the report stops, and leaves no file.
    m_dialogs.answers.push_back(MsgYes);
    m_window->action(QStringLiteral("actExit"))->trigger();
    EXPECT_EQ(m_exitCode, 0);
    ASSERT_TRUE(printed());
    for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path()))
        EXPECT_NE(entry.path().filename().string().rfind("results", 0), 0U) << entry.path();
}
