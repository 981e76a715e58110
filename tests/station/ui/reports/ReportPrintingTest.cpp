// Printing the result lists: templates per page, record ranges and the report variables.
#include "ui/reports/ReportPrinting.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"
#include "data/base/Session.h"
#include "data/base/WorkstationFormat.h"
#include "data/datamodule.h"
#include "data/lists/FieldRules.h"
#include "data/store/SharedQuery.h"
#include "data/store/SiteSettings.h"
#include "ui/reports/ReportPreview.h"

#include "QueryFixtures.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace quorvel;
using namespace quorvel::reports;

namespace {

RowSet rowsOf(const QStringList& columns, const QList<QList<QVariant>>& rows)
{
    RowSet set(columns);
    for (const auto& row : rows)
        set.appendRow(row);
    return set;
}

QString text60()
{
    return QStringLiteral("0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHIJ");
}

} // namespace

TEST(ReportVariables, MessageVariablesByExactName)
{
    ResultReportContext context;
    const struct {
        const char* name;
        const char* id;
        bool colon;
    } cases[] = {
        { "APP_TITLE", "apptitle", false },
        { "TICKET_ID", "rsticketnumber", false },
        { "POS", "rssampletubeshort", false },
        { "BRAND", "rsproductbrand", false },
        { "PRINT_DATE", "rsprintdate", true },
        { "Process", "rsprocess", true },
        { "D-Value", "rsdvalue", true },
        { "VISUAL RESULT", "rsvisualresult", true },
        { "PRO LEVEL", "rsproteinlevel", true },
        { "GROUP_ID", "rswasherid", true },
        { "PROGRAM", "rsmode", true },
        { "LOTE", "rslote", true },
        { "SIGNATURE", "rssignature", false },
        { "PRESION", "rswaterpressure", false },
        { "IQ_LABEL", "rssterilindicators", false },
        { "Steril_ID", "rssterilizerid", false },
        { "Washer_ID", "rswasherid", false },
        { "STERIL_ID", "rssterilizerid", false },
    };
    for (const auto& c : cases) {
        const auto value = reportGetValue(QString::fromLatin1(c.name), context);
        ASSERT_TRUE(value) << c.name;
        EXPECT_FALSE(Msg(c.id).isEmpty()) << c.id;
        EXPECT_EQ(*value, Msg(c.id) + (c.colon ? QStringLiteral(":") : QString())) << c.name;
    }
    EXPECT_EQ(reportGetValue(QStringLiteral("PRINT_DATE"), context), QStringLiteral("Print date:"));
    for (const char* unanswered : { "process", "d-value", "Signature", "PAGE", "", "DataModule1.qryResults.\"Brand\"" })
        EXPECT_FALSE(reportGetValue(QString::fromLatin1(unanswered), context)) << unanswered;
}

TEST(ReportVariables, SiteSettingsComeFromTheSettingsStore)
{
    ResultReportContext context;
    QStringList asked;
    context.config = [&asked](const QString& option) {
        asked << option;
        return QStringLiteral("<") + option + QStringLiteral(">");
    };
    EXPECT_EQ(reportGetValue(QStringLiteral("COMPANY"), context), QStringLiteral("<company>"));
    EXPECT_EQ(reportGetValue(QStringLiteral("DEPARTMENT"), context), QStringLiteral("<department>"));
    EXPECT_EQ(reportGetValue(QStringLiteral("SECTOR"), context), QStringLiteral("<sector>"));
    EXPECT_EQ(
        asked, (QStringList { QStringLiteral("company"), QStringLiteral("department"), QStringLiteral("sector") }));
}

TEST(ReportVariables, DataVariablesReadTheCurrentRow)
{
    const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
    const double start = EncodeDateTime(2024, 3, 9, 14, 5, 42);
    const double finish = EncodeDateTime(2024, 3, 9, 17, 35, 0);
    const double nextDay = EncodeDateTime(2024, 3, 10, 0, 10, 0);
    const RowSet results = rowsOf(
        { QStringLiteral("Start_time"), QStringLiteral("Finish_time"), QStringLiteral("TicketId"),
            QStringLiteral("Conditions"), QStringLiteral("Observations") },
        { { DateTimeToJulianDay(start), DateTimeToJulianDay(finish), 27, text60(), text60() },
            { DateTimeToJulianDay(nextDay), DateTimeToJulianDay(finish), 0, QStringLiteral("short"), QVariant() } });
    const RowSet pro = rowsOf({ QStringLiteral("TicketId"), QStringLiteral("Observations"), QStringLiteral("Result"),
                                  QStringLiteral("Protein_level"), QStringLiteral("Umbral") },
        { { -3, text60(), 3, 120, 100 } });
    const RowSet ind
        = rowsOf({ QStringLiteral("ExpirationDate"), QStringLiteral("ProductionDate"), QStringLiteral("Observations") },
            { { DateTimeToJulianDay(EncodeDateTime(2026, 1, 31)), DateTimeToJulianDay(EncodeDateTime(2024, 2, 1)),
                text60() + text60() + text60() + text60() } });
    ResultReportContext context;
    context.locale = locale;
    context.results = { &results, 0 };
    context.proResults = { &pro, 0 };
    context.indQuimicos = { &ind, 0 };
    const QString datePattern = WorkstationDateTimePatterns(locale).date;
    const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    const auto dt = [&](double value) {
        const QDateTime t = DateTimeToQDateTime(value);
        return locale.toString(t.date(), datePattern) + u' ' + locale.toString(t.time(), shortTime);
    };
    const struct {
        const char* name;
        QString expected;
    } cases[] = {
        { R"(DataModule1.qryResults."Start_time")", dt(start) },
        { R"(DataModule1.qryResults."Finish_time")", dt(finish) },
        { R"(DataModule1.qryResults."TicketId")", QStringLiteral("27") },
        { R"(DataModule1.qryProResults."TicketId")", QString() },
        { R"(DataModule1.qryResults."Conditions")", text60().left(47) },
        { R"(DataModule1.qryResults."Conditions2")", text60().left(20) },
        { R"(DataModule1.qryResults."Observations")", text60().left(49) },
        { R"(DataModule1.qryProResults."Observations")", text60().left(20) },
        { "DataModule1.qryProResultsTEST", qryProResultsUmbralReport(3, 120, 100) },
        { R"(DataModule1.qryIndQuimicosResults."ExpirationDate")", locale.toString(QDate(2026, 1, 31), datePattern) },
        { R"(DataModule1.qryIndQuimicosResults."ProductionDate")", locale.toString(QDate(2024, 2, 1), datePattern) },
        { R"(DataModule1.qryIndQuimicosResults."Observations")",
            (text60() + text60() + text60() + text60()).left(200) },
    };
    // Asked by name, and bound once for a report's rows.
    std::vector<std::function<QString()>> bound;
    for (const auto& c : cases) {
        EXPECT_EQ(reportGetValue(QString::fromLatin1(c.name), context), c.expected) << c.name;
        bound.push_back(BindReportValue(QString::fromLatin1(c.name), context));
        ASSERT_TRUE(bound.back()) << c.name;
        EXPECT_EQ(bound.back()(), c.expected) << c.name;
    }
    EXPECT_EQ(dt(start), QStringLiteral("09/03/2024 14:05"));

    // The second row: ticket 0 prints empty, short texts stay whole, null is empty, and a
    // start on the next day shows that day (also where the day before was bound).
    context.results.row = 1;
    EXPECT_EQ(bound[0](), QStringLiteral("10/03/2024 00:10"));
    EXPECT_EQ(reportGetValue(QStringLiteral(R"(DataModule1.qryResults."Start_time")"), context), dt(nextDay));
    EXPECT_EQ(bound[2](), QString());
    EXPECT_EQ(bound[6](), QString());
    EXPECT_EQ(reportGetValue(QStringLiteral(R"(DataModule1.qryResults."TicketId")"), context), QString());
    EXPECT_EQ(
        reportGetValue(QStringLiteral(R"(DataModule1.qryResults."Conditions")"), context), QStringLiteral("short"));
    EXPECT_EQ(reportGetValue(QStringLiteral(R"(DataModule1.qryResults."Observations")"), context), QString());
    // No current row at all.
    context.results = {};
    EXPECT_EQ(reportGetValue(QStringLiteral(R"(DataModule1.qryResults."Start_time")"), context), QString());
    EXPECT_EQ(bound[0](), QString());
}

TEST(ReportVariables, OtherFieldsShowTheGridsDisplayTexts)
{
    const RowSet results = rowsOf({ QStringLiteral("Result"), QStringLiteral("Brand"), QStringLiteral("Avg_temp") },
        { { 1, QStringLiteral("Acme"), 369 } });
    ResultReportContext context;
    context.results = { &results, 0 };
    const QString dataset = QStringLiteral("DataModule1.qryResults");
    EXPECT_EQ(ReportFieldText(dataset, QStringLiteral("Result"), context), qryResultsResultGetText(1));
    EXPECT_EQ(ReportFieldText(dataset, QStringLiteral("Brand"), context), QStringLiteral("Acme"));
    EXPECT_EQ(ReportFieldText(dataset, QStringLiteral("Avg_temp"), context), qryResultsAvg_tempGetText(369));
    EXPECT_FALSE(ReportFieldText(dataset, QStringLiteral("Nope"), context));
    EXPECT_FALSE(ReportFieldText(QStringLiteral("DataModule1.qryUsers"), QStringLiteral("Brand"), context));
}

// The operator's notes print as free text; the cycle's parameters, a setting, do not.
TEST(ReportVariables, TheObservationsOfEveryListAreNotes)
{
    for (const char* list : { "qryResults", "qryProResults", "qryIndQuimicosResults" })
        EXPECT_TRUE(IsNoteVariable(QStringLiteral("DataModule1.%1.\"Observations\"").arg(QLatin1String(list)))) << list;
    EXPECT_FALSE(IsNoteVariable(QStringLiteral("DataModule1.qryResults.\"Conditions\"")));
    EXPECT_FALSE(IsNoteVariable(QStringLiteral("OBSERVATIONS")));
}

TEST(ReportPages, TemplateAndDatasetPerPage)
{
    const struct {
        ShownPage page;
        int level;
        const char* file;
        ResultList list;
    } cases[] = {
        { ShownPage::Results, 3, "results.lrf", ResultList::Results },
        { ShownPage::Results, 2, "results_rel.lrf", ResultList::Results },
        { ShownPage::Results, 1, "results_rel.lrf", ResultList::Results },
        { ShownPage::ProResults, 3, "PROresults.lrf", ResultList::ProResults },
        { ShownPage::SterilIndicators, 3, "esterilResults.lrf", ResultList::IndQuimicosResults },
        { ShownPage::CleaningIndicators, 2, "cleaningResults.lrf", ResultList::IndQuimicosResults },
    };
    for (const auto& c : cases) {
        const auto target = PrintTargetFor(c.page, c.level);
        ASSERT_TRUE(target) << c.file;
        EXPECT_EQ(target->templateFile, QString::fromLatin1(c.file));
        EXPECT_EQ(target->list, c.list) << c.file;
    }
    EXPECT_FALSE(PrintTargetFor(ShownPage::Other, 3));
}

// Every placeholder of the delivered templates is a variable the window answers or a
// column of the list the template prints.
TEST(ReportPages, EveryPlaceholderOfTheDeliveredTemplatesIsAnswered)
{
    const struct {
        const char* file;
        ResultList list;
        const char* dataset;
    } templates[] = {
        { "results.lrf", ResultList::Results, "DataModule1.qryResults" },
        { "results_rel.lrf", ResultList::Results, "DataModule1.qryResults" },
        { "PROresults.lrf", ResultList::ProResults, "DataModule1.qryProResults" },
        { "esterilResults.lrf", ResultList::IndQuimicosResults, "DataModule1.qryIndQuimicosResults" },
        { "cleaningResults.lrf", ResultList::IndQuimicosResults, "DataModule1.qryIndQuimicosResults" },
    };
    const QRegularExpression placeholder(QStringLiteral(R"(\[([^\[\]\r\n]+)\])"));
    for (const auto& t : templates) {
        const auto path = std::filesystem::path(QUORVEL_APP_DIR) / t.file;
        const QString text = QString::fromStdString(testsupport::readFile(path));
        ASSERT_FALSE(text.isEmpty()) << path;
        EXPECT_NO_THROW((void)TReportTemplate::LoadFromText(text, QString::fromLatin1(t.file)));
        const RowSet row = rowsOf(ResultListColumns(t.list), { QList<QVariant>(ResultListColumns(t.list).size()) });
        ResultReportContext context;
        context.results = context.proResults = context.indQuimicos = { &row, 0 };
        context.config = [](const QString&) { return QStringLiteral("x"); };
        int count = 0;
        for (auto it = placeholder.globalMatch(text); it.hasNext(); ++count) {
            const QString name = it.next().captured(1);
            if (reportGetValue(name, context))
                continue;
            // The engine's own variables (the date and time of printing, the page).
            ReportData printing;
            printing.page = printing.pages = 1;
            if (!FillPlaceholders(QLatin1Char('[') + name + QLatin1Char(']'), printing).isEmpty())
                continue;
            const auto field = SplitFieldName(name);
            ASSERT_TRUE(field) << t.file << ": " << name.toStdString();
            EXPECT_EQ(field->first, QString::fromLatin1(t.dataset)) << t.file << ": " << name.toStdString();
            EXPECT_TRUE(IsResultListColumn(t.list, field->second)) << t.file << ": " << name.toStdString();
        }
        EXPECT_GT(count, 20) << t.file;
    }
}

namespace {

// The print commands against the data module's shared queries.
class PrintCommands : public uitest::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        setTemplateFolder(QStringLiteral(QUORVEL_APP_DIR));
        setPreviewFunction([this](QWidget*, const TReport& report) { m_previews << report.plainText(); });
        m_saved = RequiredFieldsLevel.load();
    }
    void TearDown() override
    {
        RequiredFieldsLevel = m_saved;
        setPreviewFunction({});
        setTemplateFolder({});
        UiFixture::TearDown();
    }
    // qryResults with rows of tickets.
    void openResults(const QList<int>& tickets)
    {
        QString sql;
        for (int ticket : tickets) {
            if (!sql.isEmpty())
                sql += QStringLiteral(" UNION ALL ");
            sql += QStringLiteral("SELECT %1 AS TicketId, 'Cond%1' AS Conditions, 'Brand%1' AS Brand").arg(ticket);
        }
        if (sql.isEmpty())
            sql = QStringLiteral("SELECT 1 AS TicketId, '' AS Conditions, '' AS Brand WHERE 0");
        auto lock = DataModule1->Lock();
        DataModule1->qryResults.reopen(DataModule1->db1(), sql, {});
    }
    // `rows` stored results of the brands "Brand0000" on, listed as the administrator.
    static void storeBrands(int rows)
    {
        std::string sql = "BEGIN;";
        for (int i = 0; i < rows; ++i)
            sql += dbtest::resultsInsertSql({ .slot = 1 + i % 12, .brand = brandOf(i), .ticket = i });
        dbtest::execSql(*DataModule1, sql + "COMMIT;");
        CurrentUserLevel = 0;
        DataModule1->LoadResults();
    }
    static std::string brandOf(int i)
    {
        char brand[16];
        std::snprintf(brand, sizeof brand, "Brand%04d", i);
        return brand;
    }
    DatasetCursor cursor()
    {
        return { [this] { return m_row; },
            [this](int row) {
                m_row = row;
                m_moves << row;
            } };
    }
    int m_row = 0;
    QList<int> m_moves;
    QStringList m_previews;
    int m_saved = 3;
};

} // namespace

TEST_F(PrintCommands, TheListPrintsEveryRowThenTheCursorGoesToTheFirst)
{
    RequiredFieldsLevel = 3;
    openResults({ 11, 0, 27 });
    m_row = 2;
    actPrintResultsExecute(nullptr, ShownPage::Results, cursor());
    ASSERT_EQ(m_previews.size(), 1);
    const QString& text = m_previews.front();
    EXPECT_TRUE(text.contains(Msg("apptitle"))) << uitest::str(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Brand11")));
    EXPECT_TRUE(text.contains(QStringLiteral("Brand0")));
    EXPECT_TRUE(text.contains(QStringLiteral("Brand27")));
    EXPECT_TRUE(text.indexOf(QStringLiteral("Brand11")) < text.indexOf(QStringLiteral("Brand27")));
    EXPECT_EQ(ResultReports().range.count, 3);
    EXPECT_EQ(ResultReports().range.first, 0);
    EXPECT_EQ(ResultReports().frDBDataSet, &DataModule1->qryResults);
    EXPECT_EQ(m_row, 0);
    EXPECT_EQ(ResultReports().report.reportTemplate().title(), QStringLiteral("Results"));
}

// The preview (and the PDF's run) read a copy of what the command prepared: once it has it,
// the command keeps nothing of the list, neither its snapshot of the rows nor its functions,
// so that a year's rows go with the preview when it closes.
TEST_F(PrintCommands, TheCommandKeepsNothingOfTheListOnceThePreviewHasIt)
{
    RequiredFieldsLevel = 3;
    storeBrands(SharedQuery::kPageRows + 3);
    bool bound = false;
    setPreviewFunction(
        [&bound](QWidget*, const TReport& report) { bound = report.isPrepared() && report.data().bind; });
    actPrintResultsExecute(nullptr, ShownPage::Results, cursor());
    EXPECT_TRUE(bound);
    const TReport& report = ResultReports().report;
    EXPECT_FALSE(report.isPrepared());
    EXPECT_FALSE(report.data().bind);
    EXPECT_FALSE(report.data().moveTo);
    EXPECT_FALSE(report.data().countRecords);
    EXPECT_EQ(report.reportTemplate().title(), QStringLiteral("Results"));
}

TEST_F(PrintCommands, ALongListPrintsEveryRowNotOnlyThoseTheGridRead)
{
    RequiredFieldsLevel = 3;
    const int rows = static_cast<int>(2 * SharedQuery::kPageRows + 9);
    storeBrands(rows);
    ASSERT_LT(DataModule1->qryResults.readStats().rowsRead, rows);

    actPrintResultsExecute(nullptr, ShownPage::Results, cursor());
    ASSERT_EQ(m_previews.size(), 1);
    EXPECT_EQ(ResultReports().range.count, rows);
    const QString& text = m_previews.front();
    qsizetype at = 0;
    for (int i = 0; i < rows; ++i) {
        const qsizetype found = text.indexOf(QStringLiteral("Brand%1").arg(i, 4, 10, QLatin1Char('0')), at);
        ASSERT_GE(found, 0) << "row " << i << " is missing or out of order";
        at = found;
    }
}

TEST_F(PrintCommands, SiteLevelChoosesTheResultsTemplate)
{
    openResults({ 5 });
    RequiredFieldsLevel = 2;
    actPrintResultsExecute(nullptr, ShownPage::Results, cursor());
    // Only the full template prints the product code heading.
    ASSERT_EQ(m_previews.size(), 1);
    EXPECT_FALSE(m_previews.back().contains(Msg("rsproductcode")));
    RequiredFieldsLevel = 3;
    actPrintResultsExecute(nullptr, ShownPage::Results, cursor());
    ASSERT_EQ(m_previews.size(), 2);
    EXPECT_TRUE(m_previews.back().contains(Msg("rsproductcode")));
}

TEST_F(PrintCommands, TheSelectedRecordPrintsOneRowAndPastTheEndTheLast)
{
    openResults({ 11, 12, 13 });
    m_row = 1;
    actPrintCurrentRecordExecute(nullptr, ShownPage::Results, cursor());
    ASSERT_EQ(m_previews.size(), 1);
    EXPECT_TRUE(m_previews.back().contains(QStringLiteral("Brand12")));
    EXPECT_FALSE(m_previews.back().contains(QStringLiteral("Brand11")));
    EXPECT_FALSE(m_previews.back().contains(QStringLiteral("Brand13")));
    EXPECT_TRUE(m_moves.isEmpty());

    m_row = 3; // past the last row
    actPrintCurrentRecordExecute(nullptr, ShownPage::Results, cursor());
    ASSERT_EQ(m_previews.size(), 2);
    EXPECT_TRUE(m_previews.back().contains(QStringLiteral("Brand13")));
    EXPECT_FALSE(m_previews.back().contains(QStringLiteral("Brand12")));
    EXPECT_EQ(m_row, 2);
    EXPECT_TRUE(ResultReports().range.fromCurrent);
    EXPECT_EQ(ResultReports().range.count, 1);
}

TEST_F(PrintCommands, AnEmptyListShowsTheEmptyLayoutAndItsSelectedRecordNothing)
{
    openResults({});
    actPrintResultsExecute(nullptr, ShownPage::Results, cursor());
    ASSERT_EQ(m_previews.size(), 1);
    EXPECT_TRUE(m_previews.back().contains(Msg("rssignature")));
    EXPECT_TRUE(m_moves.isEmpty());
    actPrintCurrentRecordExecute(nullptr, ShownPage::Results, cursor());
    EXPECT_EQ(m_previews.size(), 1);
}

TEST_F(PrintCommands, AMissingTemplateReachesTheExceptionDisplayAndPrintsNothing)
{
    testsupport::TempDir empty;
    setTemplateFolder(QString::fromStdString(empty.path().string()));
    openResults({ 1 });
    actPrintResultsExecute(nullptr, ShownPage::ProResults, cursor());
    EXPECT_TRUE(m_previews.isEmpty());
    ASSERT_EQ(m_dialogs.exceptions.size(), 1U);
    EXPECT_TRUE(m_dialogs.exceptions.front().contains(QStringLiteral("PROresults.lrf")));
    // Pages without a list print nothing and ask nothing.
    actPrintResultsExecute(nullptr, ShownPage::Other, cursor());
    EXPECT_EQ(m_dialogs.exceptions.size(), 1U);
}

TEST_F(PrintCommands, AFailingPreviewIsDropped)
{
    openResults({ 1 });
    setPreviewFunction([](QWidget*, const TReport&) { throw std::runtime_error("printer gone"); });
    EXPECT_NO_THROW(actPrintResultsExecute(nullptr, ShownPage::Results, cursor()));
    EXPECT_TRUE(m_dialogs.exceptions.empty());
    EXPECT_EQ(m_row, 0);
}

// The report reads a snapshot of the list as it was when the command came: the window may
// show other rows meanwhile, and a result stored meanwhile is not printed.
TEST_F(PrintCommands, TheListAsItWasPrintsWhateverTheWindowShowsMeanwhile)
{
    RequiredFieldsLevel = 3;
    const int rows = static_cast<int>(3 * SharedQuery::kPageRows);
    storeBrands(rows);
    testsupport::TempDir tmp;
    const auto pdf = tmp.path() / "list.pdf";
    m_dialogs.files.push_back(QString::fromStdString(pdf.string()));
    actPrintResultsExecute(nullptr, ShownPage::Results, cursor(), true);
    // Another list in the window, and one more result stored, while it prints.
    ResultSelection ticketFive;
    ticketFive.conditions = { { QStringLiteral("TicketId"), Condition::Op::Equal, 5 } };
    DataModule1->ReloadResultList(ResultList::Results, ticketFive);
    dbtest::execSql(*DataModule1, dbtest::resultsInsertSql({ .slot = 3, .brand = "Latecomer", .ticket = 77777 }));
    ASSERT_TRUE(QTest::qWaitFor([] { return ReportsRunning() == 0; }, 60000));
    const auto result = testsupport::run({ "pdftotext", pdf.string(), "-" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (int i = 0; i < rows; i += 97)
        EXPECT_NE(result.out.find(brandOf(i)), std::string::npos) << brandOf(i);
    EXPECT_EQ(result.out.find("Latecomer"), std::string::npos);
}
