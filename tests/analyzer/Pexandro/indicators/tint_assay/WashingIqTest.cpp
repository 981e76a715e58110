/*
 * Checks washing_iq on small painted zones, first against a Python reference and then against
 * values worked out in C++. For the reference run the zones go into one workspace, the case list
 * is written next to them as JSON, and the script answers with one entry per case in the same
 * order. The other tests fix the rule for the limit, the extent of the rectangle and the settings
 * that have to be refused.
 */
#include "Fixtures.h"
#include "PyOracle.h"
#include "TintReference.h"

#include "Pexandro/indicators/tint_assay/tint_assay.h"

#include <gtest/gtest.h>

using namespace Pexandro::tint_assay;
using Pexandro::pyjson::dumps;

namespace {

// In 8-bit HLS: hue 150, lightness 120, saturation 170.
const cv::Scalar kMagenta(200, 40, 200);

// The two triples are the lower and upper bounds for hue, lightness and saturation. kMagenta at
// (150, 120, 170) lies well inside them, so the painted shapes still count when noise is added.
Json washerParams(double lims)
{
    return Json { { "hls_magenta_lims", { { 140, 60, 100 }, { 160, 200, 255 } } }, { "lims", lims } };
}

cv::Mat blankZone()
{
    return cv::Mat(60, 80, CV_8UC3, cv::Scalar(235, 235, 235));
}

// The first circle spans columns 10 to 20 and rows 15 to 25, the second columns 54 to 66 and rows
// 36 to 48, before noise is added.
cv::Mat twoBlobs()
{
    cv::Mat z = blankZone();
    cv::circle(z, cv::Point(15, 20), 5, kMagenta, -1);
    cv::circle(z, cv::Point(60, 42), 6, kMagenta, -1);
    fixtures::addNoise(z, 4, 6);
    return z;
}

cv::Mat ring()
{
    cv::Mat z = blankZone();
    cv::circle(z, cv::Point(40, 30), 15, kMagenta, 3);
    return z;
}

// A missing rectangle becomes an empty array, so both outcomes can be compared with the reference
// as plain JSON.
Json rectJson(const std::optional<cv::Rect>& r)
{
    return r ? Json::array({ r->x, r->y, r->width, r->height }) : Json::array();
}

} // namespace

TEST(WashingIq, MatchesReference)
{
    Json fractional = washerParams(20);
    // Bounds with fractions show whether both sides turn them into pixel limits in the same way;
    // the reference decides how.
    fractional["hls_magenta_lims"] = { { 140.9, 60.2, 100.5 }, { 160.7, 200.9, 255 } };
    // The zone has 60 x 80 = 4800 pixels, so a limit of 10000 can never be exceeded. The blank
    // zone is tried on both sides of its count of 0.
    const std::vector<std::pair<std::string, Json>> params = {
        { "a", washerParams(0) },
        { "a", washerParams(10000) },
        { "a", fractional },
        { "b", washerParams(50.5) },
        { "c", washerParams(-1) },
        { "c", washerParams(0) },
    };
    oracle::Workspace ws;
    ws.put("a.png", twoBlobs());
    ws.put("b.png", ring());
    ws.put("c.png", blankZone());
    Json jcases = Json::array();
    for (const auto& [image, p] : params)
        jcases.push_back({ { "img", image + ".png" }, { "p", p } });
    testsupport::writeFile(ws.path() / "cases.json", dumps(jcases));
    const Json ref = ws.run(R"PY(
res = []
for c in json.load(open(D + "/cases.json")):
    result, rect, e = washing_iq(img(c["img"]), c["p"])
    res.append({"result": result, "rect": rect, "text": json.dumps(e)})
out(res)
)PY",
        oracle::kTintPrelude);

    for (std::size_t k = 0; k < params.size(); ++k) {
        SCOPED_TRACE(k);
        const auto reading = washing_iq(ws.get(params[k].first + ".png"), params[k].second);
        EXPECT_EQ(reading.result, ref[k]["result"].get<std::string>());
        EXPECT_EQ(rectJson(reading.boundRect), ref[k]["rect"]);
        // Comparing the dumped text also holds key order and number format to the reference, which
        // comparing parsed values would not.
        EXPECT_EQ(dumps(reading.exportDict), ref[k]["text"].get<std::string>());
    }
}

TEST(WashingIq, LimitRectangleAndExport)
{
    const cv::Mat zone = twoBlobs();
    const cv::Mat before = zone.clone();
    // The first run only supplies the ink count, so the limits below follow from the image and no
    // pixel count is written into the test.
    const auto probe = washing_iq(zone, washerParams(0));
    const int count = probe.exportDict["INK_COUNT:"].get<int>();
    ASSERT_GT(count, 0);
    EXPECT_EQ(probe.exportDict.size(), 1u);
    EXPECT_TRUE(probe.exportDict["INK_COUNT:"].is_number_integer());

    // The limit itself still passes: a count equal to lims is SAFE, and lowering lims by one makes
    // the same zone UNSAFE.
    const auto atLimit = washing_iq(zone, washerParams(count));
    EXPECT_EQ(atLimit.result, "SAFE");
    EXPECT_FALSE(atLimit.boundRect); // a safe reading has no rectangle, magenta or not
    const auto above = washing_iq(zone, washerParams(count - 1));
    EXPECT_EQ(above.result, "UNSAFE");
    ASSERT_TRUE(above.boundRect);
    // One rectangle around both blobs.
    EXPECT_TRUE(above.boundRect->contains(cv::Point(10, 15)));
    // cv::Rect::contains leaves out the right and bottom edges, so the rectangle must reach at
    // least to column 67 and row 49 here.
    EXPECT_TRUE(above.boundRect->contains(cv::Point(66, 48)));
    EXPECT_TRUE(oracle::sameMask(zone, before));

    // A ring gives the rectangle of its outer edge.
    const auto ringReading = washing_iq(ring(), washerParams(0));
    ASSERT_TRUE(ringReading.boundRect);
    // The same ring is drawn on an empty mask, and the box around its nonzero pixels is the
    // expected rectangle, line thickness included.
    cv::Mat drawn = cv::Mat::zeros(60, 80, CV_8U);
    cv::circle(drawn, cv::Point(40, 30), 15, cv::Scalar(255), 3);
    std::vector<cv::Point> inked;
    cv::findNonZero(drawn, inked);
    EXPECT_EQ(*ringReading.boundRect, cv::boundingRect(inked));

    // Unsafe without any magenta (a negative limit): no rectangle.
    const auto none = washing_iq(blankZone(), washerParams(-1));
    EXPECT_EQ(none.result, "UNSAFE");
    EXPECT_FALSE(none.boundRect);
    EXPECT_EQ(dumps(none.exportDict), "{\"INK_COUNT:\": 0}");
}

TEST(WashingIq, RefusesBadSettings)
{
    const cv::Mat zone = twoBlobs();
    // Each entry changes otherwise valid settings in one place. A null stands for removing the
    // key, as the loop below carries out.
    const std::vector<std::pair<std::string, Json>> bad = {
        { "below 0", { { "hls_magenta_lims", { { -1, 60, 100 }, { 160, 200, 255 } } } } },
        { "above 255", { { "hls_magenta_lims", { { 140, 60, 100 }, { 160, 256, 255 } } } } },
        { "one triple", { { "hls_magenta_lims", { { 140, 60, 100 } } } } },
        { "short triple", { { "hls_magenta_lims", { { 140, 60 }, { 160, 200 } } } } },
        { "limits missing", { { "hls_magenta_lims", nullptr } } },
        { "count missing", { { "lims", nullptr } } },
        { "count text", { { "lims", "5" } } },
    };
    for (const auto& [name, change] : bad) {
        Json p = washerParams(5);
        for (const auto& [k, v] : change.items()) {
            if (v.is_null())
                p.erase(k);
            else
                p[k] = v;
        }
        EXPECT_THROW((void)washing_iq(zone, p), SettingsError) << name;
    }
    EXPECT_THROW((void)washing_iq(cv::Mat(), washerParams(5)), std::invalid_argument);
}
