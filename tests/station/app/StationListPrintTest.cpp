// bench_reports prints what the station prints: the first page of the results list that the
// bench makes (bench/reports/StationList.h, the start-up's own steps over a data module) is
// the first page that the station's "Print results to PDF" writes from its main window over
// the same database, text for text as poppler reads them.
#include "ProductionWindow.h"
#include "QueryFixtures.h"
#include "StationList.h"

#include "data/datamodule.h"
#include "data/lists/ProcessTypes.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportPreview.h"

#include <QAction>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

class StationListPrint : public uitest::ProductionWindow {
protected:
    void TearDown() override
    {
        closeWindow();
        reports::setTemplateFolder({});
        ProcessList().Clear();
        ProductionWindow::TearDown();
    }
    // Page 1 of a PDF as pdftotext lays it out, the time of printing left out.
    static std::string firstPage(const std::filesystem::path& pdf)
    {
        const auto text = testsupport::run({ "pdftotext", "-layout", "-f", "1", "-l", "1", pdf.string(), "-" });
        EXPECT_EQ(text.exitCode, 0) << text.err;
        static const QRegularExpression printed(
            QStringLiteral(R"((Print date:)[^\n]*?( - Page|$))"), QRegularExpression::MultilineOption);
        return QString::fromStdString(text.out).replace(printed, QStringLiteral("\\1 <printed>\\2")).toStdString();
    }
    bool printed() const
    {
        return QTest::qWaitFor([] { return reports::ReportsRunning() == 0; }, 60000);
    }
};

} // namespace

TEST_F(StationListPrint, TheBenchsFirstPageIsTheStationsFirstPage)
{
    // A site at the full level of required fields, its results of every process type the
    // bench's site has, with their cycle parameters and now and then a note.
    DataModule1->SetConfigValue(QStringLiteral("company"), QStringLiteral("Hospital Central"));
    DataModule1->SetConfigValue(QStringLiteral("department"), QStringLiteral("Sterilization"));
    DataModule1->SetConfigValue(QStringLiteral("Nivel"), QStringLiteral("3"));
    std::string sql = "BEGIN;";
    const int processes[] = { 1, 3, 4, 7, 8, 10 };
    for (int i = 0; i < 90; ++i) {
        const std::string start = "julianday('2016-06-" + std::to_string(10 + i / 30) + " "
            + std::to_string(10 + i % 12) + ":0" + std::to_string(i % 10) + ":00')";
        sql += "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, "
               "Mode, Result, Visual_result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, "
               "Steril_serial, Load_number, Prog_number, Process, DValue, Conditions, Observations, Sync_status, "
               "Archive_time, Lote, TicketId) VALUES ("
            + std::to_string(1 + i % 12) + ", 101, 'operator" + std::to_string(i * 7 % 10) + "', " + start + ", "
            + start + " + 0.125, 'Attestix', 'KF41', 'B1000', 1, 1, -1, 1, -1, 605, '1', '2', "
            + std::to_string(500 + i / 4) + ", 'Autoclavia', 'S-01', 'L1', 'P1', " + std::to_string(processes[i % 6])
            + ", 2250, '134 C / 4 min', '" + (i % 10 == 0 ? "observation " + std::to_string(i) : std::string())
            + "', 0, " + start + " + 0.2, 'QX3676WL0007', " + std::to_string(30100 + i) + ");";
    }
    dbtest::execSql(*DataModule1, sql + "COMMIT;");
    reopenModule(); // the site's settings as a start reads them
    const auto bench = m_tmp.path() / "bench.pdf";
    const auto station = m_tmp.path() / "station.pdf";

    // The bench, in a process whose main window never showed (an earlier test's did): no
    // process types yet.
    ProcessList().Clear();
    ASSERT_TRUE(ProcessList().Items().isEmpty());
    stationlist::StartAsTheStation(QStringLiteral(QUORVEL_APP_DIR));
    stationlist::ResultsTab tab({});
    ASSERT_EQ(tab.rows(), 90);
    m_dialogs.files.push_back(QString::fromStdString(bench.string()));
    tab.print(true);
    ASSERT_TRUE(printed());

    // The station, started afresh: its main window fills what it fills as it shows.
    ProcessList().Clear();
    reopenModule();
    reports::setTemplateFolder(QStringLiteral(QUORVEL_APP_DIR));
    openWindow();
    m_window->page->setCurrentWidget(m_window->tabResults);
    m_dialogs.files.push_back(QString::fromStdString(station.string()));
    m_window->action(QStringLiteral("actPrintResultsPDF"))->trigger();
    ASSERT_TRUE(printed());

    const std::string page = firstPage(station);
    for (const char* text :
        { "Hospital Central - Sterilization", "STEAM (121)", "VH2O2 (45)", "134 C / 4 min", "observation 0", "30100" })
        EXPECT_NE(page.find(text), std::string::npos) << text << " not on the station's page:\n" << page;
    EXPECT_EQ(firstPage(bench), page);
}
