// Codes the detection locates but nobody reads: told with their place, and only those.
#include "Pexandro/SymbolLib/symbol_net/Unread.h"
#include "Pexandro/SymbolLib/symbol_net/SecondLook.h"

#include "SymbolFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace Pexandro::symbol_net;
using namespace symbolfixtures;

namespace {

const std::string kGood = "\x1d"
                          "0104012345678901"
                          "10L240107"
                          "\x1d"
                          "17261231";

// The symbol with every other module of its data region (inside the finder and the timing
// borders) turned to random colours: it still looks like a Data Matrix code, and too many
// codewords are wrong for any reader to mend.
Symbol scrambled(const std::string& text, int module, std::uint64_t seed)
{
    Symbol s = renderSymbol(text, module, module, "s", true);
    const int side = (s.image.cols - 2 * s.margin) / module;
    cv::RNG rng(seed);
    for (int r = 1; r + 1 < side; ++r)
        for (int c = 1; c + 1 < side; ++c)
            if ((r + c) % 2 == 0) {
                const cv::Rect cell(s.margin + c * module, s.margin + r * module, module, module);
                const int ink = rng.uniform(0, 2) ? 0 : 255;
                s.image(cell).setTo(cv::Scalar(ink, ink, ink));
            }
    return s;
}

struct Pass {
    std::vector<Json> records; // the pass's, then the second look's
    std::vector<UnreadCode> unread;
};

Pass readAll(DMDetector& detector, const cv::Mat& scan)
{
    Pass p;
    p.records = detector.detect(scan);
    SecondLookOptions look;
    look.budget = std::chrono::milliseconds(60000); // what it reads, not how fast
    for (Json& r : secondLook(detector, look).records)
        p.records.push_back(std::move(r));
    p.unread = unreadCodes(detector, p.records);
    return p;
}

} // namespace

// A damaged code among good ones: the good ones are read and the damaged one is told, at
// its place, at any angle; with nothing damaged nothing is told, whatever else the scan
// holds.
TEST(UnreadCodes, TheDamagedCodeAmongGoodOnesIsToldAtItsPlace)
{
    struct Case {
        const char* name;
        double degrees;
        bool damaged;
    };
    const std::vector<Case> cases { { "square to the scan", 0, true }, { "turned", 33, true },
        { "a quarter turn", 90, true }, { "nothing damaged", 20, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat scan = blankScan(600, 900);
        placeSymbol(scan, renderSymbol(kGood, 6, true), { 170, 170 }, c.degrees);
        placeSymbol(scan, renderSymbol(kGood, 5, true), { 720, 430 }, -c.degrees);
        const cv::Point2d damagedAt(450, 300);
        if (c.damaged)
            placeSymbol(scan, scrambled(kGood, 6, 11), damagedAt, c.degrees);
        // Print that is no code: a filled square, a frame and a line of text.
        cv::rectangle(scan, cv::Rect(60, 420, 110, 110), cv::Scalar(40, 40, 40), cv::FILLED);
        cv::rectangle(scan, cv::Rect(230, 430, 100, 100), cv::Scalar(60, 50, 50), 5);
        cv::putText(scan, "STEAM 134 C", { 500, 560 }, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(40, 40, 40), 3);

        DMDetector detector;
        const Pass p = readAll(detector, scan);
        EXPECT_EQ(p.records.size(), 2u);
        ASSERT_EQ(p.unread.size(), c.damaged ? 1u : 0u);
        if (!c.damaged)
            continue;
        EXPECT_NEAR(p.unread[0].centre.x, damagedAt.x, 6);
        EXPECT_NEAR(p.unread[0].centre.y, damagedAt.y, 6);
        const std::vector<cv::Point> box(p.unread[0].corners.begin(), p.unread[0].corners.end());
        EXPECT_GE(cv::pointPolygonTest(box, damagedAt, false), 0);
    }
}

// An accepted candidate is told only while no record lies on it: a code that a later look
// read there (its finder corner in the box) is no longer unread, one elsewhere changes
// nothing; records without a place are passed over.
TEST(UnreadCodes, ARecordOnTheBoxMeansTheCodeWasRead)
{
    cv::Mat scan = blankScan(500, 600);
    placeSymbol(scan, scrambled(kGood, 6, 11), { 300, 250 }, 0);
    DMDetector detector;
    const std::vector<Json> pass = detector.detect(scan);
    ASSERT_TRUE(pass.empty());
    const std::vector<UnreadCode> alone = unreadCodes(detector, pass);
    ASSERT_EQ(alone.size(), 1u);
    const Candidate& box = alone[0].corners;

    const auto recordAt = [](Json origin) {
        return Json { { "data", Json::object() }, { "origin", std::move(origin) }, { "angle", 0.0 } };
    };
    struct Case {
        const char* name;
        Json record;
        std::size_t unread;
    };
    const std::vector<Case> cases {
        { "finder corner at the box's corner", recordAt({ box[0].x, box[0].y }), 0 },
        { "finder corner inside, half a pixel", recordAt({ alone[0].centre.x + 0.5, alone[0].centre.y }), 0 },
        { "a code elsewhere", recordAt({ 20, 20 }), 1 },
        { "no origin", Json { { "data", Json::object() } }, 1 },
        { "an origin that is no point", recordAt("here"), 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unreadCodes(detector, std::vector<Json> { c.record }).size(), c.unread);
    }

    // A classifier that takes nothing for a code tells nothing.
    DMDetector rejecting(weightsFixture("reject"));
    (void)rejecting.detect(scan);
    EXPECT_TRUE(unreadCodes(rejecting, {}).empty());
}
