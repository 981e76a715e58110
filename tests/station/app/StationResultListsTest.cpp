// The result lists of the main window as the start-up builds it, over a real database:
// every stored chemical-indicator reading on one page of the analyzer tab, also those of no
// known product line and also after a new start, each on the page of its export kind; and
// the banner of a user who is not the administrator, whose lists hold his own results.

#include "ChemicalTestSupport.h"
#include "ProductionWindow.h"
#include "QueryFixtures.h"

#include "chemical/AnalyzerPage.h"
#include "chemical/IndicadorQuimico.h"
#include "chemical/ResultsTabs.h"
#include "ui/results/ResultsTabs.h"

#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace quorvel;
using namespace quorvel::chemical;
using namespace quorvel::ui;
using uitest::str;

namespace {

namespace fs = std::filesystem;

class StationResultLists : public uitest::ProductionWindow {
protected:
    // The program folder with the analyzer, so that the window has its tab.
    TfrmMain& openWithAnalyzer()
    {
        fs::create_directories(m_app.path() / "main");
        testsupport::writeFile(m_app.path() / "main" / "main", "#!/bin/sh\n");
        TfrmMain& window = openWindow(QString::fromStdString(m_app.path().string()));
        m_page = window.findChild<TAnalyzerPage*>(QStringLiteral("AnalyzerPage"));
        return window;
    }
    // The kind folders of the export records, by the number of records each holds.
    std::map<std::string, int> exported() const
    {
        std::map<std::string, int> kinds;
        const fs::path root = dataPath() / "QuorvelExchange" / "PEXANDRO";
        if (fs::exists(root))
            for (const auto& kind : fs::directory_iterator(root))
                kinds[kind.path().filename().string()]
                    = int(std::distance(fs::directory_iterator(kind.path()), fs::directory_iterator()));
        return kinds;
    }
    // One reading through the analyze command: the analyzer's run leaves the card's files,
    // the operator agrees in the reading window. The kind of its export record.
    std::string readAndAgree(const std::string& gtin, const std::string& ai240)
    {
        AnalyzeSteps steps = m_page->steps();
        steps.runScanning = [&] {
            chemtest::RunFiles files { dataPath() };
            files.status("0");
            files.image(64, 32);
            chemtest::Indicator card;
            card.ai = { { "01", gtin }, { "11", "240115" }, { "17", "261231" }, { "10", "LOT7" }, { "21", "S1" } };
            if (!ai240.empty())
                card.ai.emplace_back("240", ai240);
            files.result(chemtest::resultDocument({ card }));
        };
        steps.runQuimico = [&] {
            TfrmQuimico::Options options;
            options.dataDir = dataDir();
            options.analyzerKey = QByteArray::fromStdString(chemtest::kKey);
            TfrmQuimico reading(options, m_window.get());
            ASSERT_TRUE(reading.ReadingLoaded);
            reading.txtCycleI->setText(QStringLiteral("4"));
            reading.btnApplyClick();
        };
        const std::map<std::string, int> before = exported();
        RunAnalyzeCommand(steps);
        for (const auto& [kind, count] : exported())
            if (count != (before.count(kind) ? before.at(kind) : 0))
                return kind;
        return "none";
    }
    // The product codes a page lists when shown, each with "*" when it is marked as of no
    // known line.
    std::vector<std::string> listed(QWidget* sheet)
    {
        m_window->page->setCurrentWidget(m_window->tabPexandro);
        m_window->PageControl1->setCurrentWidget(m_window->TabSheetScan);
        m_window->PageControl1->setCurrentWidget(sheet);
        const TIndResultsTab& tab = *(sheet == m_window->TabSheetIQ ? m_page->IndQuimicos : m_page->IndLavados);
        std::vector<std::string> codes;
        for (int r = 0; r < tab.model->rowCount(); ++r) {
            const bool marked = tab.model->index(r, 0).data(IndResultsModel::NoKnownLineRole).toBool();
            codes.push_back(str(tab.model->value(r, QStringLiteral("AddID")).toString()) + (marked ? "*" : ""));
        }
        return codes;
    }

    testsupport::TempDir m_app;
    TAnalyzerPage* m_page = nullptr;
};

} // namespace

TEST_F(StationResultLists, EveryStoredReadingIsListedOnThePageOfItsExportKind)
{
    openWithAnalyzer();
    ASSERT_NE(m_page, nullptr);
    // A card whose GTIN is not among the maker's products and whose label names no product
    // code; one whose label names a code of no known line that the reading window takes for
    // a cleaning indicator's; one of the maker's.
    EXPECT_EQ(readAndAgree("02513486099993", ""), "SI");
    EXPECT_EQ(readAndAgree("02513486099993", "XZYW5"), "CI");
    EXPECT_EQ(readAndAgree("02513486057324", "MN26"), "SI");
    ASSERT_EQ(sql("SELECT count(*) FROM IND_QUIMICOS_RESULTS;"), "3\n");

    using Codes = std::vector<std::string>;
    EXPECT_EQ(listed(m_window->TabSheetIQ), (Codes { "*", "MN26" }));
    EXPECT_EQ(listed(m_window->TabSheetIL), (Codes { "XZYW5*" }));

    // The administrator after a new start: the same lists.
    closeWindow();
    reopenModule();
    openWithAnalyzer();
    EXPECT_EQ(listed(m_window->TabSheetIQ), (Codes { "*", "MN26" }));
    EXPECT_EQ(listed(m_window->TabSheetIL), (Codes { "XZYW5*" }));
}

TEST_F(StationResultLists, AUserWhoIsNotTheAdministratorIsToldTheListsHoldHisOwnResults)
{
    (void)sql(dbtest::resultsInsertSql({ .slot = 1, .op = "nurse1", .cycle = 3 })
        + dbtest::resultsInsertSql({ .slot = 2, .op = "ana", .cycle = 3 }) + dbtest::proInsertSql({ .op = "nurse1" })
        + dbtest::proInsertSql({ .slot = 2, .op = "ana" }) + dbtest::quimicoInsertSql(1, "nurse1", "0", "0")
        + dbtest::quimicoInsertSql(2, "ana", "0", "0"));
    SetCurrentUser(QStringLiteral("nurse1"), 1);
    TfrmMain& window = openWithAnalyzer();
    TResultsPages& pages = *TResultsPages::of(window);
    EXPECT_EQ(pages.dbgResults->model()->rowCount(), 1);
    EXPECT_EQ(str(pages.pnlResultsFilter->text()), "Showing your own results");
    EXPECT_EQ(str(pages.pnlProResultsFilter->text()), "Showing your own results");
    EXPECT_EQ(str(m_page->IndQuimicos->banner->text()), "Showing your own results");
    EXPECT_EQ(listed(window.TabSheetIQ), std::vector<std::string> { "MN26" });
    EXPECT_EQ(str(m_page->IndQuimicos->banner->text()), "Showing your own results ");

    // His own criteria, then none again.
    pages.txtFilterCycle->setText(QStringLiteral("3"));
    pages.btnFilter->click();
    EXPECT_EQ(pages.dbgResults->model()->rowCount(), 1);
    EXPECT_EQ(str(pages.pnlResultsFilter->text()), "Showing your own results matching the given criteria ");
    pages.btnFilter->click();
    EXPECT_EQ(str(pages.pnlResultsFilter->text()), "Showing your own results ");
    pages.btnFilter1->click();
    pages.btnFilter1->click();
    EXPECT_EQ(str(pages.pnlProResultsFilter->text()), "Showing your own results ");

    // The administrator's banners keep their texts.
    closeWindow();
    SetCurrentUser(QStringLiteral("admin"), 0);
    TfrmMain& admins = openWithAnalyzer();
    TResultsPages& his = *TResultsPages::of(admins);
    EXPECT_EQ(his.dbgResults->model()->rowCount(), 2);
    EXPECT_EQ(str(his.pnlResultsFilter->text()), "Showing all results");
    his.txtFilterCycle->setText(QStringLiteral("3"));
    his.btnFilter->click();
    EXPECT_EQ(str(his.pnlResultsFilter->text()), "Showing results matching the given criteria ");
    EXPECT_EQ(listed(admins.TabSheetIQ), (std::vector<std::string> { "MN26", "MN26" }));
    EXPECT_EQ(str(m_page->IndQuimicos->banner->text()), "Showing all results ");
}
