#include "PrintFixtures.h"

#include "Pexandro/indicators/chemical_indicator/InkZone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Pexandro::chemical_indicator;
namespace pf = printfixtures;

namespace {

constexpr double kZonePpm = 10; // pixels per mm of the fixtures
constexpr int kInset = 5; // 0.5 mm at 10 px/mm
constexpr int kMargin = 10; // the 1 mm a site leaves around the print

const Json kFrontParams = Json::parse(R"({"padding": 5, "lim_hsv_blue": [[200, 60, 50], [250, 100, 100]],
    "lim_hsl_black": [[0, 0, 0], [360, 100, 30]], "lim_px": 850})");
const Json kStainParams = Json::parse(R"({"mask_threshold": 0.5, "ink_mask_iterations": 1, "circle_ink": false,
    "area_to_resize": 2000, "homogeneity_sens": 2.0, "homogeneity_th": 0.5, "force_homogeneity": false,
    "min_stain_area": 0.05})");

// Where the print may lie in its margin (the box tolerance), and how soft its edges are.
struct Placement {
    cv::Point offset;
    double blur;
};
const std::vector<Placement> kPlacements { { { 0, 0 }, 0 }, { { -7, 5 }, 0 }, { { 8, -6 }, 1.6 }, { { 9, 9 }, 1.0 },
    { { -9, -9 }, 1.6 }, { { 3, -8 }, 0.6 } };

std::string name(const Placement& p)
{
    return "print moved (" + std::to_string(p.offset.x) + ", " + std::to_string(p.offset.y) + ") px, blur "
        + std::to_string(p.blur);
}

void expectNear(const cv::Rect& got, const cv::Rect& want, int slack)
{
    EXPECT_NEAR(got.x, want.x, slack) << got << " for " << want;
    EXPECT_NEAR(got.y, want.y, slack) << got << " for " << want;
    EXPECT_NEAR(got.x + got.width, want.x + want.width, slack) << got << " for " << want;
    EXPECT_NEAR(got.y + got.height, want.y + want.height, slack) << got << " for " << want;
}

} // namespace

// The front is read from the blue print's first column on, past its blur, with every row
// of the zone but the margin beyond the blue's straight edge (cut at that edge), wherever the print lies in
// its margin and wherever its ink lies against the blue: the ink's rows are always kept.
TEST(FrontReadingZone, IsTheBluePrintPastItsBlur)
{
    for (const pf::FrontLayout layout : { pf::FrontLayout::InkBelow, pf::FrontLayout::InkAcross,
             pf::FrontLayout::InkAbove }) {
        SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)));
        const cv::Size print = pf::frontPrint(layout);
        const cv::Size zoneSize = print + cv::Size(2 * kMargin, 2 * kMargin);
        for (const Placement& p : kPlacements) {
            SCOPED_TRACE(name(p));
            const cv::Point at = cv::Point(kMargin, kMargin) + p.offset;
            for (const int migrated : { 40, 150, 300 }) {
                cv::Mat zone(zoneSize, CV_8UC3, pf::kPaper);
                pf::drawFront(zone, at, migrated, layout);
                pf::scanned(zone, p.blur, 4, 7);
                const cv::Rect read = frontReadingZone(zone, kFrontParams, kZonePpm);
                const int top = layout == pf::FrontLayout::InkBelow ? at.y : 0;
                const int bottom = layout == pf::FrontLayout::InkBelow ? zoneSize.height : at.y + print.height;
                expectNear(read, cv::Rect(at.x + kInset, top, print.width - 2 * kInset, bottom - top), 2);
            }
        }
    }
}

// The stain is read from its ink alone, 0.5 mm inside the print, whatever the print shows.
TEST(StainReadingZone, IsTheInkInsideItsBlur)
{
    const cv::Size patch(160, 80);
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(name(p));
        const cv::Rect print(cv::Point(kMargin, kMargin) + p.offset, patch);
        for (const pf::Stain kind :
            { pf::Stain::Changed, pf::Stain::TwoBand, pf::Stain::SideBySide, pf::Stain::Spot }) {
            SCOPED_TRACE(static_cast<int>(kind));
            cv::Mat zone(patch + cv::Size(2 * kMargin, 2 * kMargin), CV_8UC3, pf::kPaper);
            pf::drawStain(zone, print, kind);
            pf::scanned(zone, p.blur, 4, 11);
            expectNear(stainReadingZone(zone, kStainParams, kZonePpm),
                cv::Rect(print.x + kInset, print.y + kInset, patch.width - 2 * kInset, patch.height - 2 * kInset), 2);
        }
    }
}

// Nothing to fit, or nothing said about what to fit to: the zone stays as the model set
// it, and the reading reports what it finds there (no front, no ink, a bad setting).
TEST(ReadingZones, StayAsSetWhenThereIsNothingToFit)
{
    const cv::Mat paper(120, 320, CV_8UC3, pf::kPaper);
    cv::Mat front = paper.clone();
    pf::drawFront(front, { kMargin, kMargin }, 150);
    cv::Mat stain = paper.clone();
    pf::drawStain(stain, { 20, 20, 160, 80 }, pf::Stain::TwoBand);
    const auto without = [](Json params, const char* key) {
        params.erase(key);
        return params;
    };
    const auto with = [](Json params, const char* key, Json value) {
        params[key] = std::move(value);
        return params;
    };
    const cv::Rect whole(0, 0, paper.cols, paper.rows);
    EXPECT_EQ(frontReadingZone(paper, kFrontParams, kZonePpm), whole) << "no blue";
    EXPECT_EQ(frontReadingZone(front, without(kFrontParams, "lim_hsv_blue"), kZonePpm), whole);
    EXPECT_EQ(frontReadingZone(front, with(kFrontParams, "lim_hsv_blue", { 1, 2 }), kZonePpm), whole);
    EXPECT_EQ(stainReadingZone(stain, with(kStainParams, "mask_threshold", -0.5), kZonePpm), whole) << "no ink";
    EXPECT_EQ(stainReadingZone(stain, without(kStainParams, "mask_threshold"), kZonePpm), whole);
    EXPECT_EQ(stainReadingZone(stain, with(kStainParams, "circle_ink", true), kZonePpm), whole) << "a round print";
    // A print too small for the inset keeps its own extent.
    cv::Mat speck = paper.clone();
    cv::rectangle(speck, cv::Rect(100, 50, 6, 6), pf::kBrown, cv::FILLED);
    EXPECT_EQ(stainReadingZone(speck, kStainParams, kZonePpm), cv::Rect(100, 50, 6, 6));
}

TEST(ReadingZones, PaperWhiteIsOnePixelOfACopy)
{
    cv::Mat print(8, 12, CV_8UC3, pf::kBrown);
    const cv::Mat read = withPaperWhite(print);
    EXPECT_EQ(read.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    cv::Mat rest = read.clone();
    rest.at<cv::Vec3b>(0, 0) = print.at<cv::Vec3b>(0, 0);
    EXPECT_EQ(cv::norm(rest, print, cv::NORM_INF), 0);
    EXPECT_EQ(print.at<cv::Vec3b>(0, 0), cv::Vec3b(42, 58, 82)) << "the print itself is left alone";
    EXPECT_TRUE(withPaperWhite(cv::Mat()).empty());
}
