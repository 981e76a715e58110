// The second look after the detection pass: codes the pass cannot read, one per way it
// loses them, found with the right text, origin and angle; nothing where there is no
// code; nothing changed where the pass read.
#include "Pexandro/SymbolLib/symbol_net/SecondLook.h"

#include "SymbolFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <numbers>

using namespace Pexandro::symbol_net;
using namespace symbolfixtures;

namespace {

// A variable-length lot followed by the expiry: the lot must end at its separator.
const std::string kLookText = "\x1d"
                              "0104012345678901"
                              "10L240107"
                              "\x1d"
                              "17261231";

Json expectedData()
{
    Json j = Json::object();
    j["GTIN_01"] = { "01", "04012345678901" };
    j["BATCH/LOT_10"] = { "10", "L240107" };
    j["USE BY OR EXPIRY_17"] = { "17", "261231" };
    return j;
}

// dmtxwrite's symbol of `text` (GS1 unless `gs1` is false) with modules of `module` px
// and a quiet zone of `margin` px; `size` as dmtxwrite's -s ("s" the smallest square).
Symbol dmtxwrite(
    int module, int margin, const std::string& size = "s", const std::string& text = kLookText, bool gs1 = true)
{
    return renderSymbol(text, module, margin, size, gs1);
}

// The symbol averaged down to half its size: modules of 2.5 px from dmtxwrite's 5.
Symbol halved(const Symbol& s)
{
    Symbol out { cv::Mat(), s.margin / 2 };
    cv::resize(s.image, out.image, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    return out;
}

struct Outcome {
    std::vector<Json> pass;
    SecondLookResult second;
};

Outcome readBoth(const cv::Mat& scan)
{
    DMDetector detector;
    Outcome o;
    o.pass = detector.detect(scan);
    o.second = secondLook(detector);
    return o;
}

void expectRead(const Json& record, const Placement& at)
{
    EXPECT_EQ(std::vector<std::string>({ "data", "origin", "angle" }),
        (std::vector<std::string> {
            record.begin().key(), std::next(record.begin()).key(), std::next(record.begin(), 2).key() }));
    EXPECT_EQ(record["data"], expectedData()) << record.dump();
    ASSERT_TRUE(record["origin"][0].is_number_integer()) << record.dump();
    EXPECT_NEAR(record["origin"][0].get<double>(), at.finder.x, 2.5) << record.dump();
    EXPECT_NEAR(record["origin"][1].get<double>(), at.finder.y, 2.5) << record.dump();
    EXPECT_NEAR(angleDiff(record["angle"].get<double>(), at.angle), 0.0, 0.04) << record.dump();
}

} // namespace

// Each way the pass loses a code, on its own: the pass reads nothing, the second look
// reads the code exactly once, where it lies.
TEST(SecondLook, ReadsWhatThePassLoses)
{
    struct Case {
        const char* what;
        BoxSource source; // where the second look finds it
        std::function<Placement(cv::Mat&)> draw;
    };
    const std::vector<Case> cases {
        { "modules of 2.5 px, which the threshold hollows out", BoxSource::Closed,
            [](cv::Mat& scan) {
                return placeSymbol(scan, halved(dmtxwrite(5, 10)), { 300, 250 }, 23);
            } },
        { "a dead printhead line across the code", BoxSource::Closed,
            [](cv::Mat& scan) {
                const Placement at = placeSymbol(scan, dmtxwrite(4, 8), { 300, 250 }, 0);
                // Three pixel rows of the card's shade through the middle, finder and all.
                cv::rectangle(scan, cv::Rect(150, 249, 300, 3), cv::Scalar(236, 240, 238), cv::FILLED);
                return at;
            } },
        { "a rectangular symbol, 16 x 36", BoxSource::Elongated,
            [](cv::Mat& scan) {
                return placeSymbol(scan, dmtxwrite(5, 5, "16x36"), { 300, 250 }, 62);
            } },
        { "a code at the top edge of the scan", BoxSource::PastEdge,
            [](cv::Mat& scan) {
                const Symbol s = dmtxwrite(4, 4);
                return placeSymbol(scan, s, { 300, s.image.rows / 2.0 + 2 }, 0);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat scan = blankScan(500, 600);
        const Placement at = c.draw(scan);
        const Outcome o = readBoth(scan);
        EXPECT_TRUE(o.pass.empty()) << "the pass reads it: no case for the second look";
        ASSERT_EQ(o.second.records.size(), 1u);
        expectRead(o.second.records[0], at);
        EXPECT_FALSE(o.second.outOfTime);
        EXPECT_EQ(o.second.added[static_cast<std::size_t>(c.source)], 1);
    }
}

// Print that is no GS1 code, and a Data Matrix code whose text is no GS1 element string
// although the parser would find fields in it: no record.
TEST(SecondLook, FindsNothingOnASheetWithoutGs1Codes)
{
    cv::Mat scan = blankScan(700, 900);
    // Rectangular, so that the pass never reads it and the second look does.
    placeSymbol(scan, dmtxwrite(5, 5, "16x36", "REF 10A-2201 0104012345678901", false), { 600, 520 }, 0);
    cv::rectangle(scan, cv::Rect(60, 60, 120, 120), cv::Scalar(40, 40, 40), cv::FILLED);
    cv::rectangle(scan, cv::Rect(260, 60, 130, 130), cv::Scalar(60, 50, 50), 6);
    cv::rectangle(scan, cv::Rect(480, 80, 260, 90), cv::Scalar(50, 50, 50), cv::FILLED);
    cv::putText(scan, "STEAM 134 C  LOT L240107", { 60, 320 }, cv::FONT_HERSHEY_SIMPLEX, 1.4, cv::Scalar(40, 40, 40), 3,
        cv::LINE_AA);
    cv::RNG rng(7);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c)
            if (rng.uniform(0, 2))
                cv::rectangle(scan, cv::Rect(100 + c * 6, 400 + r * 6, 6, 6), cv::Scalar(30, 30, 30), cv::FILLED);
    const Outcome o = readBoth(scan);
    EXPECT_TRUE(o.pass.empty());
    EXPECT_TRUE(o.second.records.empty());
    int looked = 0;
    for (const int n : o.second.looked)
        looked += n;
    EXPECT_GT(looked, 0) << "nothing was looked at: the test shows nothing";
}

// A code the pass reads keeps its record as the pass made it, and the second look neither
// reads it again (the frame of the strip it lies on is a box of its own) nor touches what
// the pass returned.
TEST(SecondLook, LeavesWhatThePassReadAsItWas)
{
    cv::Mat scan = blankScan(500, 900);
    cv::rectangle(scan, cv::Rect(60, 170, 440, 160), cv::Scalar(60, 50, 40), 4);
    const Placement read = placeSymbol(scan, dmtxwrite(6, 6), { 160, 250 }, 0);
    const Placement lost = placeSymbol(scan, dmtxwrite(5, 5, "16x36"), { 700, 250 }, 0);

    DMDetector alone;
    const std::vector<Json> before = alone.detect(scan);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_NEAR(before[0]["origin"][0].get<double>(), read.finder.x, 3);

    DMDetector detector;
    const std::vector<Json>& pass = detector.detect(scan);
    const std::vector<Json> copy = pass;
    const SecondLookResult second = secondLook(detector);
    EXPECT_EQ(pass, before);
    EXPECT_EQ(copy, before);
    EXPECT_EQ(detector.dtmx_list(), before);
    ASSERT_EQ(second.records.size(), 1u);
    expectRead(second.records[0], lost);

    // With no time at all it adds nothing and says so.
    DMDetector hurried;
    (void)hurried.detect(scan);
    SecondLookOptions none;
    none.budget = std::chrono::milliseconds(0);
    const SecondLookResult skipped = secondLook(hurried, none);
    EXPECT_TRUE(skipped.records.empty());
    EXPECT_TRUE(skipped.outOfTime);
    EXPECT_EQ(skipped.reads, 0);
}
