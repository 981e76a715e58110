/*
 * Exercises moving_front on painted zones in which blue hangs from the top and black ink dots the
 * paper beneath. The expected values come either from a Python reference run through
 * oracle::Workspace or from arithmetic on the painted column heights. In the reference tests,
 * zones and settings must be written to the workspace before ws.run, because the script loads them
 * from there. The remaining tests cover zones without a usable front, band bounds outside the
 * zone, and settings that must raise an error.
 */
#include "Fixtures.h"
#include "PyOracle.h"
#include "TintReference.h"

#include "Pexandro/indicators/tint_assay/tint_assay.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using namespace Pexandro::tint_assay;
using Pexandro::pyjson::dumps;

namespace {

// Channels are in OpenCV's BGR order. As RGB this is 20, 60, 200: hue about 227, saturation 90%
// and value 78%, inside the blue limits of frontParams. Its HSL lightness of about 43% lies above
// the black limit of 30, so blue never counts as ink.
const cv::Vec3b kBlue(200, 60, 20);
const cv::Vec3b kBlack(20, 20, 20);
const cv::Scalar kWhite(235, 235, 235);

// Blue hanging from the top of each column down to its height, black ink
// sprinkled over the paper below it (every `inkEvery`-th pixel of a pattern).
cv::Mat frontZone(int rows, const std::function<int(int)>& height, int cols, int inkEvery)
{
    cv::Mat z(rows, cols, CV_8UC3, kWhite);
    for (int x = 0; x < cols; ++x)
        for (int y = 0; y < rows; ++y) {
            // height(x) is the number of blue rows, so it is also the first paper row of the
            // column. Zero leaves the column without blue, and a value of rows or more fills it.
            if (y < height(x))
                z.at<cv::Vec3b>(y, x) = kBlue;
            else if (inkEvery > 0 && (x * 7 + y * 13) % inkEvery == 0)
                z.at<cv::Vec3b>(y, x) = kBlack;
        }
    return z;
}

// Heights rising from 10 at the left edge to 100 at the right edge.
int rising(int x)
{
    // The integer division makes steps: column 26 gives 10 + 19 = 29 and column 27 gives 10 + 20 =
    // 30. The 119 ties this to zones 120 columns wide.
    return 10 + 90 * x / 119;
}

Json frontParams(int pad, double limPx)
{
    // Each colour limit is a lower and an upper triple, with hue in degrees and the other two in
    // percent.
    return Json { { "padding", pad }, { "lim_hsv_blue", { { 200, 60, 50 }, { 250, 100, 100 } } },
        { "lim_hsl_black", { { 0, 0, 0 }, { 360, 100, 30 } } }, { "lim_px", limPx } };
}

struct FrontCase {
    std::string name;
    cv::Mat zone;
    Json params;
};

std::vector<FrontCase> frontCases()
{
    // The noise shifts each channel by -10 to 10, and the fixed seed makes it the same on every
    // run.
    cv::Mat noisy = frontZone(130, rising, 120, 7);
    fixtures::addNoise(noisy, 10, 5);
    Json fractional = frontParams(4, 25);
    fractional["lim_hsv_blue"] = { { 201.5, 55.5, 45.3 }, { 249.9, 100, 100 } };
    fractional["lim_hsl_black"] = { { 0, 0, 0.5 }, { 359.5, 99.5, 33.3 } };
    auto twins = [](int x) { return x < 40 ? 5 + x : (x < 60 ? 0 : 5 + (x - 60)); };
    // The twins zone has columns 0-39 and 60-99 both rising from 5 to 44, split by 20 columns
    // without blue, so the choice between equal regions must match the reference. In the last case
    // the padding of 25 exceeds even the tallest blue column, 2 + 79 / 4 = 21 rows.
    return {
        { "rising", frontZone(130, rising, 120, 11), frontParams(5, 10) },
        { "rising, wide band", frontZone(130, rising, 120, 11), frontParams(12, 10.5) },
        { "rising, too little ink", frontZone(130, rising, 120, 11), frontParams(5, 500) },
        { "two equal blue regions", frontZone(60, twins, 100, 9), frontParams(3, 4) },
        { "noisy, fractional limits", noisy, fractional },
        { "front near the top",
            frontZone(
                40, [](int x) { return 2 + x / 4; }, 80, 6),
            frontParams(25, 1) },
    };
}

// The tallest column lies within the padding of the left edge, so the band's
// end bound, window end minus padding, is negative.
cv::Mat leftPeakZone()
{
    // Column 0 is 30 high, columns 1 to 5 climb from 36 to 60, and column 6 drops to 50, from
    // where the heights fall to 5 at column 99. With a padding of 10 the end bound is 5 - 10 = -5.
    return frontZone(
        80, [](int x) { return x == 0 ? 30 : (x <= 5 ? 30 + 6 * x : 50 - 45 * (x - 6) / 93); }, 100, 5);
}

} // namespace

TEST(MovingFront, MatchesReference)
{
    const auto cases = frontCases();
    oracle::Workspace ws;
    Json jcases = Json::array();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        ws.put("z" + std::to_string(k) + ".png", cases[k].zone);
        jcases.push_back(cases[k].params);
    }
    testsupport::writeFile(ws.path() / "cases.json", dumps(jcases));
    const Json ref = ws.run(R"PY(
res = []
for k, p in enumerate(json.load(open(D + "/cases.json"))):
    r = moving_front(img("z%d.png" % k), p)
    res.append(None if r is None else {"result": r[0], "text": json.dumps(r[1])})
out(res)
)PY",
        oracle::kTintPrelude);

    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        // The zone is read back from the PNG, so both implementations start from the same stored
        // pixels.
        const cv::Mat zone = ws.get("z" + std::to_string(k) + ".png");
        const auto reading = moving_front(zone, cases[k].params);
        ASSERT_FALSE(ref[k].is_null());
        ASSERT_TRUE(reading.ok()) << reading.failure().reason;
        EXPECT_EQ(reading->result, ref[k]["result"].get<std::string>());
        // Comparing serialized text also pins the key order and the number formatting, which
        // comparing values would not.
        EXPECT_EQ(dumps(reading->exportDict), ref[k]["text"].get<std::string>());
    }
}

TEST(MovingFront, WindowFrontAndLimit)
{
    const cv::Mat zone = frontZone(130, rising, 120, 11);
    // A plain cv::Mat copy shares its pixels, so only a clone can reveal a change to the zone.
    const cv::Mat before = zone.clone();
    const auto reading = moving_front(zone, frontParams(5, 10));
    ASSERT_TRUE(reading.ok());
    const Json& e = reading->exportDict;
    // First column at least 20 above the lowest (10 + 20), first column of the tallest.
    EXPECT_EQ(dumps(e["WINDOW"]), "[27, 119]");
    std::vector<std::string> keys;
    for (const auto& [key, v] : e.items()) {
        keys.push_back(key);
        EXPECT_TRUE(v.is_array() || v.is_number_integer()) << key;
    }
    // This order is not alphabetical, so the export has to keep its keys as they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string> { "INK_COUNT:", "WINDOW", "MID", "MAX_COUNT" }));

    // The front row: the mean row of the paper below the blue inside the window.
    long long weighted = 0, total = 0;
    // The window end is exclusive: column 119, the tallest, adds nothing to the mean.
    for (int x = 27; x < 119; ++x)
        for (int y = rising(x); y < 130; ++y) {
            weighted += y;
            ++total;
        }
    // Integer division drops the fraction, as MID is a whole row number.
    const long long mid = weighted / total;
    EXPECT_EQ(e["MID"], mid);
    long long atMid = 0;
    // Counts the window columns whose blue has already ended at row mid, those where that row is
    // paper.
    for (int x = 27; x < 119; ++x)
        atMid += rising(x) <= mid ? 1 : 0;
    EXPECT_EQ(e["MAX_COUNT"], atMid);

    // The ink count must exceed the limit.
    const int count = e["INK_COUNT:"].get<int>();
    // A positive count keeps count - 1 from becoming a negative limit below.
    ASSERT_GT(count, 0);
    EXPECT_EQ(moving_front(zone, frontParams(5, count))->result, "UNSAFE");
    EXPECT_EQ(moving_front(zone, frontParams(5, count - 1))->result, "SAFE");
    EXPECT_TRUE(oracle::sameMask(zone, before)); // the zone is left as it was
}

// Band bounds below 0 are clipped to the zone; taken as they are, the array
// library would count them from the far edge and read ink in the wrong columns.
TEST(MovingFront, NegativeBandBoundsAreClipped)
{
    oracle::Workspace ws;
    ws.put("z.png", leftPeakZone());
    testsupport::writeFile(ws.path() / "p.json", dumps(frontParams(10, 10)));
    // The script runs the reference twice, first without clipping and then with it, so ref[0] and
    // ref[1] differ only in that choice.
    const Json ref = ws.run(R"PY(
z, p = img("z.png"), json.load(open(D + "/p.json"))
out([moving_front(z, p, clip=False)[0], moving_front(z, p)[0]])
)PY",
        oracle::kTintPrelude);
    EXPECT_EQ(ref[0], "SAFE"); // what wrapping would report

    const auto reading = moving_front(ws.get("z.png"), frontParams(10, 10));
    ASSERT_TRUE(reading.ok());
    // The lowest column is 5 high, so the window starts at the first one of at least 25, column 0
    // with 30, and ends at the tallest, column 5.
    EXPECT_EQ(dumps(reading->exportDict["WINDOW"]), "[0, 5]");
    // Clipping moves the negative end bound to 0, which leaves the band no columns to count ink
    // in.
    EXPECT_EQ(reading->exportDict["INK_COUNT:"], 0);
    EXPECT_EQ(reading->result, "UNSAFE");
    EXPECT_EQ(ref[1], "UNSAFE");
}

TEST(MovingFront, NoFrontIsAReadingFailure)
{
    // By the window rule, the falling front has its tallest column at 0, which is also the first
    // one 20 above the lowest, leaving no columns between. In the all-blue zone every height is
    // 40, so no column stands 20 above the lowest.
    const std::vector<std::pair<std::string, cv::Mat>> zones = {
        { "no blue",
            frontZone(
                60, [](int) { return 0; }, 80, 5) },
        { "blue falling to the right",
            frontZone(
                130, [](int x) { return 100 - 90 * x / 119; }, 120, 5) },
        { "blue everywhere",
            frontZone(
                40, [](int) { return 40; }, 60, 0) },
    };
    oracle::Workspace ws;
    for (std::size_t k = 0; k < zones.size(); ++k)
        ws.put("z" + std::to_string(k) + ".png", zones[k].second);
    testsupport::writeFile(ws.path() / "p.json", dumps(frontParams(5, 10)));
    // range(3) in the script has to match the number of zones above.
    const Json ref = ws.run(R"PY(
p = json.load(open(D + "/p.json"))
out([moving_front(img("z%d.png" % k), p) is None for k in range(3)])
)PY",
        oracle::kTintPrelude);
    for (std::size_t k = 0; k < zones.size(); ++k) {
        const auto reading = moving_front(zones[k].second, frontParams(5, 10));
        EXPECT_FALSE(reading.ok()) << zones[k].first;
        if (!reading.ok()) {
            EXPECT_FALSE(reading.failure().reason.empty());
        }
        EXPECT_TRUE(ref[k].get<bool>()) << zones[k].first;
    }
}

TEST(MovingFront, RefusesBadSettings)
{
    const cv::Mat zone = frontZone(130, rising, 120, 11);
    // Each entry lists only what changes from valid settings, so one fault at a time is tested.
    // INT_MAX / 4 is 536870911: each padded side still fits an int, but their product needs 64
    // bits.
    const std::vector<std::pair<std::string, Json>> bad = {
        { "padding 0", { { "padding", 0 } } },
        { "padding negative", { { "padding", -2 } } },
        { "padding not whole", { { "padding", 2.5 } } },
        { "padding text", { { "padding", "3" } } },
        { "padding missing", { { "padding", nullptr } } },
        // The 120 x 130 zone padded by 8129 on each side is 268402664 pixels, by 8130
        // 268468200: one step beyond the pixel bound.
        { "padding 8130, just beyond the pixel bound", { { "padding", 8130 } } },
        { "padding INT_MAX / 4", { { "padding", INT_MAX / 4 } } },
        { "blue missing", { { "lim_hsv_blue", nullptr } } },
        { "blue three entries", { { "lim_hsv_blue", { { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 } } } } },
        { "black pair of pairs", { { "lim_hsl_black", { { 0, 0 }, { 360, 100 } } } } },
        { "black not numbers", { { "lim_hsl_black", { { 0, 0, "0" }, { 360, 100, 30 } } } } },
        { "limit missing", { { "lim_px", nullptr } } },
        { "limit text", { { "lim_px", "10" } } },
    };
    for (const auto& [name, change] : bad) {
        Json p = frontParams(5, 10);
        for (const auto& [k, v] : change.items()) {
            // Null in a change means that the key is removed, so this table cannot express a
            // setting that is present but null.
            if (v.is_null())
                p.erase(k);
            else
                p[k] = v;
        }
        EXPECT_THROW((void)moving_front(zone, p), SettingsError) << name;
    }
    // An array in place of the settings object counts as a settings error, while a single-channel
    // zone is reported as an invalid argument.
    EXPECT_THROW((void)moving_front(zone, Json::array()), SettingsError);
    EXPECT_THROW((void)moving_front(cv::Mat(20, 20, CV_8UC1), frontParams(5, 10)), std::invalid_argument);
}
