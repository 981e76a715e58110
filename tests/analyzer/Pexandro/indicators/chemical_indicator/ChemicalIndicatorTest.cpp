#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/indicators/chemical_indicator/chemical_indicator.h"
#include "Pexandro/indicators/tint_assay/tint_assay.h"
#include "Pexandro/pyjson/PyJson.h"

#include "PrintFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <limits>

using namespace Pexandro::chemical_indicator;
using Pexandro::TEvent;
using Pexandro::TException;
using Pexandro::indicator::IndicatorError;

namespace {

// A scan at 10 pixels per mm holding one strip: its picture is the box of 40 x 14 mm
// above and to the right of the code's finder corner at (50, 200); the ink zone is
// the 12 x 12 mm square 20 mm into the strip, 1 mm below its top.
constexpr double kPpm = 10;
const cv::Scalar kPaper(236, 240, 238);
const cv::Rect kPicture(50, 60, 400, 140); // in the scan
const cv::Rect kInk(kPicture.x + 200, kPicture.y + 10, 120, 120);

Json record()
{
    Json data = Json::object();
    data["GTIN_01"] = { "01", "08470001234561" };
    data["BATCH/LOT_10"] = { "10", "L24010721" };
    return Json { { "data", data }, { "origin", { 50, 200 } }, { "angle", 0.0 } };
}

Json model(const std::string& type)
{
    Json geometry { { "shape", { 14, 40 } }, { "bounding", { 0, -14, 40, 14 } }, { "pad", { 0, 0 } },
        { "bounding_roi", nullptr } };
    return Json { { "GTIN", { "08470001234561" } }, { "type", type }, { "dims", { { "default", geometry } } },
        { "ink_roi", { 20, 1, 12, 12 } } };
}

Json washerModel()
{
    Json m = model("washer");
    m["hls_magenta_lims"] = { { 140, 60, 100 }, { 160, 200, 255 } };
    m["lims"] = 50;
    return m;
}

Json frontModel(double limPx)
{
    Json m = model("moving_front");
    m["padding"] = 5;
    m["lim_hsv_blue"] = { { 200, 60, 50 }, { 250, 100, 100 } };
    m["lim_hsl_black"] = { { 0, 0, 0 }, { 360, 100, 30 } };
    m["lim_px"] = limPx;
    return m;
}

// Blue ink (hue about 229 degrees, lightness 0.37, variance 0.16) counts as the
// changed colour.
Json stainModel(Json safe = { { 200, 0.2, 0.1 }, { 250, 0.6, 1.0 } })
{
    Json m = model("stain");
    const Json analysis { { "mask_threshold", 0.5 }, { "ink_mask_iterations", 1 }, { "circle_ink", false },
        { "area_to_resize", 2000.0 }, { "homogeneity_sens", 2.0 }, { "homogeneity_th", 0.5 },
        { "force_homogeneity", false }, { "min_stain_area", 0.05 } };
    for (const auto& [k, v] : analysis.items())
        m[k] = v;
    m["safe_hlvar"] = std::move(safe);
    return m;
}

const Json kIdentity = { { 0 }, { 0 }, { 0 } };

cv::Mat blankScan()
{
    return cv::Mat(300, 520, CV_8UC3, kPaper);
}

// The scan with `draw` applied to its ink zone (given in zone coordinates).
cv::Mat scanWithInk(const std::function<void(cv::Mat&)>& draw)
{
    cv::Mat scan = blankScan();
    cv::Mat zone = scan(kInk);
    draw(zone);
    return scan;
}

// Blue hanging from the top of each column down to a height rising from 10 to 100
// pixels, black ink sprinkled below it.
void drawFront(cv::Mat& zone)
{
    for (int x = 0; x < zone.cols; ++x)
        for (int y = 0; y < zone.rows; ++y) {
            if (y < 10 + 90 * x / (zone.cols - 1))
                zone.at<cv::Vec3b>(y, x) = { 200, 60, 20 };
            else if ((x * 7 + y * 13) % 11 == 0)
                zone.at<cv::Vec3b>(y, x) = { 20, 20, 20 };
        }
}

std::unique_ptr<ChemicalIndicator> build(const Json& settings, const cv::Mat& scan, const Json& calibration = kIdentity)
{
    auto ci = ChemicalIndicator::create(record(), "IQ-W1", settings, { scan.rows, scan.cols, 3 }, kPpm);
    ci->preprocess(scan, calibration);
    return ci;
}

std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items())
        out.push_back(k);
    return out;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

TEST(ChemicalIndicatorConstruction, RefusesWhatItCannotJudge)
{
    const std::vector<int> limits { 300, 520, 3 };
    const auto eventOf = [&](const Json& settings) {
        try {
            (void)ChemicalIndicator::create(record(), "IQ-W1", settings, limits, kPpm);
        } catch (const TException& e) {
            return e.code();
        }
        return -1;
    };
    EXPECT_EQ(eventOf(model("colour")), TEvent::IndicatorTypeError.code());
    EXPECT_EQ(eventOf(model("Washer")), TEvent::IndicatorTypeError.code());
    EXPECT_EQ(eventOf(model("")), TEvent::IndicatorTypeError.code());
    Json numeric = model("washer");
    numeric["type"] = 3;
    EXPECT_EQ(eventOf(numeric), TEvent::IndicatorTypeError.code());
    // The base's check of the box comes after the settings are read.
    EXPECT_EQ(eventOf(model("washer")), -1);
    EXPECT_THROW(
        (void)ChemicalIndicator::create(record(), "IQ-W1", model("washer"), { 150, 520, 3 }, kPpm), TException);

    for (const Json& roi : { Json { 1, 2, 3 }, Json { 1, 2, 3, "4" }, Json("whole") }) {
        Json bad = model("washer");
        bad["ink_roi"] = roi;
        EXPECT_THROW((void)ChemicalIndicator::create(record(), "IQ-W1", bad, limits, kPpm), IndicatorError)
            << roi.dump();
    }
    Json noType = model("washer");
    noType.erase("type");
    EXPECT_THROW((void)ChemicalIndicator::create(record(), "IQ-W1", noType, limits, kPpm), IndicatorError);
}

TEST(ChemicalIndicatorPreprocess, CutsThePictureAndItsInkZoneAndCorrectsTheZone)
{
    cv::Mat scan(300, 520, CV_8UC3);
    cv::randu(scan, 0, 256);
    // Red gains half its value, green loses 10, blue stays (red first in the set).
    const Json calibration = { { 0.5, 0 }, { -10 }, { 0 } };
    const auto ci = build(washerModel(), scan, calibration);

    EXPECT_TRUE(samePixels(ci->cropped_iq(), scan(kPicture)));
    EXPECT_TRUE(samePixels(ci->ink(), scan(kInk)));
    ASSERT_EQ(ci->ink_corrected().size(), kInk.size());
    int mismatches = 0;
    for (int y = 0; y < kInk.height; ++y)
        for (int x = 0; x < kInk.width; ++x) {
            const cv::Vec3b in = scan(kInk).at<cv::Vec3b>(y, x);
            const cv::Vec3b out = ci->ink_corrected().at<cv::Vec3b>(y, x);
            const cv::Vec3b expected(
                in[0], static_cast<uchar>(std::max(0, in[1] - 10)), static_cast<uchar>(std::min(255.0, in[2] * 1.5)));
            mismatches += out != expected;
        }
    EXPECT_EQ(mismatches, 0);
    // The scan's own pictures are copies: the scan is untouched.
    EXPECT_NE(ci->ink().data, scan(kInk).data);
}

TEST(ChemicalIndicatorPreprocess, InkZoneIsHeldToThePicture)
{
    const cv::Mat scan = blankScan();
    Json past = washerModel();
    past["ink_roi"] = { 30, 5, 20, 20 }; // reaches past the right and bottom edges
    auto ci = ChemicalIndicator::create(record(), "IQ-W1", past, { 300, 520, 3 }, kPpm);
    ci->preprocess(scan, kIdentity);
    EXPECT_EQ(ci->ink().size(), cv::Size(100, 90));

    Json none = washerModel();
    none.erase("ink_roi");
    ci = ChemicalIndicator::create(record(), "IQ-W1", none, { 300, 520, 3 }, kPpm);
    ci->preprocess(scan, kIdentity);
    EXPECT_EQ(ci->ink().size(), kPicture.size());

    // Extents far past the edges are held too, as long as they are pixel counts.
    Json wide = washerModel();
    wide["ink_roi"] = { 0, 0, 1e8, 1e8 };
    ci = ChemicalIndicator::create(record(), "IQ-W1", wide, { 300, 520, 3 }, kPpm);
    ci->preprocess(scan, kIdentity);
    EXPECT_EQ(ci->ink().size(), kPicture.size());

    ci = ChemicalIndicator::create(record(), "IQ-W1", washerModel(), { 300, 520, 3 }, kPpm);
    EXPECT_THROW(ci->preprocess(scan, Json { { 0 }, { 0 } }), std::invalid_argument);
}

// The picture is 40 x 14 mm (400 x 140 px). A zone that does not fit it, or whose values
// are no pixel counts, is the settings event, not a crash or a silently moved zone.
TEST(ChemicalIndicatorPreprocess, InkZoneOutsideThePictureIsTheSettingsEvent)
{
    const cv::Mat scan = blankScan();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, Json>> cases = {
        { "starts right of the picture", { 45, 0, 5, 5 } },
        { "starts at the right edge", { 40, 0, 5, 5 } },
        { "starts below the picture", { 0, 14, 5, 5 } },
        { "negative x", { -1, 0, 5, 5 } },
        { "negative y", { 0, -0.5, 5, 5 } },
        { "negative width", { 0, 0, -5, 5 } },
        { "zero height", { 0, 0, 5, 0 } },
        { "under a pixel", { 0, 0, 0.05, 5 } },
        { "not a number", { nan, 0, 5, 5 } },
        { "infinite width", { 0, 0, inf, 5 } },
        { "x beyond any pixel count", { 3e8, 0, 5, 5 } },
        { "height beyond any pixel count", { 0, 0, 5, 1e300 } },
        { "both beyond the int range", { 2.2e8, 2.2e8, 2.2e8, 2.2e8 } },
    };
    for (const auto& [name, roi] : cases) {
        Json settings = washerModel();
        settings["ink_roi"] = roi;
        auto ci = ChemicalIndicator::create(record(), "IQ-W1", settings, { 300, 520, 3 }, kPpm);
        try {
            ci->preprocess(scan, kIdentity);
            ADD_FAILURE() << name << ": accepted";
        } catch (const TException& e) {
            EXPECT_EQ(e.code(), TEvent::SettingsNotFound.code()) << name;
        }
        EXPECT_TRUE(ci->ink().empty()) << name;
        EXPECT_THROW(ci->process(), std::logic_error) << name;
    }
}

TEST(ChemicalIndicatorProcess, EachTypeReadsItsInkZone)
{
    struct Case {
        std::string name;
        Json settings;
        cv::Mat scan;
        std::string result;
        std::vector<std::string> readingKeys;
        std::optional<bool> homogeneous = {};
    };
    const auto magentaBlob = [](cv::Mat& z) { cv::circle(z, { 60, 60 }, 20, cv::Scalar(200, 40, 200), cv::FILLED); };
    // Magenta outside the zone does not count.
    cv::Mat magentaElsewhere = blankScan();
    cv::circle(magentaElsewhere, { 120, 130 }, 30, cv::Scalar(200, 40, 200), cv::FILLED);
    const auto evenBlue = [](cv::Mat& z) {
        cv::ellipse(z, { 60, 60 }, { 40, 30 }, 0, 0, 360, cv::Scalar(150, 60, 40), cv::FILLED);
    };
    const auto stainedBlue = [&](cv::Mat& z) {
        evenBlue(z);
        cv::ellipse(z, { 70, 62 }, { 14, 10 }, 0, 0, 360, cv::Scalar(60, 60, 170), cv::FILLED);
    };
    // A change that stopped half way: two blues side by side filling the zone, each
    // within the changed colour, and so is their mean.
    const auto halfChanged = [](cv::Mat& z) {
        z.setTo(cv::Scalar(150, 60, 40));
        z(cv::Rect(z.cols / 2, 0, z.cols - z.cols / 2, z.rows)).setTo(cv::Scalar(200, 60, 40));
    };
    // A mask threshold below every value finds no ink at all.
    Json noInk = stainModel();
    noInk["mask_threshold"] = -0.5;
    const std::vector<std::string> front { "INK_COUNT:", "WINDOW", "MID", "MAX_COUNT" };
    const std::vector<std::string> stain { "IS_HOMO", "COLOR_A", "COLOR_B", "CH_SEL", "THRESHOLD" };
    const std::vector<Case> cases {
        { "washer, magenta", washerModel(), scanWithInk(magentaBlob), "UNSAFE", { "INK_COUNT:", "BOUND_RECT" } },
        { "washer, clean zone", washerModel(), magentaElsewhere, "SAFE", { "INK_COUNT:", "BOUND_RECT" } },
        { "front with ink", frontModel(10), scanWithInk(drawFront), "SAFE", front },
        { "front, too little ink", frontModel(5000), scanWithInk(drawFront), "UNSAFE", front },
        { "front, no blue", frontModel(10), blankScan(), "UNKNOWN", { "FAILURE" } },
        { "stain, even blue", stainModel(), scanWithInk(evenBlue), "SAFE", stain, true },
        { "stain, stained", stainModel(), scanWithInk(stainedBlue), "UNSAFE", stain, false },
        { "stain, changed in one half", stainModel(), scanWithInk(halfChanged), "UNSAFE", stain, false },
        { "stain, even blue outside the colour", stainModel({ { 0, 0, 0 }, { 180, 1, 1 } }), scanWithInk(evenBlue),
            "UNSAFE", stain },
        { "stain, hue range through 360", stainModel({ { 300, 0, 0 }, { 230, 1, 1 } }), scanWithInk(evenBlue), "SAFE",
            stain },
        { "stain, no ink", noInk, scanWithInk(evenBlue), "UNKNOWN", { "FAILURE" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ci = build(c.settings, c.scan);
        EXPECT_TRUE(ci->get_result().is_null());
        // The card and the run sequence reach it through the base type.
        Pexandro::indicator::Indicator& base = *ci;
        base.process();
        EXPECT_EQ(base.get_result(), c.result) << base.to_export()["READING"].dump();
        const Json& exported = base.to_export();
        EXPECT_EQ(keys(exported), (std::vector<std::string> { "DATA", "NAME", "RESULT", "READING" }));
        EXPECT_EQ(exported["DATA"], record()["data"]);
        EXPECT_EQ(exported["NAME"], "IQ-W1");
        EXPECT_EQ(exported["RESULT"], c.result);
        EXPECT_EQ(keys(exported["READING"]), c.readingKeys);
        if (c.homogeneous) {
            EXPECT_EQ(exported["READING"]["IS_HOMO"], *c.homogeneous);
        }
        // The record goes to the archive and the result file as ASCII JSON.
        const std::string text = Pexandro::pyjson::dumps(exported);
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return ch > 0; }));
    }
}

TEST(ChemicalIndicatorProcess, WasherRectangleIsInZoneCoordinates)
{
    auto ci = build(washerModel(), scanWithInk([](cv::Mat& z) {
        cv::rectangle(z, cv::Rect(30, 40, 25, 15), cv::Scalar(200, 40, 200), cv::FILLED);
    }));
    ci->process();
    EXPECT_EQ(ci->to_export()["READING"]["BOUND_RECT"], Json::array({ 30, 40, 25, 15 }));
    EXPECT_EQ(ci->to_export()["READING"]["INK_COUNT:"], 25 * 15);
}

TEST(ChemicalIndicatorProcess, ReadsTheCorrectedColours)
{
    // Drawn violet-grey that only the scanner's red gain turns magenta.
    const auto scan = scanWithInk(
        [](cv::Mat& z) { cv::rectangle(z, cv::Rect(20, 20, 60, 60), cv::Scalar(200, 40, 100), cv::FILLED); });
    auto raw = build(washerModel(), scan);
    raw->process();
    EXPECT_EQ(raw->get_result(), "SAFE");

    auto corrected = build(washerModel(), scan, Json { { 1.0, 0 }, { 0 }, { 0 } });
    corrected->process();
    EXPECT_EQ(corrected->get_result(), "UNSAFE");
    // The picture that is saved and archived stays as scanned.
    EXPECT_TRUE(samePixels(corrected->cropped_iq(), scan(kPicture)));
}

TEST(ChemicalIndicatorTypes, NamesAsTheSettingsSpellThem)
{
    EXPECT_EQ(readingTypeName(ReadingType::MovingFront), "moving_front");
    EXPECT_EQ(readingTypeName(ReadingType::Washer), "washer");
    EXPECT_EQ(readingTypeName(ReadingType::Stain), "stain");
    const cv::Mat scan = blankScan();
    EXPECT_EQ(build(stainModel(), scan)->reading_type(), ReadingType::Stain);
    EXPECT_EQ(build(frontModel(1), scan)->reading_type(), ReadingType::MovingFront);
}

// The print lies anywhere in the margin its model's "ink_roi" leaves around it, its edges
// soft: a half-migrated front and a stain the process did not reach all over still read
// "UNSAFE", a fully migrated front and a wholly changed stain "SAFE".
TEST(ChemicalIndicatorProcess, NeitherTheMarginNorTheBlurDecidesTheReading)
{
    using namespace printfixtures;
    struct Placement {
        cv::Point offset; // px from the print's place in the middle of its 1 mm margin
        double blur;
    };
    const std::vector<Placement> placements { { { 0, 0 }, 0 }, { { -8, 4 }, 1.6 }, { { 8, -7 }, 1.0 },
        { { 9, 9 }, 0.6 }, { { -9, -9 }, 1.6 } };
    // The front's window and the stain's patch, each with 1 mm all round.
    const Json frontRoi { 4, 1, 32, 12 };
    const Json stainRoi { 20, 2, 18, 10 };
    Json front = frontModel(kFrontLimit);
    front["ink_roi"] = frontRoi;
    Json stain = stainModel({ { 0, 0.12, 0 }, { 50, 0.36, 1 } }); // dark brown
    stain["ink_roi"] = stainRoi;
    const auto zoneInScan = [](const Json& roi) {
        return cv::Rect(kPicture.x + static_cast<int>(roi[0].get<double>() * kPpm),
            kPicture.y + static_cast<int>(roi[1].get<double>() * kPpm), static_cast<int>(roi[2].get<double>() * kPpm),
            static_cast<int>(roi[3].get<double>() * kPpm));
    };
    // The window that keeps its ink above the wedge is 1 mm higher.
    const Json frontAboveRoi { 4, 1, 32, 13 };
    struct Case {
        std::string name;
        int migrated = -1; // a front: how far its ink went
        Stain stain = Stain::Changed;
        std::string result;
        FrontLayout layout = FrontLayout::InkBelow;
    };
    std::vector<Case> cases {
        { "stain changed", -1, Stain::Changed, "SAFE" },
        { "stain in two bands", -1, Stain::TwoBand, "UNSAFE" },
        { "stain side by side", -1, Stain::SideBySide, "UNSAFE" },
        { "stain with a spot", -1, Stain::Spot, "UNSAFE" },
    };
    for (const auto& [layout, where] : { std::pair { FrontLayout::InkBelow, "below" },
             std::pair { FrontLayout::InkAcross, "across" }, std::pair { FrontLayout::InkAbove, "above" } }) {
        const std::string ink = std::string(", its ink ") + where + " the blue's top";
        cases.push_back({ "front unmigrated" + ink, 40, {}, "UNSAFE", layout });
        cases.push_back({ "front half-migrated" + ink, 150, {}, "UNSAFE", layout });
        cases.push_back({ "front short of the mark" + ink, 200, {}, "UNSAFE", layout });
        cases.push_back({ "front fully migrated" + ink, 300, {}, "SAFE", layout });
    }
    for (const Placement& p : placements) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + ", print moved " + std::to_string(p.offset.x) + ", " + std::to_string(p.offset.y)
                + " px, blur " + std::to_string(p.blur));
            const bool isFront = c.migrated >= 0;
            const Json& roi = !isFront ? stainRoi : c.layout == FrontLayout::InkAbove ? frontAboveRoi : frontRoi;
            front["ink_roi"] = roi;
            cv::Mat scan = blankScan();
            const cv::Rect zone = zoneInScan(roi);
            cv::Mat z = scan(zone);
            z.setTo(printfixtures::kPaper);
            const cv::Point at = cv::Point(10, 10) + p.offset;
            if (isFront)
                drawFront(z, at, c.migrated, c.layout);
            else
                drawStain(z, cv::Rect(at, cv::Size(160, 80)), c.stain);
            scanned(scan, p.blur, 4, 3);
            auto ci = build(isFront ? front : stain, scan);
            ci->process();
            EXPECT_EQ(ci->get_result(), c.result) << ci->to_export()["READING"].dump();
            // The developer's pictures show what was read: the same part of the zone, as
            // scanned and as corrected.
            EXPECT_EQ(ci->ink().size(), ci->ink_corrected().size());
            EXPECT_LT(ci->ink().cols, zone.width);
        }
    }
}

// A round print ("circle_ink") keeps its zone as set, so the indicator reads it exactly as
// the stain analysis reads that zone, also where its ink is pale on greyish paper: there
// a paper-white pixel would let the mask take paper for ink and move the colours.
TEST(ChemicalIndicatorProcess, ARoundPrintIsReadAsItsZoneStands)
{
    struct Case {
        std::string name;
        cv::Scalar paper;
        cv::Scalar ink;
        double blur;
    };
    const std::vector<Case> cases {
        { "paper 200, ink 170, blur 2", cv::Scalar::all(200), cv::Scalar(170, 170, 150), 2.0 },
        { "paper 150, ink 100", cv::Scalar::all(150), cv::Scalar(100, 104, 96), 0.8 },
        { "paper 150, ink 100, blur 2", cv::Scalar(150, 152, 150), cv::Scalar(96, 100, 104), 2.0 },
    };
    Json round = stainModel();
    round["circle_ink"] = true;
    round["circle_min_area"] = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat scan(blankScan().size(), CV_8UC3, c.paper);
        cv::circle(scan(kInk), { 60, 60 }, 36, c.ink, cv::FILLED, cv::LINE_AA);
        printfixtures::scanned(scan, c.blur, 3, 5);
        auto ci = build(round, scan);
        ASSERT_TRUE(samePixels(ci->ink_corrected(), scan(kInk)));
        ci->process();
        const auto plain = Pexandro::tint_assay::StainAnalysis::analyse(scan(kInk).clone(), round);
        ASSERT_TRUE(plain);
        EXPECT_EQ(ci->to_export()["READING"], plain->to_export_dict());
    }
}
