// The shipped classifier weights on what whole sheets hold: codes the scanner blurs or
// prints faint, at any angle, made by dmtxwrite or by zint, must reach the decoders;
// QR codes, 1D barcodes and text must not. Only the network's answer is checked here,
// not whether the decoders can read the code.

#include "SymbolFixtures.h"
#include "TestSupport.h"

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

using namespace Pexandro::symbol_net;
using namespace symbolfixtures;

// A variable-length lot followed by the expiry and a serial.
const std::string kText = "\x1d"
                          "0104012345678901"
                          "10L240107"
                          "\x1d"
                          "17261231"
                          "21SN88412";

// zint's rendering of the same element string, `scale` giving modules of 2 x scale px.
Symbol zintSymbol(double scale)
{
    testsupport::TempDir dir;
    const std::string out = (dir / "symbol.png").string();
    const testsupport::CommandResult r = testsupport::run({ "zint", "-b", "71", "--gs1", "--scale",
        std::to_string(scale), "-o", out, "-d", "[01]04012345678901[10]L240107[17]261231[21]SN88412" });
    if (r.exitCode != 0)
        throw std::runtime_error("zint failed: " + r.err);
    return { cv::imread(out, cv::IMREAD_COLOR), 0 };
}

// The bitmap of a zint symbology other than Data Matrix, `scale` as above.
cv::Mat zintOther(const std::string& symbology, const std::string& data, double scale)
{
    testsupport::TempDir dir;
    const std::string out = (dir / "other.png").string();
    const testsupport::CommandResult r = testsupport::run(
        { "zint", "-b", symbology, "--scale", std::to_string(scale), "--notext", "-o", out, "-d", data });
    if (r.exitCode != 0)
        throw std::runtime_error("zint failed: " + r.err);
    return cv::imread(out, cv::IMREAD_COLOR);
}

// The scanner's view: soft focus and faded print toward the paper's shade.
void degrade(cv::Mat& scan, double blur, double contrast)
{
    if (blur > 0)
        cv::GaussianBlur(scan, scan, cv::Size(), blur);
    scan.convertTo(scan, -1, contrast, 236 * (1 - contrast));
}

bool holds(const Candidate& c, cv::Point2d p)
{
    return cv::pointPolygonTest(std::vector<cv::Point>(c.begin(), c.end()), cv::Point2f(p), false) > 0;
}

} // namespace

TEST(ClassifierWeights, AcceptHardCodesAtAnyAngle)
{
    struct Case {
        const char* maker;
        int module; // pixels
        double degrees;
        double blur; // Gaussian sigma, pixels
        double contrast; // share of the print's darkness kept
    };
    const std::vector<Case> cases {
        { "dmtxwrite", 6, 37, 0, 1.0 },
        { "dmtxwrite", 4, 123, 1.2, 1.0 },
        { "dmtxwrite", 6, 301, 0, 0.4 },
        { "dmtxwrite", 8, 200, 2.0, 0.6 },
        { "dmtxwrite", 3, 75, 0.6, 1.0 },
        { "zint", 6, 14, 0, 1.0 },
        { "zint", 4, 250, 1.0, 0.5 },
        { "zint", 10, 143, 1.5, 1.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maker << ", " << c.module << " px modules, " << c.degrees
                                        << " degrees, blur " << c.blur << ", contrast " << c.contrast);
        const Symbol symbol
            = std::string(c.maker) == "zint" ? zintSymbol(c.module / 2.0) : renderSymbol(kText, c.module, true);
        cv::Mat scan = blankScan(700, 700);
        const cv::Point2d centre(350, 350);
        placeSymbol(scan, symbol, centre, c.degrees);
        degrade(scan, c.blur, c.contrast);
        DMDetector detector;
        (void)detector.detect(scan);
        int around = 0, accepted = 0;
        for (const Candidate& candidate : detector.squares())
            around += holds(candidate, centre) ? 1 : 0;
        for (const Candidate& candidate : detector.CNN_contours())
            accepted += holds(candidate, centre) ? 1 : 0;
        // The candidate search must see the code for the network to be asked at all.
        ASSERT_EQ(around, 1);
        EXPECT_EQ(accepted, 1);
    }
}

// Strips laid against the scanner's edge: a quarter turn, give or take a little.
TEST(ClassifierWeights, AcceptAStripCodeAtQuarterTurns)
{
    const std::string text = "\x1d"
                             "0108470001234561"
                             "17261231"
                             "10L24010721";
    const Symbol symbol = renderSymbol(text, 6, true);
    for (const double degrees : { 0.0, 88.0, 90.0, 92.0, 180.0, 270.0 }) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees");
        cv::Mat scan = blankScan(700, 800);
        const cv::Point2d centre(400, 350);
        placeSymbol(scan, symbol, centre, degrees);
        DMDetector detector;
        (void)detector.detect(scan);
        ASSERT_EQ(detector.squares().size(), 1u);
        ASSERT_EQ(detector.CNN_contours().size(), 1u);
        EXPECT_TRUE(holds(detector.CNN_contours()[0], centre));
    }
}

// Short texts give the small symbols (12x12 to 16x16): a GTIN with its expiry, or a text
// of no GS1 form, which the run must still find to report it as not compatible.
TEST(ClassifierWeights, AcceptSmallSymbols)
{
    const std::vector<std::string> texts { "\x1d"
                                           "0104012345678901"
                                           "17261231",
        "HELLO WORLD 12345" };
    for (const std::string& text : texts) {
        for (const double degrees : { 0.0, 40.0 }) {
            SCOPED_TRACE(testing::Message() << text.size() << " bytes, " << degrees << " degrees");
            const Symbol symbol = renderSymbol(text, 6, text.front() == '\x1d');
            cv::Mat scan = blankScan(500, 500);
            const cv::Point2d centre(250, 250);
            placeSymbol(scan, symbol, centre, degrees);
            DMDetector detector;
            (void)detector.detect(scan);
            ASSERT_EQ(detector.squares().size(), 1u);
            ASSERT_EQ(detector.CNN_contours().size(), 1u);
            EXPECT_TRUE(holds(detector.CNN_contours()[0], centre));
        }
    }
}

TEST(ClassifierWeights, RejectOtherPrintOfASheet)
{
    struct Case {
        const char* what;
        cv::Mat picture;
        double degrees;
    };
    const std::vector<Case> cases {
        { "QR code", zintOther("58", "https://example.invalid/indicator/4711", 3), 0 },
        { "QR code, turned", zintOther("58", "LOT L240107 EXP 2026-12-31", 4), 33 },
        { "Code 128", zintOther("20", "L240107-0815", 2), 0 },
        { "EAN-13, turned", zintOther("13", "401234567890", 2.5), 90 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.picture.empty());
        cv::Mat scan = blankScan(800, 900);
        placeSymbol(scan, { c.picture, 0 }, { 450, 400 }, c.degrees);
        cv::putText(scan, "STEAM 134 C  LOT L240107", { 60, 760 }, cv::FONT_HERSHEY_SIMPLEX, 1.4,
            cv::Scalar(40, 40, 40), 3, cv::LINE_AA);
        DMDetector detector;
        EXPECT_TRUE(detector.detect(scan).empty());
        EXPECT_TRUE(detector.CNN_contours().empty()) << detector.squares().size() << " candidates";
    }
}
