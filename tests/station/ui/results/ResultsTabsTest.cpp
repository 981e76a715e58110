#include "ui/results/ResultsTabs.h"
#include "data/base/Log.h"
#include "data/base/Palette.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "platform/KeepAwake.h"
#include "ui/common/WindowHelpers.h"
#include "ui/mainwindow/Main.h"
#include "ui/results/ResultsLogic.h"
#include "ui/results/ResultsModel.h"

#include "QueryFixtures.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// A main window with the result pages on a database of known rows.
class ResultsPages : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        CurrentUser = QStringLiteral("admin");
        CurrentUserLevel = 0;
        FillProcessList();
    }
    void TearDown() override
    {
        m_window.reset();
        CurrentUser.clear();
        CurrentUserLevel = 0;
        UiFixture::TearDown();
    }
    TResultsPages& make()
    {
        TfrmMain::Services services;
        services.appDir = QString::fromStdString(m_tmp.path().string());
        services.keepAwake = &m_keepAwake;
        services.exit = [](int) {};
        services.panels.push_back([this](TfrmMain& w) { new TResultsPages(w, *m_module); });
        m_window = std::make_unique<TfrmMain>(std::move(services));
        m_window->resize(1200, 800);
        m_window->show();
        TResultsPages* pages = TResultsPages::of(*m_window);
        EXPECT_NE(pages, nullptr);
        return *pages;
    }
    void sql(const std::string& text) { dbtest::execSql(*m_module, text); }
    // A column of the list's rows as the grid shows them.
    static std::vector<std::string> shown(const TResultsModel& model, const char* field)
    {
        std::vector<std::string> texts;
        const int column = model.columnOfField(QString::fromLatin1(field));
        for (int row = 0; row < model.rowCount(); ++row)
            texts.push_back(str(model.index(row, column).data().toString()));
        return texts;
    }

    platform::NoKeepAwake m_keepAwake;
    std::unique_ptr<TfrmMain> m_window;
};

} // namespace

// ---- rules without widgets ------------------------------------------------------------------------

TEST(ResultsLogic, FilterConditionsLeaveOutEmptyControlsAndNonNumbers)
{
    ResultsFilterInput input;
    EXPECT_TRUE(ResultsFilterConditions(input, std::nullopt).isEmpty());
    // The restriction of a user who is not the administrator is always there.
    const QList<Condition> restricted = ResultsFilterConditions(input, QStringLiteral("ana"));
    ASSERT_EQ(restricted.size(), 1);
    EXPECT_EQ(restricted[0].column, QStringLiteral("Operator"));
    EXPECT_EQ(restricted[0].op, Condition::Op::Equal);

    input.book = QStringLiteral("12a");
    input.sheet = QStringLiteral("7");
    input.brand = QStringLiteral("vir");
    input.resultIndex = 2;
    const QList<Condition> c = ResultsFilterConditions(input, std::nullopt);
    ASSERT_EQ(c.size(), 3);
    EXPECT_EQ(c[0].column, QStringLiteral("Brand"));
    EXPECT_EQ(c[0].op, Condition::Op::Like);
    EXPECT_EQ(c[0].value.toString(), QStringLiteral("%vir%"));
    EXPECT_EQ(c[1].column, QStringLiteral("Result"));
    EXPECT_EQ(c[1].value.toInt(), 2);
    EXPECT_EQ(c[2].column, QStringLiteral("Sheet"));
    EXPECT_EQ(c[2].value.toLongLong(), 7);

    // The protein-test result list starts at code 1.
    ResultsFilterInput pro;
    pro.resultIndex = 3;
    const QList<Condition> p = ProResultsFilterConditions(pro, std::nullopt);
    ASSERT_EQ(p.size(), 1);
    EXPECT_EQ(p[0].value.toInt(), 4);
}

TEST(ResultsLogic, CellColours)
{
    FillProcessList();
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    const QColor crimson(ColorCrimson.r, ColorCrimson.g, ColorCrimson.b);
    const QColor green(ColorGreen.r, ColorGreen.g, ColorGreen.b);
    const QColor orange(ColorOrange.r, ColorOrange.g, ColorOrange.b);
    const QColor amber(ColorAmber.r, ColorAmber.g, ColorAmber.b);
    const QColor brick(ColorBrick.r, ColorBrick.g, ColorBrick.b);
    const struct {
        const char16_t* field;
        QVariant value;
        CellStyle style;
    } cases[] = {
        { u"SP_risk", 50, { true, orange, white } }, { u"SP_risk", 80, { true, amber, black } },
        { u"SP_risk", -1, { true, std::nullopt, std::nullopt } }, { u"SP_risk", -5, { true, green, white } },
        { u"SP_risk", 33, { true, crimson, white } }, { u"SP_risk", 101, { true, green, white } },
        { u"Result", 0, { true, crimson, white } }, { u"Visual_result", 1, { true, green, white } },
        { u"SCBI_status", 255, { true, std::nullopt, std::nullopt } },
        { u"Process", 4, { true, brick, white } }, // steam
        { u"Process", 7, { true, green, white } }, // ethylene oxide
        { u"Process", 8, { true, crimson, white } }, // formaldehyde
        { u"Process", 10, {} }, // hydrogen peroxide keeps the default colours
        { u"Process", 99, {} }, { u"Brand", 0, {} }, { u"result", 0, {} }, // field names compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResultCellStyle(QStringView(c.field), c.value), c.style)
            << QString::fromUtf16(c.field).toStdString() << " " << c.value.toInt();
}

TEST(ResultsLogic, GridColumnsFollowTheFieldLists)
{
    const QList<ResultColumnSpec> results = ResultsGridColumns();
    ASSERT_EQ(results.size(), 33);
    EXPECT_EQ(str(results[0].heading), "#");
    EXPECT_EQ(str(results[12].heading), "D-Value [min.]");
    EXPECT_EQ(str(results[16].heading), "SPR");
    EXPECT_EQ(results[15].pickList, (QStringList { QStringLiteral("Positive"), QStringLiteral("Negative") }));
    QStringList editable;
    for (const ResultColumnSpec& c : results) {
        if (c.editable)
            editable << c.field;
        // Every field is a column of the list.
        EXPECT_TRUE(IsResultListColumn(ResultList::Results, c.field)) << str(c.field);
    }
    EXPECT_EQ(editable, (QStringList { QStringLiteral("Visual_result"), QStringLiteral("Observations") }));
    EXPECT_TRUE(results[28].hidden);

    const QList<ResultColumnSpec> pro = ProResultsGridColumns();
    ASSERT_EQ(pro.size(), 36);
    EXPECT_TRUE(pro[4].hidden);
    EXPECT_EQ(str(pro[34].heading), "HTM01-01");
    EXPECT_EQ(str(pro[35].heading), "Threshold");
    for (const ResultColumnSpec& c : pro)
        EXPECT_TRUE(IsResultListColumn(ResultList::ProResults, c.field)) << str(c.field);
}

// ---- the pages on a database ------------------------------------------------------------------------

TEST_F(ResultsPages, OperatorsSeeOnlyTheirOwnRowsWhateverTheyDo)
{
    sql(dbtest::resultsInsertSql({ .slot = 1, .op = "ana", .cycle = 3 })
        + dbtest::resultsInsertSql({ .slot = 2, .op = "bob", .cycle = 1 })
        + dbtest::resultsInsertSql({ .slot = 3, .op = "ana", .cycle = 2 }));
    dbtest::SignedInAs ana(QStringLiteral("ana"), 1);
    TResultsPages& p = make();
    EXPECT_EQ(shown(*p.resultsModel, "Operator"), (std::vector<std::string> { "ana", "ana" }));

    // Sorting by a title before any filter.
    const int cycle = p.resultsModel->columnOfField(QStringLiteral("Cycle"));
    p.dbgResults->setFocus();
    ASSERT_EQ(p.activeGrid(), p.dbgResults);
    p.dbgResultsTitleClick(cycle);
    EXPECT_EQ(shown(*p.resultsModel, "Cycle"), (std::vector<std::string> { "2", "3" }));

    // Applying and removing the filter.
    p.btnFilter->click();
    EXPECT_TRUE(p.btnFilter->isChecked());
    EXPECT_EQ(str(p.btnFilter->toolTip()), "Remove filter");
    EXPECT_EQ(p.resultsModel->rowCount(), 2);
    p.btnFilter->click();
    EXPECT_EQ(str(p.btnFilter->toolTip()), "Apply filter");
    EXPECT_EQ(shown(*p.resultsModel, "Operator"), (std::vector<std::string> { "ana", "ana" }));
    EXPECT_EQ(shown(*p.resultsModel, "Cycle"), (std::vector<std::string> { "2", "3" }));
    EXPECT_EQ(str(p.pnlResultsFilter->text()), "Showing your own results sorted by Cycle");

    // A filter built for another user never shows his rows to the next one.
    CurrentUser = QStringLiteral("bob");
    p.ReloadResults();
    EXPECT_EQ(p.resultsModel->rowCount(), 0);
    p.ClearResultsFilter();
    EXPECT_EQ(shown(*p.resultsModel, "Operator"), (std::vector<std::string> { "bob" }));
}

TEST_F(ResultsPages, AnEmptyFilterOfTheAdministratorChangesNothing)
{
    sql(dbtest::resultsInsertSql({ .slot = 1 }) + dbtest::resultsInsertSql({ .slot = 2, .op = "bob" }));
    TResultsPages& p = make();
    EXPECT_EQ(str(p.pnlResultsFilter->text()), "Showing all results");
    p.btnFilter->click();
    EXPECT_TRUE(p.ResultsFilter.isEmpty());
    EXPECT_EQ(str(p.pnlResultsFilter->text()), "Showing all results");
    EXPECT_EQ(p.resultsModel->rowCount(), 2);
}

TEST_F(ResultsPages, FiltersOfTheResultsPage)
{
    sql(dbtest::resultsInsertSql({ .slot = 1, .start = "2021-03-10 23:59:30", .brand = "Vireo", .result = 0 })
        + dbtest::resultsInsertSql({ .slot = 2, .start = "2021-03-11 00:00:00", .brand = "Other" })
        + dbtest::resultsInsertSql({ .slot = 3, .start = "2021-03-05 12:00:00", .brand = "VIREO X" })
        + "UPDATE RESULTS SET Book = '12' WHERE Slot IN (1, 3);");
    TResultsPages& p = make();
    const auto apply = [&p] {
        p.btnFilter->setChecked(false);
        p.btnFilter->click();
    };

    // The "until" day keeps a test started half a minute before its end.
    p.dateTo->setDate(QDate(2021, 3, 10));
    p.dateTo->setChecked(true);
    EXPECT_FALSE(p.btnFilter->isChecked());
    apply();
    EXPECT_EQ(shown(*p.resultsModel, "Slot"), (std::vector<std::string> { "1", "3" }));
    p.dateFrom->setDate(QDate(2021, 3, 10));
    p.dateFrom->setChecked(true);
    apply();
    EXPECT_EQ(shown(*p.resultsModel, "Slot"), (std::vector<std::string> { "1" }));
    p.dateFrom->setChecked(false);
    p.dateTo->setChecked(false);

    // A book that is not a number is left out; "12" selects book 12.
    p.txtBook->setText(QStringLiteral("12a"));
    p.txtBrand->setText(QStringLiteral("vireo"));
    apply();
    EXPECT_EQ(shown(*p.resultsModel, "Slot"), (std::vector<std::string> { "1", "3" }));
    p.txtBook->setText(QStringLiteral("12"));
    p.txtBrand->clear();
    apply();
    EXPECT_EQ(shown(*p.resultsModel, "Slot"), (std::vector<std::string> { "1", "3" }));

    // The result list, enabled only while its box is checked.
    EXPECT_FALSE(p.cboResult->isEnabled());
    p.chkFilterResult->setChecked(true);
    EXPECT_TRUE(p.cboResult->isEnabled());
    p.cboResult->setCurrentIndex(0); // "Positive"
    apply();
    EXPECT_EQ(shown(*p.resultsModel, "Slot"), (std::vector<std::string> { "1" }));
    EXPECT_EQ(str(p.pnlResultsFilter->text()), "Showing results matching the given criteria ");
    // A changed condition puts the button up without reloading.
    p.txtBrand->setText(QStringLiteral("zzz"));
    EXPECT_FALSE(p.btnFilter->isChecked());
    EXPECT_EQ(p.resultsModel->rowCount(), 1);
}

TEST_F(ResultsPages, PenNotDetectedSelectsCodeFourOnly)
{
    sql(dbtest::proInsertSql({ .slot = 1, .result = 4 }) + dbtest::proInsertSql({ .slot = 2, .result = 5 })
        + dbtest::proInsertSql({ .slot = 3, .result = 6 }) + dbtest::proInsertSql({ .slot = 4, .result = 1 }));
    TResultsPages& p = make();
    EXPECT_EQ(p.proResultsModel->rowCount(), 4);
    EXPECT_EQ(shown(*p.proResultsModel, "Result"),
        (std::vector<std::string> { "Pen not detected", "Pen not detected", "Pen not detected", "Negative" }));
    p.chkFilterResult1->setChecked(true);
    p.cboResult1->setCurrentIndex(3);
    EXPECT_EQ(str(p.cboResult1->currentText()), "Pen not detected");
    p.btnFilter1->click();
    EXPECT_EQ(shown(*p.proResultsModel, "Slot"), (std::vector<std::string> { "1" }));
    EXPECT_EQ(shown(*p.proResultsModel, "Result"), (std::vector<std::string> { "Pen not detected" }));
}

TEST_F(ResultsPages, TitleClicksAndTheSortListShareEachColumnsDirection)
{
    sql("INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, "
        "Result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Process, DValue, Sync_status, Archive_time, "
        "Lote) VALUES (1, 7, 'ana', 2459000, 2459000.1, 'B', 'P', 'B2', 1, 1, 1, -1, 600, '', '', 1, 1, 0, 0, "
        "2459001, 'L'), (2, 7, 'ana', 2459000, 2459000.1, 'B', 'P', 'B1', 1, 1, 1, -1, 600, '', '', 2, 1, 0, 0, "
        "2459001, 'L'), (3, 7, 'ana', 2459000, 2459000.1, 'B', 'P', 'B3', 1, 1, 1, -1, 600, '', '', 3, 1, 0, 0, "
        "2459001, 'L');");
    TResultsPages& p = make();
    const int batch = p.resultsModel->columnOfField(QStringLiteral("Batch"));
    const int cycle = p.resultsModel->columnOfField(QStringLiteral("Cycle"));
    p.dbgResults->setFocus();
    const std::vector<std::string> ascending { "B1", "B2", "B3" };
    const std::vector<std::string> descending { "B3", "B2", "B1" };

    const struct {
        std::vector<std::string> order;
        const char* direction;
        int image;
    } clicks[] = { { ascending, "ASC", kTitleImageAscending }, { descending, "DESC", kTitleImageDescending },
        { ascending, "ASC", kTitleImageAscending } };
    for (const auto& c : clicks) {
        p.dbgResultsTitleClick(batch);
        EXPECT_EQ(shown(*p.resultsModel, "Batch"), c.order);
        EXPECT_EQ(str(p.SortDirection), c.direction);
        EXPECT_EQ(p.resultsModel->titleImage(batch), c.image);
    }
    EXPECT_TRUE(p.resultsModel->headerData(batch, Qt::Horizontal, Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(str(p.pnlResultsFilter->text()), "Showing all results sorted by Batch");

    // Another column: the batch loses its arrow but keeps its state.
    p.dbgResultsTitleClick(cycle);
    EXPECT_EQ(p.resultsModel->titleImage(batch), 0);
    EXPECT_EQ(p.resultsModel->sortTag(batch), 1);
    EXPECT_FALSE(p.resultsModel->headerData(batch, Qt::Horizontal, Qt::FontRole).value<QFont>().italic());

    // The sort list's "Batch" continues the column's own sequence.
    p.cboSort->setCurrentIndex(3);
    p.cboSortChange(3);
    EXPECT_EQ(shown(*p.resultsModel, "Batch"), descending);
    EXPECT_EQ(str(p.SortDirection), "DESC");
    EXPECT_EQ(p.ResultsSortField, QStringLiteral("Batch"));
}

TEST_F(ResultsPages, ATitleClickActsOnTheFocusedGridOnly)
{
    sql(dbtest::resultsInsertSql({ .slot = 1 }) + dbtest::proInsertSql({ .slot = 1 }));
    TResultsPages& p = make();
    m_window->page->setCurrentIndex(tabProResultsIndex);
    p.dbgProResults->setFocus();
    ASSERT_EQ(p.activeGrid(), p.dbgProResults);
    p.dbgResultsTitleClick(2);
    EXPECT_EQ(p.ProResultsSortField, QStringLiteral("Serial"));
    EXPECT_TRUE(p.ResultsSortField.isEmpty());
    for (int c = 0; c < p.resultsModel->columnCount(); ++c)
        EXPECT_EQ(p.resultsModel->sortTag(c), 0);
    EXPECT_EQ(str(p.pnlResultsFilter->text()), "Showing all results");

    // Without a focused result grid nothing happens.
    p.txtBrand->setFocus();
    p.dbgResultsTitleClick(2);
    EXPECT_EQ(p.proResultsModel->sortTag(2), 1);
}

TEST_F(ResultsPages, ShowMoreLayoutSurvivesThePageChange)
{
    TResultsPages& p = make();
    m_window->page->setCurrentIndex(tabResultsIndex);
    const auto geometry
        = [&p] { return std::tuple(p.pnlFilters->height(), p.pnlResultsFilter->y(), p.dbgResults->y()); };
    EXPECT_EQ(geometry(), std::tuple(70, 88, 110));
    EXPECT_EQ(p.dbgResults->height(), m_window->tabResults->height() - 70 - 48);
    p.btnFilterMore->click();
    EXPECT_EQ(geometry(), std::tuple(130, 148, 170));
    EXPECT_EQ(p.dbgResults->height(), m_window->tabResults->height() - 130 - 48);
    EXPECT_EQ(str(p.btnFilterMore->toolTip()), "Show less");
    m_window->page->setCurrentIndex(tabIncubationIndex);
    m_window->page->setCurrentIndex(tabResultsIndex);
    EXPECT_EQ(geometry(), std::tuple(130, 148, 170));
    p.btnFilterMore->click();
    EXPECT_EQ(str(p.btnFilterMore->toolTip()), "Show more");
    EXPECT_EQ(geometry(), std::tuple(70, 88, 110));
}

TEST_F(ResultsPages, GridShowsFieldTextsAndStoresItsEdits)
{
    sql(dbtest::resultsInsertSql({ .slot = 4, .result = 0, .spRisk = 50, .ticket = 0 }));
    TResultsPages& p = make();
    TResultsModel& m = *p.resultsModel;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(m.rowCount(), 1);
    const auto cell = [&m](const char* field) { return m.index(0, m.columnOfField(QString::fromLatin1(field))); };
    EXPECT_EQ(str(cell("Result").data().toString()), "Positive");
    EXPECT_EQ(str(cell("SP_risk").data().toString()), "Medium");
    EXPECT_EQ(str(cell("TicketId").data().toString()), "---");
    EXPECT_EQ(str(cell("Avg_temp").data().toString()), "60.5");
    EXPECT_EQ(str(cell("Mode").data().toString()), "3h / 60°C");
    EXPECT_EQ(
        cell("SP_risk").data(Qt::BackgroundRole).value<QColor>(), QColor(ColorOrange.r, ColorOrange.g, ColorOrange.b));
    EXPECT_TRUE(cell("Start_time").data().toString().endsWith(QStringLiteral("08:00:00")));
    EXPECT_EQ(str(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString()), "#");
    EXPECT_EQ(p.dbgResults->columnWidth(m.columnOfField(QStringLiteral("Brand"))), 120);
    EXPECT_TRUE(p.dbgResults->isColumnHidden(m.columnOfField(QStringLiteral("Last_edit"))));

    // Read-only columns refuse; the visual result goes through its typed rule.
    EXPECT_FALSE(m.flags(cell("Brand")) & Qt::ItemIsEditable);
    EXPECT_FALSE(m.setData(cell("Brand"), QStringLiteral("X"), Qt::EditRole));
    EXPECT_TRUE(m.setData(cell("Visual_result"), QStringLiteral("Negative"), Qt::EditRole));
    EXPECT_TRUE(m.setData(cell("Observations"), QStringLiteral("dented pack"), Qt::EditRole));
    EXPECT_EQ(str(cell("Visual_result").data().toString()), "Negative");
    EXPECT_EQ(str(cell("Observations").data().toString()), "dented pack");
    {
        auto lock = m_module->Lock();
        const auto stored = m_module->db1().queryValue(QStringLiteral(
            "SELECT Visual_result || '|' || Observations || '|' || (Last_edit IS NOT NULL) FROM RESULTS"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(str(stored->toString()), "1|dented pack|1");
    }
    // A text that is no result word stores 255, shown as "---".
    EXPECT_TRUE(m.setData(cell("Visual_result"), QStringLiteral("maybe"), Qt::EditRole));
    EXPECT_EQ(m.rawValue(0, QStringLiteral("Visual_result")).toInt(), 255);
    EXPECT_EQ(str(cell("Visual_result").data().toString()), "---");
}

TEST_F(ResultsPages, ProteinGridChecksTheControlChartMark)
{
    sql(dbtest::proInsertSql({ .slot = 2, .level = 15, .checkIqas = 0 }));
    TResultsPages& p = make();
    TResultsModel& m = *p.proResultsModel;
    const QModelIndex check = m.index(0, m.columnOfField(QStringLiteral("CheckIqas")));
    EXPECT_EQ(check.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(m.setData(check, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(m.rawValue(0, QStringLiteral("CheckIqas")).toInt(), 1);
    EXPECT_EQ(str(m.index(0, m.columnOfField(QStringLiteral("Protein_level"))).data().toString()), "1.5");
    EXPECT_EQ(str(m.index(0, m.columnOfField(QStringLiteral("Umbral"))).data().toString()), " 1.0");
}

TEST_F(ResultsPages, TitleHintsFollowThePointer)
{
    TResultsPages& p = make();
    QHeaderView* header = p.dbgResults->horizontalHeader();
    const int serial = p.resultsModel->columnOfField(QStringLiteral("Serial"));
    const QPoint overSerial = header->mapTo(p.dbgResults, QPoint(header->sectionViewportPosition(serial) + 5, 5));
    p.dbgResultsMouseMove(overSerial);
    ASSERT_TRUE(ToolTipWindow);
    EXPECT_EQ(str(ToolTipWindow->text()), "Incubator serial number");
    EXPECT_EQ(str(ToolTipWindow->title()), "Serial #");
    EXPECT_EQ(p.HintColumn, serial + 1);
    // A column without a hint keeps the last one.
    const int lot = p.resultsModel->columnOfField(QStringLiteral("Lote"));
    p.dbgResultsMouseMove(header->mapTo(p.dbgResults, QPoint(header->sectionViewportPosition(lot) + 5, 5)));
    EXPECT_EQ(p.HintColumn, serial + 1);
    p.dbgResultsMouseMove(QPoint(overSerial.x(), kTitleHintBand + 1));
    EXPECT_EQ(p.HintColumn, -1);
    EXPECT_FALSE(ToolTipWindow);
}

TEST_F(ResultsPages, IndicatorGridsShareTheTitleClickWithTheirOwnReloads)
{
    TResultsPages& p = make();
    QList<ResultColumnSpec> columns;
    for (const char* field : { "Date", "Operator", "ResultInd" }) {
        ResultColumnSpec columnSpec;
        columnSpec.field = QString::fromLatin1(field);
        columnSpec.heading = columnSpec.field;
        columnSpec.width = 80;
        columns << columnSpec;
    }
    auto* sterilization = new QTableView(m_window->TabSheetIQ);
    sterilization->setModel(new TResultsModel(*m_module, ResultList::IndQuimicosResults, columns, sterilization));
    auto* cleaning = new QTableView(m_window->TabSheetIL);
    cleaning->setModel(new TResultsModel(*m_module, ResultList::IndQuimicosResults, columns, cleaning));
    int sterilizationReloads = 0;
    int cleaningReloads = 0;
    p.registerIndicatorGrids(
        sterilization, [&] { ++sterilizationReloads; }, cleaning, [&] { ++cleaningReloads; });

    m_window->page->setTabVisible(tabPexandroIndex, true);
    m_window->page->setCurrentIndex(tabPexandroIndex);
    m_window->PageControl1->setCurrentIndex(TabSheetILIndex);
    cleaning->setFocus();
    ASSERT_EQ(p.activeGrid(), cleaning);
    p.dbgResultsTitleClick(2);
    p.dbgResultsTitleClick(2);
    EXPECT_EQ(p.IndLavadosSortField, QStringLiteral("ResultInd"));
    EXPECT_EQ(str(p.SortDirection), "DESC");
    EXPECT_EQ(str(p.SortCaption), "ResultInd");
    EXPECT_EQ(cleaningReloads, 2);
    EXPECT_EQ(sterilizationReloads, 0);
    EXPECT_TRUE(p.IndQuimicosSortField.isEmpty());
}
