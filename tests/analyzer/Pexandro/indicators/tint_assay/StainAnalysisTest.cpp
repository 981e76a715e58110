#include "Fixtures.h"
#include "PyOracle.h"
#include "TintReference.h"

#include "Pexandro/ImageBounds.h"
#include "Pexandro/indicators/tint_assay/tint_assay.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Pexandro::tint_assay;
using Pexandro::pyjson::dumps;

namespace {

Json stainParams()
{
    return Json { { "mask_threshold", 0.5 }, { "ink_mask_iterations", 1 }, { "circle_ink", false },
        { "area_to_resize", 2000.0 }, { "homogeneity_sens", 2.0 }, { "homogeneity_th", 0.5 },
        { "force_homogeneity", false }, { "min_stain_area", 0.05 } };
}

cv::Mat evenInk()
{
    cv::Mat img(70, 90, CV_8UC3, fixtures::kPaper);
    cv::ellipse(img, cv::Point(45, 35), cv::Size(30, 22), 0, 0, 360, cv::Scalar(150, 60, 40), -1);
    fixtures::addNoise(img, 3, 1);
    return img;
}

// Blue ink holding a smaller red stain.
cv::Mat stainedInk()
{
    cv::Mat img(70, 90, CV_8UC3, fixtures::kPaper);
    cv::ellipse(img, cv::Point(45, 35), cv::Size(30, 22), 0, 0, 360, cv::Scalar(150, 60, 40), -1);
    cv::ellipse(img, cv::Point(55, 38), cv::Size(10, 8), 0, 0, 360, cv::Scalar(60, 60, 170), -1);
    fixtures::addNoise(img, 3, 2);
    return img;
}

// Dark ink with a stain brighter in blue and red.
cv::Mat brightStain()
{
    cv::Mat img(64, 80, CV_8UC3, fixtures::kPaper);
    cv::rectangle(img, cv::Rect(12, 10, 56, 44), cv::Scalar(70, 40, 40), -1);
    cv::circle(img, cv::Point(30, 30), 9, cv::Scalar(200, 40, 150), -1);
    fixtures::addNoise(img, 2, 3);
    return img;
}

// A stripe of another colour across the whole height of the ink: every row holds
// the same mix, so the row profiles are flat and carry no error.
cv::Mat stripedInk()
{
    cv::Mat img(70, 90, CV_8UC3, fixtures::kPaper);
    cv::rectangle(img, cv::Rect(20, 15, 50, 40), cv::Scalar(160, 40, 40), -1);
    cv::rectangle(img, cv::Rect(40, 15, 10, 40), cv::Scalar(40, 40, 160), -1);
    return img;
}

// An ink filling the picture whose blue changed in one half only: every row holds
// the same mix, so the row profiles are flat and carry no error.
cv::Mat twoBandInk()
{
    cv::Mat img(40, 100, CV_8UC3, cv::Scalar(40, 60, 60));
    img(cv::Rect(50, 0, 50, 40)).setTo(cv::Scalar(100, 60, 60));
    return img;
}

// A round ink spot with a stain, and a dark smear beside it.
cv::Mat roundInk()
{
    cv::Mat img(80, 110, CV_8UC3, fixtures::kPaper);
    cv::circle(img, cv::Point(40, 40), 26, cv::Scalar(150, 70, 40), -1);
    cv::circle(img, cv::Point(48, 44), 8, cv::Scalar(50, 70, 160), -1);
    cv::rectangle(img, cv::Rect(80, 10, 20, 60), cv::Scalar(60, 60, 60), -1);
    fixtures::addNoise(img, 3, 4);
    return img;
}

struct StainCase {
    std::string name;
    std::string image;
    Json params;
};

Json withChanges(Json params, const Json& changes)
{
    for (const auto& [k, v] : changes.items())
        params[k] = v;
    return params;
}

Json channelJson(const StainAnalysis::Channel& c)
{
    return Json { { "avg", { oracle::signalJson(c.averages.first), oracle::signalJson(c.averages.second) } },
        { "int", { oracle::signalJson(c.integrations[0]), oracle::signalJson(c.integrations[1]) } },
        { "err", { oracle::optionalJson(c.errors[0]), oracle::optionalJson(c.errors[1]) } },
        { "es", { oracle::signalJson(c.error_signals[0]), oracle::signalJson(c.error_signals[1]) } },
        { "max", oracle::optionalJson(c.max_error) } };
}

} // namespace

TEST(StainAnalysis, MatchesReference)
{
    oracle::Workspace ws;
    ws.put("even.png", evenInk());
    ws.put("stained.png", stainedInk());
    ws.put("bright.png", brightStain());
    ws.put("striped.png", stripedInk());
    ws.put("round.png", roundInk());
    ws.put("bands.png", twoBandInk());
    const cv::Mat striped = stripedInk();

    const std::vector<StainCase> cases = {
        { "even", "even.png", stainParams() },
        { "stain", "stained.png", stainParams() },
        { "bright stain", "bright.png", stainParams() },
        { "stain too small", "stained.png", withChanges(stainParams(), { { "min_stain_area", 0.9 } }) },
        { "forced", "stained.png", withChanges(stainParams(), { { "force_homogeneity", true } }) },
        { "no ink", "stained.png", withChanges(stainParams(), { { "mask_threshold", -0.5 } }) },
        { "flat rows", "striped.png",
            withChanges(stainParams(), { { "area_to_resize", static_cast<double>(striped.total()) } }) },
        { "enlarged", "bright.png", withChanges(stainParams(), { { "area_to_resize", 20480.0 } }) },
        { "circle", "round.png", withChanges(stainParams(), { { "circle_ink", true }, { "circle_min_area", 300 } }) },
        { "sensitive", "even.png", withChanges(stainParams(), { { "homogeneity_sens", 0.0 } }) },
        { "two bands", "bands.png", stainParams() },
    };
    Json jcases = Json::array();
    for (const auto& c : cases)
        jcases.push_back({ { "img", c.image }, { "p", c.params } });
    // The forced case reads neither the homogeneity limit nor the minimum stain area.
    jcases[4]["p"].erase("homogeneity_th");
    jcases[4]["p"].erase("min_stain_area");
    testsupport::writeFile(ws.path() / "cases.json", dumps(jcases));

    const Json ref = ws.run(R"PY(
res = []
for k, c in enumerate(json.load(open(D + "/cases.json"))):
    d, ink, stain, not_stain, zones, chans = stain_analysis(img(c["img"]), c["p"])
    for name, m in (("ink", ink), ("stain", stain), ("notstain", not_stain), ("zs", zones[0]), ("zn", zones[1])):
        save("%s%d.png" % (name, k), m)
    res.append({"text": json.dumps(d), "channels": [ch.dump() for ch in chans]})
out(res)
)PY",
        oracle::kTintPrelude);

    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const cv::Mat image = ws.get(cases[k].image);
        const auto sa = StainAnalysis::analyse(image, jcases[k]["p"]);
        ASSERT_TRUE(sa.ok()) << sa.failure().reason;
        EXPECT_EQ(dumps(sa->to_export_dict()), ref[k]["text"].get<std::string>());
        const std::string n = std::to_string(k);
        EXPECT_TRUE(oracle::sameMask(sa->ink_mask, ws.get("ink" + n + ".png")));
        EXPECT_TRUE(oracle::sameMask(sa->stain_mask, ws.get("stain" + n + ".png")));
        EXPECT_TRUE(oracle::sameMask(sa->not_stain_mask, ws.get("notstain" + n + ".png")));
        const auto [stainZone, restZone] = sa->masked_zones();
        EXPECT_TRUE(oracle::sameMask(stainZone, ws.get("zs" + n + ".png")));
        EXPECT_TRUE(oracle::sameMask(restZone, ws.get("zn" + n + ".png")));
        ASSERT_EQ(sa->channels.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(channelJson(sa->channels[i]), ref[k]["channels"][i]) << "plane " << i;
    }
}

TEST(StainAnalysis, VerdictsAndTheirExport)
{
    const Json params = stainParams();
    {
        // A stain: two disjoint parts that cover the ink, the stain the smaller one.
        const auto sa = StainAnalysis::analyse(stainedInk(), params);
        ASSERT_TRUE(sa.ok());
        EXPECT_FALSE(sa->is_homogeneous());
        cv::Mat overlap, both;
        cv::bitwise_and(sa->stain_mask, sa->not_stain_mask, overlap);
        cv::bitwise_or(sa->stain_mask, sa->not_stain_mask, both);
        EXPECT_EQ(cv::countNonZero(overlap), 0);
        EXPECT_TRUE(oracle::sameMask(both, sa->ink_mask));
        EXPECT_LT(cv::countNonZero(sa->stain_mask), cv::countNonZero(sa->not_stain_mask));
        ASSERT_TRUE(std::holds_alternative<double>(sa->threshold));
        const auto [a, b] = sa->get_colors();
        EXPECT_GT(b[2], a[2]); // the stain is the red part
        const Json e = sa->to_export_dict();
        std::vector<std::string> keys;
        for (const auto& [key, v] : e.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string> { "IS_HOMO", "COLOR_A", "COLOR_B", "CH_SEL", "THRESHOLD" }));
        std::vector<std::string> colourKeys;
        for (const auto& [key, v] : e["COLOR_B"].items())
            colourKeys.push_back(key);
        EXPECT_EQ(colourKeys, (std::vector<std::string> { "BGR", "HLVar", "AREA" }));
        EXPECT_TRUE(e["COLOR_B"]["AREA"].is_number_integer());
        EXPECT_TRUE(e["THRESHOLD"].is_number_float());
    }
    {
        // Forced: nothing measured, the integer 0 as threshold, the mean ink colour twice.
        Json forced = params;
        forced["force_homogeneity"] = true;
        forced.erase("homogeneity_th");
        forced.erase("min_stain_area");
        const auto sa = StainAnalysis::analyse(stainedInk(), forced);
        ASSERT_TRUE(sa.ok());
        EXPECT_TRUE(sa->is_homogeneous());
        EXPECT_EQ(sa->stain_mask.data, sa->ink_mask.data); // the same mask, not a copy
        EXPECT_EQ(sa->not_stain_mask.data, sa->ink_mask.data);
        const Json e = sa->to_export_dict();
        EXPECT_EQ(dumps(e["THRESHOLD"]), "0");
        EXPECT_EQ(e["CH_SEL"], -1);
        EXPECT_EQ(e["COLOR_A"], e["COLOR_B"]);
        EXPECT_EQ(e["COLOR_A"]["AREA"], cv::countNonZero(sa->ink_mask));
    }
    {
        // No ink at all: homogeneous, nothing selected, black colours of no area.
        Json none = params;
        none["mask_threshold"] = -0.5;
        const auto sa = StainAnalysis::analyse(stainedInk(), none);
        ASSERT_TRUE(sa.ok());
        EXPECT_EQ(dumps(sa->to_export_dict()),
            "{\"IS_HOMO\": true, \"COLOR_A\": {\"BGR\": [0.0, 0.0, 0.0], \"HLVar\": [0, 0.0, 0.0], \"AREA\": 0}, "
            "\"COLOR_B\": {\"BGR\": [0.0, 0.0, 0.0], \"HLVar\": [0, 0.0, 0.0], \"AREA\": 0}, \"CH_SEL\": -1, "
            "\"THRESHOLD\": 0}");
        for (const auto& c : sa->channels)
            EXPECT_FALSE(c.max_error);
    }
    {
        // A stain too small to keep: homogeneous, but the computed threshold and plane stay.
        Json small = params;
        small["min_stain_area"] = 0.9;
        const auto sa = StainAnalysis::analyse(stainedInk(), small);
        ASSERT_TRUE(sa.ok());
        EXPECT_TRUE(sa->is_homogeneous());
        EXPECT_TRUE(std::holds_alternative<double>(sa->threshold));
        EXPECT_GE(sa->to_export_dict()["CH_SEL"].get<int>(), 0);
        EXPECT_EQ(sa->stain_mask.data, sa->ink_mask.data);
    }
}

// When the selected plane changes along one axis only, the stain threshold has no
// weights. The ink is then split at the plane's mean over the ink and judged like
// any other stain; expectations worked out by hand from the drawn pixels.
TEST(StainAnalysis, BandsSideBySideAreAStain)
{
    struct Case {
        std::string name;
        cv::Mat image;
        Json changes;
        bool homogeneous;
        int plane;
        double threshold;
        cv::Rect stain; // empty: the whole ink
        Colour stainColour;
    };
    const cv::Mat striped = stripedInk();
    const Json exact { { "area_to_resize", static_cast<double>(striped.total()) } };
    const std::vector<Case> cases {
        // Ink rows 2..37 and columns 2..97 (the erosion takes 2 pixels off the
        // frame), half at blue 40, half at 100: mean 70, the halves equal, so the
        // pixels not above it are the stain, eroded by one pixel.
        { "two bands", twoBandInk(), Json::object(), false, 0, 70.0, cv::Rect(3, 3, 46, 34), { 40, 60, 60 } },
        // Ink columns 22..67 of rows 17..52, a red stripe in columns 40..49: red
        // mean (10 x 160 + 36 x 40) / 46.
        { "stripe", striped, exact, false, 2, 3040.0 / 46.0, cv::Rect(41, 18, 8, 34), { 40, 40, 160 } },
        // A split smaller than "min_stain_area" is dropped, its level kept.
        { "two bands, split too small", twoBandInk(), Json { { "min_stain_area", 0.5 } }, true, 0, 70.0, {},
            { 70, 60, 60 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json params = withChanges(stainParams(), c.changes);
        const auto sa = StainAnalysis::analyse(c.image, params);
        ASSERT_TRUE(sa.ok());
        const Json e = sa->to_export_dict();
        ASSERT_EQ(e["CH_SEL"], c.plane);
        const auto& channel = sa->channels[static_cast<std::size_t>(c.plane)];
        EXPECT_GT(*channel.errors[0], params["homogeneity_th"].get<double>()); // the columns break homogeneity
        EXPECT_EQ(channel.errors[1], 0.0); // the rows carry no weight
        EXPECT_EQ(sa->is_homogeneous(), c.homogeneous);
        ASSERT_TRUE(std::holds_alternative<double>(sa->threshold));
        EXPECT_DOUBLE_EQ(std::get<double>(sa->threshold), c.threshold);

        cv::Mat stain(sa->ink_mask.size(), CV_8U, cv::Scalar(0));
        stain(c.stain).setTo(255);
        cv::Mat rest;
        cv::bitwise_xor(sa->ink_mask, stain, rest);
        if (c.stain.empty())
            stain = rest = sa->ink_mask;
        EXPECT_TRUE(oracle::sameMask(sa->stain_mask, stain));
        EXPECT_TRUE(oracle::sameMask(sa->not_stain_mask, rest));
        const Colour measured = sa->get_colors().second;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(measured[i], c.stainColour[i], 1e-9) << "component " << i;
        EXPECT_EQ(e["COLOR_B"]["AREA"], cv::countNonZero(stain));
        EXPECT_EQ(e["COLOR_A"]["AREA"], cv::countNonZero(rest));
    }

    // An ink of one colour filling the picture departs nowhere from its profiles: even.
    const auto flat = StainAnalysis::analyse(cv::Mat(40, 100, CV_8UC3, cv::Scalar(70, 60, 60)), stainParams());
    ASSERT_TRUE(flat.ok());
    EXPECT_TRUE(flat->is_homogeneous());
    EXPECT_EQ(dumps(flat->to_export_dict()["THRESHOLD"]), "0");
    EXPECT_EQ(cv::countNonZero(flat->ink_mask), 36 * 96);
}

TEST(StainAnalysis, LimitsAreStrict)
{
    const cv::Mat image = stainedInk();
    Json params = stainParams();
    params["force_homogeneity"] = true;
    const auto probe = StainAnalysis::analyse(image, params);
    ASSERT_TRUE(probe.ok());
    double largest = -1;
    for (const auto& c : probe->channels)
        largest = std::max(largest, c.max_error.value_or(-1));
    ASSERT_GT(largest, 0);

    params["force_homogeneity"] = false;
    params["homogeneity_th"] = largest;
    const auto atLimit = StainAnalysis::analyse(image, params);
    ASSERT_TRUE(atLimit.ok());
    EXPECT_TRUE(atLimit->is_homogeneous());
    EXPECT_EQ(dumps(atLimit->to_export_dict()["THRESHOLD"]), "0");
    EXPECT_GE(atLimit->to_export_dict()["CH_SEL"].get<int>(), 0); // selected even when homogeneous

    params["homogeneity_th"] = std::nextafter(largest, 0.0);
    const auto above = StainAnalysis::analyse(image, params);
    ASSERT_TRUE(above.ok());
    EXPECT_FALSE(above->is_homogeneous());

    // A stain whose share of the ink equals the minimum is kept; a larger minimum drops it.
    const double share = static_cast<double>(cv::countNonZero(above->stain_mask))
        / static_cast<double>(cv::countNonZero(above->ink_mask));
    params["min_stain_area"] = share;
    EXPECT_FALSE(StainAnalysis::analyse(image, params)->is_homogeneous());
    params["min_stain_area"] = std::nextafter(share, 1.0);
    EXPECT_TRUE(StainAnalysis::analyse(image, params)->is_homogeneous());
}

TEST(StainAnalysis, SettingsAndReadingFailures)
{
    const cv::Mat image = stainedInk();
    // A failed circle search is a reading failure, not an error.
    Json circle = stainParams();
    circle["circle_ink"] = true;
    circle["circle_min_area"] = 1e9;
    const auto failed = StainAnalysis::analyse(image, circle);
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.failure().reason.empty());

    // The most erosion passes are still a reading (of a mask eroded away).
    Json most = stainParams();
    most["ink_mask_iterations"] = kMaxInkMaskIterations;
    EXPECT_NO_THROW((void)StainAnalysis::analyse(image, most));

    // "circle_min_area" is read only by the circle search.
    Json noArea = stainParams();
    noArea.erase("circle_min_area");
    EXPECT_TRUE(StainAnalysis::analyse(image, noArea).ok());

    const std::vector<std::pair<std::string, Json>> bad = {
        { "mask_threshold missing", Json { { "mask_threshold", nullptr } } },
        { "iterations not whole", Json { { "ink_mask_iterations", 1.5 } } },
        { "iterations negative", Json { { "ink_mask_iterations", -1 } } },
        { "iterations one above the bound", Json { { "ink_mask_iterations", kMaxInkMaskIterations + 1 } } },
        { "iterations of an int", Json { { "ink_mask_iterations", 2147483647 } } },
        { "circle without area", Json { { "circle_ink", true } } },
        { "no working pixels", Json { { "area_to_resize", 0.0 } } },
        { "negative area", Json { { "area_to_resize", -10.0 } } },
        { "area twice the pixel bound", Json { { "area_to_resize", 2.0 * Pexandro::kMaxImagePixels } } },
        { "sensitivity text", Json { { "homogeneity_sens", "2" } } },
        { "flag text", Json { { "force_homogeneity", "no" } } },
        { "limit missing", Json { { "homogeneity_th", nullptr } } },
        { "stain area missing", Json { { "min_stain_area", nullptr } } },
    };
    for (const auto& [name, change] : bad) {
        Json p = stainParams();
        for (const auto& [k, v] : change.items()) {
            if (v.is_null())
                p.erase(k);
            else
                p[k] = v;
        }
        EXPECT_THROW((void)StainAnalysis::analyse(image, p), SettingsError) << name;
    }
    EXPECT_THROW((void)StainAnalysis::analyse(cv::Mat(10, 10, CV_8UC1), stainParams()), std::invalid_argument);
}

TEST(Channel, MatchesReference)
{
    // A plane and a mask with soft edges, as the working copy has them.
    cv::Mat big(120, 160, CV_8UC3, fixtures::kPaper);
    cv::ellipse(big, cv::Point(80, 60), cv::Size(60, 40), 15, 0, 360, cv::Scalar(150, 60, 40), -1);
    cv::rectangle(big, cv::Rect(90, 50, 30, 25), cv::Scalar(60, 60, 170), -1);
    fixtures::addNoise(big, 6, 9);
    cv::Mat bigMask(120, 160, CV_8U, cv::Scalar(0));
    cv::ellipse(bigMask, cv::Point(80, 60), cv::Size(60, 40), 15, 0, 360, cv::Scalar(255), -1);
    cv::Mat image, mask;
    cv::resize(big, image, cv::Size(37, 29), 0, 0, cv::INTER_AREA);
    cv::resize(bigMask, mask, cv::Size(37, 29), 0, 0, cv::INTER_AREA);
    cv::Mat planes[3];
    cv::split(image, planes);

    oracle::Workspace ws;
    ws.put("mask.png", mask);
    for (int i = 0; i < 3; ++i)
        ws.put("p" + std::to_string(i) + ".png", planes[i]);
    const std::vector<double> sensitivities = { 0.0, 0.5, 2.0, 7.5 };
    testsupport::writeFile(ws.path() / "sens.json", dumps(Json(sensitivities)));
    const Json ref = ws.run(R"PY(
m = img("mask.png")
out([[Channel(img("p%d.png" % i), m, s).dump() for s in json.load(open(D + "/sens.json"))] for i in range(3)])
)PY",
        oracle::kTintPrelude);
    for (int i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < sensitivities.size(); ++k)
            EXPECT_EQ(channelJson(StainAnalysis::Channel(planes[i], mask, sensitivities[k])), ref[i][k])
                << "plane " << i << " sensitivity " << sensitivities[k];
}

TEST(Channel, EdgeCases)
{
    const cv::Mat mask = (cv::Mat_<uchar>(3, 5) << 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0);
    {
        // Flat inside the ink: followed exactly, no error.
        const cv::Mat plane(3, 5, CV_8U, cv::Scalar(100));
        const StainAnalysis::Channel c(plane, mask, 1.0);
        EXPECT_EQ(c.integrations[0], c.averages.first);
        EXPECT_EQ(c.errors[0], 0.0);
        EXPECT_EQ(c.errors[1], 0.0);
        EXPECT_EQ(c.max_error, 0.0);
        EXPECT_FALSE(c.averages.first.present(0)); // the integration starts at the first column with ink
        EXPECT_FALSE(c.integrations[0].present(4));
        EXPECT_FALSE(c.error_signals[1].present(2));
    }
    {
        // A step equal to the sensitivity is followed; one beyond it lags.
        const cv::Mat plane = (cv::Mat_<uchar>(3, 5) << 0, 100, 102, 104, 0, 0, 100, 102, 104, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(StainAnalysis::Channel(plane, mask, 2.0).errors[0], 0.0);
        const StainAnalysis::Channel lagging(plane, mask, 1.5);
        EXPECT_GT(*lagging.errors[0], 0.0);
        EXPECT_EQ(lagging.integrations[0].at(2), 101.5);
        // With no sensitivity the integration stays at the first value.
        const StainAnalysis::Channel frozen(plane, mask, 0.0);
        EXPECT_EQ(frozen.integrations[0].at(3), 100.0);
    }
    {
        // No ink, or a colour absent from the ink: everything missing.
        const cv::Mat plane(3, 5, CV_8U, cv::Scalar(100));
        const StainAnalysis::Channel empty(plane, cv::Mat::zeros(3, 5, CV_8U), 1.0);
        EXPECT_FALSE(empty.max_error);
        EXPECT_EQ(empty.averages.first.presentCount(), 0u);
        const StainAnalysis::Channel absent(cv::Mat::zeros(3, 5, CV_8U), mask, 1.0);
        EXPECT_FALSE(absent.errors[0]);
        EXPECT_FALSE(absent.errors[1]);
        EXPECT_FALSE(absent.max_error);
        EXPECT_EQ(absent.error_signals[0].presentCount(), 0u);
    }
    EXPECT_THROW(
        StainAnalysis::Channel(cv::Mat::zeros(3, 5, CV_8U), cv::Mat::zeros(5, 3, CV_8U), 1.0), std::invalid_argument);
}
