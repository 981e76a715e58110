/*
 * Checks how dark square shapes on a scan become candidate boxes, with the network set to reject
 * so that the search alone decides the outcome. Scans and masks are drawn in memory or written by
 * a Python script, which also computes the mask and the contours to compare with. Images pass
 * between the two as PNG files, which lose nothing, and corner lists come back as JSON. Some tests
 * run detect and then read masked_image or squares; others hand a finished mask straight to
 * _getContours, which needs no earlier detect.
 */
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include "SymbolFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <numbers>

using namespace Pexandro::symbol_net;
using namespace symbolfixtures;

namespace {

// Runs the Python reference; the first argument picks its mode. Images travel through the file
// paths in `args` and numbers through stdout, so a mode that prints nothing gives a null JSON
// value, where parsing an empty string would throw. A non-zero exit throws, so a test cannot go on
// with a missing reference.
nlohmann::json oracle(const std::vector<std::string>& args)
{
    std::vector<std::string> argv { testsupport::systemPython(), sourceDir() + "/detector_oracle.py" };
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::CommandResult r = testsupport::run(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("oracle failed: " + r.err);
    return r.out.empty() ? nlohmann::json() : nlohmann::json::parse(r.out);
}

class CandidateSearch : public ::testing::Test {
protected:
    const std::string& kRejectAll = weightsFixture("reject");

    // Keeps the order of the boxes and of their corners, so a comparison with the reference's list
    // fixes both orders as well as the coordinates.
    nlohmann::json candidatesAsJson(const Candidates& boxes)
    {
        nlohmann::json out = nlohmann::json::array();
        for (const Candidate& box : boxes) {
            nlohmann::json corners = nlohmann::json::array();
            for (const cv::Point& p : box)
                corners.push_back({ p.x, p.y });
            out.push_back(corners);
        }
        return out;
    }

    // The candidates whose box centre lies within `radius` of `where`.
    static int candidatesNear(const Candidates& boxes, cv::Point2d where, double radius)
    {
        int n = 0;
        for (const Candidate& box : boxes) {
            // The mean of the four corners is the box centre; a box at exactly `radius` does not
            // count.
            cv::Point2d c(0, 0);
            for (const cv::Point& p : box)
                c += cv::Point2d(p) / 4.0;
            n += cv::norm(c - where) < radius ? 1 : 0;
        }
        return n;
    }

    testsupport::TempDir m_dir;
};

// The network rejects everything: only the search runs.
// Dark squares and rectangles, turned and not, on a lit background, with patches dark
// in one, two and three colour planes.
cv::Mat syntheticScan()
{
    // The background stays between 200 and 232 in the three planes, for example blue 200 + 899 /
    // 30 = 229 at the right edge, far above the dark values of the shapes.
    cv::Mat scan(700, 900, CV_8UC3);
    for (int r = 0; r < scan.rows; ++r)
        for (int c = 0; c < scan.cols; ++c)
            scan.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(200 + c / 30), static_cast<uchar>(215 + r / 40),
                static_cast<uchar>(225 + (r + c) / 200));
    // Corners are rounded to whole pixels before drawing. A negative thickness fills the shape,
    // any other draws its outline along the polygon's edge.
    auto rotated = [&](cv::Point2f centre, cv::Size2f size, float angle, cv::Scalar colour, int thickness) {
        cv::Point2f p[4];
        cv::RotatedRect(centre, size, angle).points(p);
        std::vector<cv::Point> poly;
        for (const auto& q : p)
            poly.emplace_back(cvRound(q.x), cvRound(q.y));
        if (thickness < 0)
            cv::fillPoly(scan, std::vector<std::vector<cv::Point>> { poly }, colour);
        else
            cv::polylines(scan, std::vector<std::vector<cv::Point>> { poly }, true, colour, thickness);
    };
    rotated({ 140, 140 }, { 100, 100 }, 27, cv::Scalar(30, 30, 30), 12); // thick frame
    rotated({ 380, 140 }, { 100, 105 }, 0, cv::Scalar(20, 25, 30), -1);
    rotated({ 620, 150 }, { 100, 120 }, 0, cv::Scalar(20, 25, 30), -1);
    rotated({ 150, 420 }, { 160, 160 }, -38, cv::Scalar(40, 40, 40), -1);
    cv::rectangle(scan, cv::Rect(420, 380, 70, 70), cv::Scalar(230, 230, 40), cv::FILLED); // dark in red only
    cv::rectangle(scan, cv::Rect(560, 380, 70, 70), cv::Scalar(230, 40, 40), cv::FILLED); // green and red
    cv::rectangle(scan, cv::Rect(700, 380, 70, 70), cv::Scalar(10, 10, 10), cv::FILLED); // all three
    cv::putText(scan, "LOT 2401", { 420, 600 }, cv::FONT_HERSHEY_SIMPLEX, 1.4, cv::Scalar(60, 50, 40), 3);
    cv::Mat noise(scan.size(), CV_8UC3);
    // The noise matrix is unsigned, so negative draws saturate to 0 and the noise can only
    // brighten the scan.
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
    cv::Mat out;
    cv::add(scan, noise, out);
    return out;
}

} // namespace

TEST_F(CandidateSearch, MaskAndBoxesMatchTheOpenCvNumpyReference)
{
    const cv::Mat scan = syntheticScan();
    const std::string scanFile = (m_dir / "scan.png").string();
    const std::string refFile = (m_dir / "mask.png").string();
    ASSERT_TRUE(cv::imwrite(scanFile, scan));
    // The script reads the scan from disk and leaves its mask in refFile; its JSON result is not
    // needed.
    oracle({ "mask", scanFile, refFile });
    // Reading unchanged keeps a single-channel mask single; the default mode would give three
    // channels, which cannot be compared with the detector's CV_8UC1 mask.
    const cv::Mat reference = cv::imread(refFile, cv::IMREAD_UNCHANGED);

    DMDetector detector(kRejectAll);
    detector.detect(scan);
    const cv::Mat& mask = detector.masked_image();
    ASSERT_EQ(mask.type(), CV_8UC1);
    // Comparing matrices of different size throws, so the sizes are settled first.
    ASSERT_EQ(reference.size(), mask.size());
    EXPECT_EQ(cv::countNonZero(mask != reference), 0);

    // One, two and three dark planes give the wrapped sums 255, 254 and 253, each
    // just inside the edge of its patch.
    EXPECT_EQ(mask.at<uchar>(410, 422), 255);
    // Each dark plane adds 255 in eight bits: 255 + 255 = 510, less 256, is 254, and three planes
    // give 765 - 512 = 253. The arguments are row, then column; this patch starts at column 560.
    EXPECT_EQ(mask.at<uchar>(410, 562), 254);
    EXPECT_EQ(mask.at<uchar>(410, 702), 253);
    // With three planes no other sum can arise, so a pixel that is not 0 must lie in 253 to 255.
    for (int v = 1; v < 253; ++v)
        ASSERT_EQ(cv::countNonZero(mask == v), 0) << v;

    // The contours come from the reference mask, compared with the detector's above, so a
    // difference here points to the box search and not to the mask.
    const nlohmann::json expected = oracle({ "contours", refFile });
    EXPECT_EQ(candidatesAsJson(detector.squares()), expected["trunc"]);

    // The frame gives one candidate (its inner border is absorbed); the 100 x 105
    // rectangle passes the square test, the 100 x 120 one does not.
    EXPECT_EQ(candidatesNear(detector.squares(), { 140, 140 }, 5), 1);
    EXPECT_EQ(candidatesNear(detector.squares(), { 380, 140 }, 5), 1);
    // The wide radius makes the absence a stronger claim: a box well off the rectangle's centre
    // would be caught too.
    EXPECT_EQ(candidatesNear(detector.squares(), { 620, 150 }, 30), 0);
    EXPECT_EQ(candidatesNear(detector.squares(), { 150, 420 }, 5), 1);
}

TEST_F(CandidateSearch, FramedSquareGivesOnePaddedBoxWithItsCentreAndAngle)
{
    for (const float angle : { 0.f, 12.f, 33.f, 45.f, 71.f }) {
        cv::Mat scan = blankScan(400, 400);
        cv::Point2f p[4];
        cv::RotatedRect({ 200, 190 }, { 100, 100 }, angle).points(p);
        std::vector<cv::Point> poly;
        for (const auto& q : p)
            poly.emplace_back(cvRound(q.x), cvRound(q.y));
        cv::fillPoly(scan, std::vector<std::vector<cv::Point>> { poly }, cv::Scalar(25, 25, 25));

        DMDetector detector(kRejectAll);
        detector.detect(scan);
        ASSERT_EQ(detector.squares().size(), 1u) << angle;
        const cv::RotatedRect fitted
            = cv::minAreaRect(std::vector<cv::Point>(detector.squares()[0].begin(), detector.squares()[0].end()));
        EXPECT_NEAR(fitted.center.x, 200, 2) << angle;
        EXPECT_NEAR(fitted.center.y, 190, 2) << angle;
        // The 100 px side plus 20 px of padding in total, 10 on either side of the unchanged
        // centre.
        EXPECT_NEAR(fitted.size.width, 120, 3) << angle;
        EXPECT_NEAR(fitted.size.height, 120, 3) << angle;
        // A square looks the same after each quarter turn, so the angles are compared modulo 90;
        // adding 360 keeps the dividend positive. A drawn angle of 71 fitted as -19 gives 270,
        // which leaves 0, and a fit slightly below the drawn angle leaves nearly 90, hence the
        // second half of the check.
        const double turned = std::fmod(fitted.angle - angle + 360.0, 90.0);
        EXPECT_TRUE(turned < 2 || turned > 88) << angle << " fitted " << fitted.angle;
    }
}

TEST_F(CandidateSearch, SideRatioAtTheSquareLimitPassesWithTruncatedCorners)
{
    const std::string file = (m_dir / "boundary.png").string();
    // The script draws a mask whose box lies right at the limit. The case tells truncation from
    // rounding only while `round` is empty and `trunc` holds one box, so both are asserted before
    // the detector is asked.
    oracle({ "boundary", file });
    const cv::Mat mask = cv::imread(file, cv::IMREAD_UNCHANGED);
    const nlohmann::json expected = oracle({ "contours", file });
    ASSERT_EQ(expected["round"].size(), 0u); // rounded corners would fail the square test
    ASSERT_EQ(expected["trunc"].size(), 1u);

    const DMDetector detector(kRejectAll);
    EXPECT_EQ(candidatesAsJson(detector._getContours(mask)), expected["trunc"]);
}

TEST_F(CandidateSearch, AreaBoundsAreExclusive)
{
    struct Case {
        const char* what;
        std::vector<cv::Point> polygon;
        std::size_t candidates;
    };
    // A diamond with integer vertices traces to exactly its area 2a^2; an upright
    // rectangle from column x0 to x1 to (x1 - x0)(y1 - y0).
    const std::vector<Case> cases {
        { "area 1250", { { 100, 75 }, { 125, 100 }, { 100, 125 }, { 75, 100 } }, 0 },
        { "area 1352", { { 100, 74 }, { 126, 100 }, { 100, 126 }, { 74, 100 } }, 1 },
        { "area 135000", { { 10, 10 }, { 370, 10 }, { 370, 385 }, { 10, 385 } }, 0 },
        { "area 134640", { { 10, 10 }, { 370, 10 }, { 370, 384 }, { 10, 384 } }, 1 },
    };
    const DMDetector detector(kRejectAll);
    // The cases sit on and just inside the limits 1250 and 135000: 2 x 25 x 25 = 1250 and 360 x
    // 375 = 135000 are refused, 2 x 26 x 26 = 1352 and 360 x 374 = 134640 pass.
    for (const Case& c : cases) {
        cv::Mat mask = cv::Mat::zeros(420, 420, CV_8UC1);
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>> { c.polygon }, cv::Scalar(255));
        std::vector<std::vector<cv::Point>> traced;
        // Confirms that the drawn shape is traced with the polygon's own area; otherwise a wrong
        // count could come from the drawing instead of the limit.
        cv::findContours(mask.clone(), traced, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        ASSERT_EQ(traced.size(), 1u);
        ASSERT_DOUBLE_EQ(cv::contourArea(traced[0]), cv::contourArea(c.polygon)) << c.what;
        EXPECT_EQ(detector._getContours(mask).size(), c.candidates) << c.what;
    }
}

TEST_F(CandidateSearch, OverlappingBoxesMergeAndBorderBoxesAreNotClipped)
{
    cv::Mat mask = cv::Mat::zeros(400, 500, CV_8UC1);
    cv::rectangle(mask, cv::Rect(100, 100, 100, 100), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(150, 150, 100, 100), cv::Scalar(255), 3);
    cv::rectangle(mask, cv::Rect(0, 300, 90, 90), cv::Scalar(255), cv::FILLED); // at the left edge
    const DMDetector detector(kRejectAll);
    const Candidates boxes = detector._getContours(mask);
    // The outline overlaps the filled square and the two give one box; the rectangle at the left
    // edge gives the other.
    ASSERT_EQ(boxes.size(), 2u);
    int minX = 1000;
    for (const Candidate& box : boxes)
        for (const cv::Point& p : box)
            minX = std::min(minX, p.x);
    // Padding pushes the edge box past column 0, and its corners keep their negative x.
    EXPECT_LT(minX, 0);
    EXPECT_TRUE(detector._getContours(cv::Mat::zeros(100, 100, CV_8UC1)).empty());
}

TEST(PadBox, GrowsBothSidesAndKeepsCentreAndAngle)
{
    const cv::RotatedRect rect({ 100, 80 }, { 60, 50 }, 30);
    // The 20 is the growth of the whole side, not of each end: 60 x 50 becomes 80 x 70.
    const cv::RotatedRect padded = padBox(rect, 20);
    EXPECT_EQ(padded.center, cv::Point2f(100, 80));
    EXPECT_EQ(padded.size, cv::Size2f(80, 70));
    EXPECT_EQ(padded.angle, 30.f);
    EXPECT_EQ(rect.size, cv::Size2f(60, 50));
}

TEST_F(CandidateSearch, ConstantsAndUsageErrors)
{
    DMDetector detector(kRejectAll);
    EXPECT_EQ(detector.min_area(), 1250.0);
    EXPECT_EQ(detector.max_area(), 135000.0);
    // The comparison is exact, so the constant must be this nine-digit decimal; 1.0 / 6 would not
    // equal it.
    EXPECT_EQ(detector.sqr_moments()[0], 0.166666667);
    EXPECT_EQ(detector.net_input_size(), 105);
    // There is no mask to build before a scan has been given, so this must come before any
    // successful detect on the same detector.
    EXPECT_THROW(detector._getMask(), std::logic_error);
    EXPECT_THROW(detector.detect(cv::Mat(50, 50, CV_8UC1, cv::Scalar(0))), std::invalid_argument);
}
