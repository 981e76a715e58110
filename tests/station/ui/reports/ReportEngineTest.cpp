// The report engine: templates, placeholders, record ranges, objects, PDF.
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportRun.h"

#include "ReportFixtures.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/WorkstationFormat.h"
#include "installation/Installation.h"
#include "ui/common/Dialogs.h"

#include <QFileInfo>
#include <QPointer>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <map>

using namespace quorvel::reports;

namespace {

TReport reportOf(const char* xml)
{
    TReport report;
    report.setTemplate(TReportTemplate::LoadFromText(QString::fromUtf8(xml)));
    return report;
}

ReportData valuesFrom(std::map<QString, QString> values)
{
    ReportData data;
    data.getValue = [values = std::move(values)](const QString& name) -> std::optional<QString> {
        const auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
    return data;
}

} // namespace

TEST(ReportEngine, PlaceholdersAreAnsweredByExactNameThenByTheDatasetElseEmpty)
{
    ReportData data = valuesFrom({ { QStringLiteral("Process"), QStringLiteral("Process:") } });
    data.fieldText = [](const QString& dataset, const QString& field) -> std::optional<QString> {
        if (dataset == u"DataModule1.qryResults" && field == u"Brand")
            return QStringLiteral("Acme");
        return std::nullopt;
    };
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        { "[Process]", "Process:" },
        { "[process]", "" }, // letter case counts
        { "a [DataModule1.qryResults.\"Brand\"] b", "a Acme b" },
        { "[DataModule1.qryResults.\"Nope\"]", "" },
        { "[UNKNOWN] x", " x" },
        { "no placeholders", "no placeholders" },
        { "[unclosed", "[unclosed" },
        { "[[Process]]", "[Process:]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillPlaceholders(QString::fromUtf8(c.text), data), QString::fromUtf8(c.expected)) << c.text;

    // The engine's own date and time of printing, unless the window answers the name.
    data.now = [] { return QDateTime(QDate(2025, 3, 14), QTime(15, 9, 26)); };
    const double at = quorvel::QDateTimeToDateTime(data.now());
    EXPECT_EQ(FillPlaceholders(QStringLiteral("[DATE] [TIME]"), data),
        quorvel::WorkstationDateText(at) + QLatin1Char(' ') + quorvel::WorkstationTimeText(at));
    ReportData answered = valuesFrom({ { QStringLiteral("DATE"), QStringLiteral("own") } });
    answered.now = data.now;
    EXPECT_EQ(FillPlaceholders(QStringLiteral("[DATE]"), answered), QStringLiteral("own"));
}

TEST(ReportEngine, ValuesAreEscapedSoTheyNeverChangeTheLayout)
{
    ReportData data = valuesFrom({ { QStringLiteral("V"), QStringLiteral("<b>x</b> & [V]") } });
    EXPECT_EQ(FillPlaceholders(QStringLiteral("[V]"), data), QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; [V]"));
    // Runs of blanks in a value survive HTML's folding of white space.
    data = valuesFrom({ { QStringLiteral("V"), QStringLiteral("Quorvel     KEx12") } });
    EXPECT_EQ(FillPlaceholders(QStringLiteral("[V]"), data), QStringLiteral("Quorvel &#160;&#160;&#160;&#160;KEx12"));
}

TEST(ReportEngine, SplitsDatasetAndField)
{
    const auto split = SplitFieldName(QStringLiteral("DataModule1.qryResults.\"Start_time\""));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, QStringLiteral("DataModule1.qryResults"));
    EXPECT_EQ(split->second, QStringLiteral("Start_time"));
    EXPECT_FALSE(SplitFieldName(QStringLiteral("DataModule1.qryProResultsTEST")));
}

TEST(ReportEngine, DetailBandRepeatsOncePerRecordOfTheRangeBetweenHeaderAndFooter)
{
    (void)uitest::app();
    TReport report = reportOf(R"(<report><p>Head</p><detail><p>row [N]</p></detail><p>Foot</p></report>)");
    int current = -1;
    ReportData data;
    data.recordCount = 3;
    data.moveTo = [&current](int k) { current = 10 + k; };
    data.getValue = [&current](const QString& name) -> std::optional<QString> {
        if (name == u"N")
            return QString::number(current);
        return std::nullopt;
    };
    ASSERT_TRUE(report.PrepareReport(data));
    EXPECT_EQ(report.plainText(), QStringLiteral("Head\nrow 10\nrow 11\nrow 12\nFoot"));

    data.recordCount = 0;
    ASSERT_TRUE(report.PrepareReport(data));
    EXPECT_EQ(report.plainText(), QStringLiteral("Head\nFoot"));
}

TEST(ReportEngine, AWhenPartOfTheDetailIsPrintedOnlyForRecordsWhoseValueIsThere)
{
    (void)uitest::app();
    TReport report = reportOf(R"(<report><detail><p>row [N]</p><when filled="[C]"><p>changed: [C]</p></when>)"
                              R"(</detail></report>)");
    const QString changes[] = { QStringLiteral("x"), QString(), QStringLiteral(" "), QStringLiteral("y") };
    int current = 0;
    ReportData data;
    data.recordCount = 4;
    data.moveTo = [&current](int k) { current = k; };
    data.getValue = [&](const QString& name) -> std::optional<QString> {
        if (name == u"N")
            return QString::number(current);
        if (name == u"C")
            return changes[current];
        return std::nullopt;
    };
    ASSERT_TRUE(report.PrepareReport(data));
    EXPECT_EQ(report.plainText(), QStringLiteral("row 0\nchanged: x\nrow 1\nrow 2\nrow 3\nchanged: y"));
}

TEST(ReportEngine, ObjectsHiddenInTheTemplateAppearOnlyWhenShown)
{
    (void)uitest::app();
    TReport report = reportOf(R"(<report><object name="A" visible="false"><p>a</p></object>)"
                              R"(<object name="B"><p>b</p></object><p>c</p></report>)");
    EXPECT_EQ(report.reportTemplate().objectNames(), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    ASSERT_TRUE(report.PrepareReport({}));
    EXPECT_EQ(report.plainText(), QStringLiteral("b\nc"));
    ReportData data;
    data.visibleObjects = { QStringLiteral("A") };
    ASSERT_TRUE(report.PrepareReport(data));
    EXPECT_EQ(report.plainText(), QStringLiteral("a\nb\nc"));
}

TEST(ReportEngine, UnreadableOrMalformedTemplatesAreReportedWithTheirName)
{
    testsupport::TempDir tmp;
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
        { "missing.lrf", nullptr },
        { "broken.lrf", "<report><p>open</report>" },
        { "other.lrf", "<html/>" },
        { "empty.lrf", "" },
    };
    for (const auto& c : cases) {
        const auto file = tmp.path() / c.name;
        if (c.content)
            testsupport::writeFile(file, c.content);
        TReport report;
        try {
            report.LoadFromFile(QString::fromStdString(file.string()));
            ADD_FAILURE() << c.name << " loaded";
        } catch (const ReportError& error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.name))) << error.what();
        }
        EXPECT_FALSE(report.PrepareReport({})) << c.name;
    }
}

TEST(ReportEngine, PdfExportCarriesTheFilledTexts)
{
    (void)uitest::app();
    TReport report = reportOf(R"(<report title="T" orientation="landscape"><h1>[TITLE]</h1>)"
                              R"(<detail><p>Ticket [N]</p></detail></report>)");
    int current = 0;
    ReportData data;
    data.recordCount = 2;
    data.moveTo = [&current](int k) { current = k + 1; };
    data.getValue = [&current](const QString& name) -> std::optional<QString> {
        if (name == u"TITLE")
            return QStringLiteral("Calibrado \u00b0C 50%");
        if (name == u"N")
            return QString::number(current * 27);
        return std::nullopt;
    };
    testsupport::TempDir tmp;
    const auto pdf = tmp.path() / "out.pdf";
    EXPECT_FALSE(report.ExportPdf(QString::fromStdString(pdf.string()))); // nothing prepared yet
    ASSERT_TRUE(report.PrepareReport(data));
    ASSERT_TRUE(report.ExportPdf(QString::fromStdString(pdf.string())));
    const std::string text = reporttest::pdfLayoutText(pdf);
    EXPECT_NE(text.find("Calibrado \xc2\xb0"
                        "C 50%"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Ticket 27"), std::string::npos) << text;
    EXPECT_NE(text.find("Ticket 54"), std::string::npos) << text;
    EXPECT_FALSE(report.ExportPdf(QString::fromStdString((tmp.path() / "no" / "such.pdf").string())));
}

TEST(ReportEngine, TemplatesAreOpenedFromTheApplicationFolder)
{
    setTemplateFolder({});
    EXPECT_EQ(TemplatePath(QStringLiteral("results.lrf")),
        QString::fromStdString((quorvel::applicationDir() / "results.lrf").string()));
    setTemplateFolder(QStringLiteral(QUORVEL_APP_DIR));
    EXPECT_TRUE(QFileInfo::exists(TemplatePath(QStringLiteral("results.lrf"))));
    setTemplateFolder({});
}

TEST(ReportEngine, SavingThePreviewAsPdfAsksForTheFile)
{
    (void)uitest::app();
    uitest::ScriptedDialogs dialogs;
    quorvel::ui::setDialogs(&dialogs);
    TReport report = reportOf(R"(<report><p>Saved [N]</p></report>)");
    ASSERT_TRUE(report.PrepareReport(valuesFrom({ { QStringLiteral("N"), QStringLiteral("42") } })));
    testsupport::TempDir tmp;
    EXPECT_EQ(SavePreparedReportAsPdf(nullptr, report), nullptr); // cancelled
    dialogs.files.push_back(QString::fromStdString((tmp.path() / "copy").string()));
    QPointer<ReportRun> run = SavePreparedReportAsPdf(nullptr, report);
    ASSERT_NE(run, nullptr);
    // Written on the report's thread: the window's loop goes on meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&run] { return run.isNull(); }, 30000));
    quorvel::ui::setDialogs(nullptr);
    ASSERT_EQ(dialogs.fileRequests.size(), 2U);
    EXPECT_EQ(dialogs.fileRequests.front().defaultSuffix, QStringLiteral("pdf"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
    EXPECT_NE(reporttest::pdfLayoutText(tmp.path() / "copy.pdf").find("Saved 42"), std::string::npos);
}
