// Reading GS1 symbols made by outside encoders, and the time one unreadable crop costs.
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include "SymbolFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <stdexcept>

using namespace Pexandro::symbol_net;
using namespace symbolfixtures;
using std::chrono::milliseconds;

namespace {

const std::string GS = "\x1d";

// A fallback that has nothing and counts how often it was asked.
class CountingReader : public BarcodeReader {
public:
    explicit CountingReader(int* calls)
        : m_calls(calls)
    {
    }
    std::optional<std::vector<FallbackResult>> decode_buffer(const cv::Mat&) override
    {
        ++*m_calls;
        return std::vector<FallbackResult> {};
    }

private:
    int* m_calls;
};

Readers countingFallback(int* calls, Readers readers = {})
{
    readers.fallback = [calls] { return std::make_unique<CountingReader>(calls); };
    return readers;
}

// A symbol drawn by zint in GS1 mode from its bracketed element string, with quiet zones.
cv::Mat zintSymbol(const std::string& elements, int scale)
{
    testsupport::TempDir dir;
    const std::string png = (dir / "zint.png").string();
    const auto r = testsupport::run(
        { "zint", "-b", "71", "--gs1", "--quietzones", "--scale=" + std::to_string(scale), "-d", elements, "-o", png });
    if (r.exitCode != 0)
        throw std::runtime_error("zint failed: " + r.err + r.out);
    cv::Mat image = cv::imread(png, cv::IMREAD_COLOR);
    if (image.empty())
        throw std::runtime_error("zint wrote no image");
    return image;
}

// A symbol drawn by dmtxwrite in GS1 mode: every byte 29 of `text` is written as FNC1.
cv::Mat dmtxwriteSymbol(const std::string& text, int module, const std::string& size = "s")
{
    testsupport::TempDir dir;
    const std::string png = (dir / "dmtx.png").string();
    const auto r = testsupport::run({ "dmtxwrite", "-G", "29", "-d", std::to_string(module), "-m",
                                        std::to_string(2 * module), "-s", size, "-o", png },
        text);
    if (r.exitCode != 0)
        throw std::runtime_error("dmtxwrite failed: " + r.err);
    cv::Mat image = cv::imread(png, cv::IMREAD_COLOR);
    if (image.empty())
        throw std::runtime_error("dmtxwrite wrote no image");
    return image;
}

Json fields(std::initializer_list<std::pair<const char*, std::pair<const char*, const char*>>> entries)
{
    Json j = Json::object();
    for (const auto& [key, value] : entries)
        j[key] = { value.first, value.second };
    return j;
}

// Bright, blurred blobs of random modules: libdmtx follows edges all over it and, left
// alone, searches a 300 px crop for seconds.
cv::Mat edgyNoise(int side)
{
    cv::RNG rng(20240611);
    cv::Mat cells(side / 6, side / 6, CV_8UC1);
    rng.fill(cells, cv::RNG::UNIFORM, 0, 2);
    cells *= 255;
    cv::Mat grey;
    cv::resize(cells, grey, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 2);
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    return colour;
}

// The reading thread's CPU time since `start`, in ms: what the readers' budgets count, so
// that a busy machine does not change it.
double cpuMsSince(std::chrono::nanoseconds start)
{
    return std::chrono::duration<double, std::milli>(threadCpuTime() - start).count();
}

} // namespace

// A lot of variable length followed by an expiry date and a serial: libdmtx must keep
// the FNC1 after the lot, and both readers must give the same fields.
TEST(Gs1Reading, BothReadersGiveTheExactFieldsOfOutsideSymbols)
{
    const Json lotDateSerial
        = fields({ { "GTIN_01", { "01", "04012345678901" } }, { "BATCH/LOT_10", { "10", "LOT12" } },
            { "USE BY OR EXPIRY_17", { "17", "251231" } }, { "SERIAL_21", { "21", "SER" } } });
    const Json punctuated = fields({ { "GTIN_01", { "01", "08412345678905" } }, { "BATCH/LOT_10", { "10", "L-24/7" } },
        { "USE BY OR EXPIRY_17", { "17", "270228" } }, { "SERIAL_21", { "21", "S0042" } } });
    struct Case {
        const char* name;
        cv::Mat symbol;
        Json expected;
    };
    const std::vector<Case> cases = {
        { "zint", zintSymbol("[01]04012345678901[10]LOT12[17]251231[21]SER", 3), lotDateSerial },
        { "zint, lot with punctuation", zintSymbol("[01]08412345678905[10]L-24/7[17]270228[21]S0042", 3), punctuated },
        { "dmtxwrite", dmtxwriteSymbol(GS + "010401234567890110LOT12" + GS + "1725123121SER", 6), lotDateSerial },
        { "dmtxwrite, rectangle 16x36",
            dmtxwriteSymbol(GS + "010841234567890510L-24/7" + GS + "1727022821S0042", 6, "16x36"), punctuated },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Point ylim(0, c.symbol.rows);

        // libdmtx reads it; the fallback is not asked.
        const std::optional<DmtxRead> raw = readDmtx(c.symbol);
        ASSERT_TRUE(raw.has_value());
        EXPECT_NE(raw->text.find(GS + "17"), std::string::npos) << "the separator after the lot is lost";
        int calls = 0;
        DMDetector first(weightsFixture("accept"), countingFallback(&calls));
        ASSERT_TRUE(first._decode(c.symbol, ylim));
        EXPECT_EQ(calls, 0);
        const Json& byLibdmtx = first.dtmx_list().back()["data"];
        EXPECT_EQ(byLibdmtx, c.expected) << byLibdmtx.dump();

        // zxing-cpp alone, as for a crop libdmtx cannot read.
        Readers none;
        none.primary = [](const cv::Mat&) { return std::optional<DmtxRead>(); };
        DMDetector fallback(weightsFixture("accept"), none);
        ASSERT_TRUE(fallback._decode(c.symbol, ylim));
        const Json& byZXing = fallback.dtmx_list().back()["data"];
        EXPECT_EQ(byZXing, c.expected) << byZXing.dump();
    }
}

// The same symbols on a scan, found and read by the whole pass.
TEST(Gs1Reading, DetectionPassKeepsEveryField)
{
    const cv::Mat symbol = dmtxwriteSymbol(GS + "010401234567890110LOT12" + GS + "1725123121SER", 5);
    cv::Mat scan = blankScan(500, 600);
    placeSymbol(scan, Symbol { symbol, 10 }, { 300, 250 }, 33);
    DMDetector detector(weightsFixture("accept"));
    const std::vector<Json>& found = detector.detect(scan);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["data"]["BATCH/LOT_10"], Json::array({ "10", "LOT12" }));
    EXPECT_EQ(found[0]["data"]["USE BY OR EXPIRY_17"], Json::array({ "17", "251231" }));
    EXPECT_EQ(found[0]["data"]["SERIAL_21"], Json::array({ "21", "SER" }));
}

// A crop that keeps libdmtx searching stops at the budget, and then goes to the
// fallback like any crop libdmtx did not read.
TEST(DecodeBudget, AnUnreadableCropCostsAboutTheBudget)
{
    const cv::Mat crop = edgyNoise(300);

    // The crop really is slow: a longer budget is used up to its end.
    auto start = threadCpuTime();
    EXPECT_FALSE(readDmtx(crop, milliseconds(600)).has_value());
    EXPECT_GE(cpuMsSince(start), 550.0);

    start = threadCpuTime();
    EXPECT_FALSE(readDmtx(crop, milliseconds(150)).has_value());
    EXPECT_LT(cpuMsSince(start), 150.0 + 1000.0);

    // First try, smoothed and enlarged second try, fallback: two budgets and the filters.
    int calls = 0;
    DMDetector detector(weightsFixture("accept"), countingFallback(&calls), milliseconds(150));
    start = threadCpuTime();
    EXPECT_FALSE(detector._decode(crop, { 0, crop.rows }));
    const double spent = cpuMsSince(start);
    EXPECT_LT(spent, 2 * 150.0 + 1500.0);
    EXPECT_FALSE(detector.bilat_filter().empty()) << "the second try did not run";
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(detector.dtmx_list().empty());
}

// A readable symbol is read well within the budget: the budget does not cost codes.
TEST(DecodeBudget, ReadableSymbolsAreReadWithinTheBudget)
{
    const cv::Mat symbol = zintSymbol("[01]04012345678901[10]LOT12[17]251231[21]SER", 4);
    cv::Mat padded;
    cv::copyMakeBorder(symbol, padded, 40, 40, 40, 40, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    cv::Mat turned;
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(padded.cols / 2.0F, padded.rows / 2.0F), 27, 1.0);
    cv::warpAffine(padded, turned, m, padded.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    for (const cv::Mat& image : { symbol, turned }) {
        const std::optional<DmtxRead> read = readDmtx(image, milliseconds(150));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->text, GS + "010401234567890110LOT12" + GS + "1725123121SER");
    }
}
