// What every delivered template prints on its fixed data, as pdftotext reads the PDF:
// the texts kept in expected/ were made before the engine changed and stay the measure.
#include "ReportFixtures.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include "ui/reports/ReportEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace quorvel::reports;

namespace {

namespace fs = std::filesystem;

fs::path expectedFile(const QString& templateFile)
{
    return fs::path(QUORVEL_SOURCE_DIR) / "tests" / "station" / "ui" / "reports" / "expected"
        / (fs::path(templateFile.toStdString()).stem().string() + ".txt");
}

std::string pdfText(const fs::path& pdf)
{
    const auto result = testsupport::run({ "pdftotext", "-layout", pdf.string(), "-" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// With QUORVEL_REPORT_TEXTS set, what was printed is written there too, to be compared
// by hand.
void keepPrinted(const QString& templateFile, const std::string& text)
{
    if (const char* folder = std::getenv("QUORVEL_REPORT_TEXTS"))
        testsupport::writeFile(fs::path(folder) / expectedFile(templateFile).filename(), text);
}

} // namespace

TEST(TemplateOutput, EveryDeliveredTemplatePrintsItsExpectedText)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    for (const QString& file : reporttest::DeliveredTemplates()) {
        SCOPED_TRACE(file.toStdString());
        reporttest::TemplateFixture fixture(file);
        TReport report;
        report.LoadFromFile(QStringLiteral(QUORVEL_APP_DIR "/") + file);
        ASSERT_TRUE(report.PrepareReport(fixture.data()));
        const fs::path pdf = tmp / "out.pdf";
        ASSERT_TRUE(report.ExportPdf(QString::fromStdString(pdf.string())));
        const std::string printed = pdfText(pdf);
        keepPrinted(file, printed);
        EXPECT_EQ(printed, testsupport::readFile(expectedFile(file)));
    }
}
