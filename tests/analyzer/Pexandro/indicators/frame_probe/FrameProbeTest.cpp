/*
 * Checks the steps that take an outline, given as offsets from an origin, to an upright picture:
 * turning it into pixel points and a box, cutting that box out of the image, and turning and
 * padding the cut to a wanted size. The early tests take one step at a time with numbers worked by
 * hand. The last one chains the steps over many angles and compares every result with a Python
 * script that is given the same image and cases. Both sides are matched by position, so cases and
 * expected results must be pushed in the same order.
 */
#include "Pexandro/indicators/frame_probe/frame_probe.h"
#include "Pexandro/pyjson/PyJson.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

using namespace Pexandro::frame_probe;
using Pexandro::pyjson::Json;

namespace {

constexpr double kPi = std::numbers::pi;

const std::string kOracle = QUORVEL_SOURCE_DIR "/tests/analyzer/Pexandro/indicators/frame_probe/crop_oracle.py";

// The fixed seed gives the same pixels on each run, so a failure can be repeated. The upper bound
// of a uniform fill is excluded, hence 256 to let the value 255 occur.
cv::Mat noiseImage(int rows, int cols, unsigned seed)
{
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Size and type are compared first because cv::norm throws on images that differ in either. Two
// empty images of one size and type count as equal without a call to norm.
bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// Expects one complete JSON value on each line. A newline at the end of the text adds no extra
// entry, but a blank line in between would be handed to the parser.
std::vector<Json> jsonLines(const std::string& text)
{
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(Pexandro::pyjson::loads(line));
    return lines;
}

} // namespace

// y grows downwards, so a counter-clockwise turn lowers y: x' = x cos + y sin and y' = y cos - x
// sin. For (10, 0) at 30 degrees that is (8.66, -5).
TEST(ChangeCartesian, TurnsCounterClockwiseAsDisplayed)
{
    const Vec2 a = change_cartesian({ 10, 0 }, kPi / 6);
    EXPECT_NEAR(a[0], 8.660254037844387, 1e-12);
    EXPECT_NEAR(a[1], -5.0, 1e-12);

    // Compared exactly, without a tolerance: cos 0 is 1 and sin 0 is 0 in floating point, so an
    // upright outline must keep its coordinates to the last bit.
    const Vec2 same = change_cartesian({ 3.25, -7.5 }, 0.0);
    EXPECT_EQ(same[0], 3.25);
    EXPECT_EQ(same[1], -7.5);

    // The double nearest to pi/2 has a cosine of about 6e-17 and a sine that rounds to exactly 1.
    // That is why one component gets a tolerance and the other does not.
    const Vec2 up = change_cartesian({ 1, 0 }, kPi / 2); // straight up on the image
    EXPECT_NEAR(up[0], 0.0, 1e-15);
    EXPECT_EQ(up[1], -1.0);
    const Vec2 right = change_cartesian({ 0, 1 }, kPi / 2);
    EXPECT_EQ(right[0], 1.0);
    EXPECT_NEAR(right[1], 0.0, 1e-15);
}

TEST(PointBox, WorkedExamplesAndClamping)
{
    // Offsets are x, y, while the shape is rows, columns, channels, so here x may reach 800 and y
    // 1000. The expected boxes are y min, y max, x min, x max.
    const std::vector<Vec2> dims = { { 10, 20 }, { 50, 20 }, { 50, 80 }, { 10, 80 } };
    const std::vector<int> shape = { 1000, 800, 3 };

    struct Case {
        const char* name;
        std::vector<Vec2> dims;
        Vec2 origin;
        double angle;
        std::vector<int> shape;
        bool clipped;
        std::vector<Point> points;
        Box box;
    };
    // The quarter turn traced: offset (10, 20) turns to (20, -10), and with the origin (100, 200)
    // it lands on (120, 190). Points are never held to the image, only the box is, and `clipped`
    // tells whether a truncated point lay outside. A coordinate equal to the width or height still
    // counts as inside, because the box ends serve as excluded stops when the image is cut.
    const std::vector<Case> cases = {
        { "angle 0", dims, { 100, 200 }, 0.0, shape, false, { { 110, 220 }, { 150, 220 }, { 150, 280 }, { 110, 280 } },
            { 220, 280, 110, 150 } },
        { "angle pi/2", dims, { 100, 200 }, kPi / 2, shape, false,
            { { 120, 190 }, { 120, 150 }, { 180, 150 }, { 180, 190 } }, { 150, 190, 120, 180 } },
        // -0.7 truncates toward zero to 0: inside, not clipped.
        { "x -0.7", { { -0.7, 5 }, { 10, 5 } }, { 0, 0 }, 0.0, shape, false, { { 0, 5 }, { 10, 5 } }, { 5, 5, 0, 10 } },
        // -1.2 becomes -1: the box is held at 0, the point itself stays.
        { "x -1.2", { { -1.2, 5 }, { 10, 5 } }, { 0, 0 }, 0.0, shape, true, { { -1, 5 }, { 10, 5 } }, { 5, 5, 0, 10 } },
        { "y above", { { 5, -3 }, { 10, 5 } }, { 0, 0 }, 0.0, shape, true, { { 5, -3 }, { 10, 5 } }, { 0, 5, 5, 10 } },
        { "x max on the width", { { 700, 5 }, { 800, 9 } }, { 0, 0 }, 0.0, shape, false, { { 700, 5 }, { 800, 9 } },
            { 5, 9, 700, 800 } },
        { "x max one past", { { 700, 5 }, { 801, 9 } }, { 0, 0 }, 0.0, shape, true, { { 700, 5 }, { 801, 9 } },
            { 5, 9, 700, 800 } },
        { "y max on the height", { { 5, 990 }, { 9, 1000 } }, { 0, 0 }, 0.0, shape, false, { { 5, 990 }, { 9, 1000 } },
            { 990, 1000, 5, 9 } },
        { "y max one past", { { 5, 990 }, { 9, 1001 } }, { 0, 0 }, 0.0, shape, true, { { 5, 990 }, { 9, 1001 } },
            { 990, 1000, 5, 9 } },
        // Each bound is held on its own: a box wholly right of the image keeps its x_min.
        { "wholly right", { { 900, 5 }, { 950, 9 } }, { 0, 0 }, 0.0, shape, true, { { 900, 5 }, { 950, 9 } },
            { 5, 9, 900, 800 } },
        { "all four sides", { { -5, -5 }, { 805, 1005 } }, { 0, 0 }, 0.0, shape, true, { { -5, -5 }, { 805, 1005 } },
            { 0, 1000, 0, 800 } },
        { "no image shape", { { -5, -5 }, { 805, 1005 } }, { 0, 0 }, 0.0, {}, false, { { -5, -5 }, { 805, 1005 } },
            { -5, 1005, -5, 805 } },
        // The sum is truncated, not its parts: 0.6 + 0.6 gives 1.
        { "origin added first", { { 0.6, 0.6 } }, { 0.6, 0.6 }, 0.0, shape, false, { { 1, 1 } }, { 1, 1, 1, 1 } },
    };
    for (const Case& c : cases) {
        const PointBox r = point_box(c.dims, c.origin, c.angle, c.shape);
        EXPECT_EQ(r.clipped, c.clipped) << c.name;
        EXPECT_EQ(r.points, c.points) << c.name;
        EXPECT_EQ(r.box, c.box) << c.name;
    }
}

TEST(PointBox, RefusesMalformedArguments)
{
    const std::vector<Vec2> dims = { { 1, 2 } };
    EXPECT_THROW((void)point_box({}, { 0, 0 }, 0.0), GeometryError);
    // A shape needs its three values; an empty one means no image bounds, as the "no image shape"
    // case above shows, but two values are refused.
    const std::vector<int> twoValues = { 10, 10 };
    EXPECT_THROW((void)point_box(dims, { 0, 0 }, 0.0, twoValues), GeometryError);
    EXPECT_THROW((void)point_box(dims, { 0, 0 }, std::numeric_limits<double>::quiet_NaN()), GeometryError);
    // 1e12 does not fit a 32-bit int, and converting a double that is out of range is undefined in
    // C++, so such a coordinate has to be refused before it is truncated.
    const std::vector<Vec2> far = { { 1e12, 0 } };
    EXPECT_THROW((void)point_box(far, { 0, 0 }, 0.0), GeometryError);
}

TEST(Slice, ClampsEndsAndNeverWraps)
{
    // Each pixel stores its own row and column, so the first pixel of a cut tells where the cut
    // began.
    cv::Mat image(6, 8, CV_8UC3);
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            image.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(r), static_cast<uchar>(c), 7);

    const cv::Mat inner = slice(image, 1, 4, 2, 7);
    EXPECT_EQ(inner.rows, 3);
    EXPECT_EQ(inner.cols, 5);
    EXPECT_EQ(inner.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 7));

    const cv::Mat held = slice(image, -3, 100, -1, 3); // a negative start is 0, not "from the end"
    EXPECT_EQ(held.rows, 6);
    EXPECT_EQ(held.cols, 3);
    EXPECT_EQ(held.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 7));

    // Equal ends, reversed ends and a start past the last row (7 of 6) all give an empty picture
    // instead of an exception, so callers must be ready for an empty cut.
    EXPECT_TRUE(slice(image, 4, 4, 0, 8).empty());
    EXPECT_TRUE(slice(image, 5, 2, 0, 8).empty());
    EXPECT_TRUE(slice(image, 0, 6, 3, -2).empty()); // a negative stop is 0, not "from the end"
    EXPECT_TRUE(slice(image, 7, 9, 0, 8).empty());
}

TEST(RotateAndCrop, UprightExamples)
{
    // 100 rows by 60 columns. The wanted size is also height first, so { 90, 80 } asks for 90 rows
    // and 80 columns.
    const cv::Mat frame = noiseImage(100, 60, 1);

    // Width 80 wanted: 10 black columns each side, rows 5..95 of the frame.
    const cv::Mat a = rotate_and_crop(frame, { 90, 80 }, 0.0);
    ASSERT_EQ(a.rows, 90);
    ASSERT_EQ(a.cols, 80);
    // cv::countNonZero takes a single channel only; reshape(1) lays the three channels side by
    // side so that all of them are counted.
    EXPECT_EQ(cv::countNonZero(a.colRange(0, 10).reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(a.colRange(70, 80).reshape(1)), 0);
    EXPECT_TRUE(samePixels(a.colRange(10, 70), frame.rowRange(5, 95)));

    // 81 wanted: the padding is int(10.5) = 10 and the result stays 80 wide.
    const cv::Mat b = rotate_and_crop(frame, { 90, 81 }, 0.0);
    EXPECT_EQ(b.rows, 90);
    EXPECT_EQ(b.cols, 80);

    // A frame wider than wanted gets no padding, even for a negative difference.
    const cv::Mat c = rotate_and_crop(frame, { 40, 20 }, 0.0);
    EXPECT_EQ(c.rows, 40);
    EXPECT_EQ(c.cols, 20);
    // The window is centred: (100 - 40) / 2 = 30 rows are dropped above and (60 - 20) / 2 = 20
    // columns on the left.
    EXPECT_TRUE(samePixels(c, frame(cv::Range(30, 70), cv::Range(20, 40))));

    // At pi/2 the canvas swaps width and height; the turned 60 x 100 picture is smaller
    // than 90 x 80 in rows, so the window is cut back to it.
    const cv::Mat d = rotate_and_crop(frame, { 90, 80 }, kPi / 2);
    EXPECT_EQ(d.rows, 80); // canvas rows = frame padded width (80)
    EXPECT_EQ(d.cols, 80);
}

TEST(RotateAndCrop, BordersAreBlackForAFrameCutFromABiggerImage)
{
    // A view into a bright image: its padding must not take the surrounding pixels.
    cv::Mat scan(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    // OpenCV's border functions can read the parent image around a view unless told to treat it as
    // isolated. White lies on both sides of this view, so borrowed pixels would show up in the two
    // counts below.
    const cv::Mat frame = scan(cv::Range(50, 150), cv::Range(70, 130));
    const cv::Mat r = rotate_and_crop(frame, { 90, 80 }, 0.0);
    ASSERT_EQ(r.cols, 80);
    EXPECT_EQ(cv::countNonZero(r.colRange(0, 10).reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(r.colRange(70, 80).reshape(1)), 0);
    EXPECT_EQ(scan.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255)); // the scan itself is untouched
}

TEST(RotateAndCrop, RefusesFramesWithoutColourAxis)
{
    EXPECT_THROW((void)rotate_and_crop(cv::Mat(), { 10, 10 }, 0.0), GeometryError);
    EXPECT_THROW((void)rotate_and_crop(cv::Mat(10, 10, CV_8UC1, cv::Scalar(1)), { 10, 10 }, 0.0), GeometryError);
}

TEST(RotateAndCrop, IndicatorSizesAreHeldToThePixelBound)
{
    // cv::Size is width first and iq_dim is height first, so the row of 30000 pixels is { 30000, 1
    // } as a frame and { 1, 30000 } as a wanted size.
    struct Case {
        const char* what;
        cv::Size frame;
        Vec2 iq_dim;
        double angle;
    };
    // Each would allocate beyond the bound; none may reach the allocator.
    const Case refused[] = {
        // 10 rows padded to 26843546 columns: 268435460 pixels, 4 above 2^28.
        { "widened just beyond the bound", { 10, 10 }, { 10, 26843546 }, 0.0 },
        { "widened to the largest int", { 10, 10 }, { 10, 2147483000.0 }, 0.0 },
        // One row of 30000 turned by 45 degrees needs a canvas of 21213 x 21213.
        { "turned canvas beyond the bound", { 30000, 1 }, { 1, 30000 }, std::numbers::pi / 4 },
    };
    for (const Case& c : refused) {
        const cv::Mat frame(c.frame, CV_8UC3, cv::Scalar(1, 2, 3));
        EXPECT_THROW((void)rotate_and_crop(frame, c.iq_dim, c.angle), GeometryError) << c.what;
    }
    // The same row upright needs no more than itself.
    const cv::Mat row(cv::Size(30000, 1), CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(rotate_and_crop(row, { 1, 30000 }, 0.0).size(), cv::Size(30000, 1));
}

// The same image, the same boxes and the same steps in python3-opencv (the same OpenCV
// build): the points, boxes and cut pictures must be identical.
TEST(RotateAndCrop, MatchesOpenCvPythonOracle)
{
    testsupport::TempDir dir;
    const cv::Mat image = noiseImage(420, 520, 7);
    // PNG is lossless, so the script reads exactly the pixels held here; a lossy format would
    // break the comparison for equality.
    ASSERT_TRUE(cv::imwrite((dir / "scan.png").string(), image));
    const std::vector<int> shape = { image.rows, image.cols, image.channels() };

    // Quarter and diagonal turns in both directions, one angle beyond half a turn, and some close
    // to zero, where a shortcut for upright frames could differ from a real turn.
    const std::vector<double> angles = { 0.0, kPi / 2, -kPi / 2, kPi, -kPi, kPi / 4, -kPi / 4, 3 * kPi / 4,
        -5 * kPi / 4, kPi / 6, 0.0123, -0.0071, 0.37, -1.234, 2.71, 1e-9 };
    struct Geometry {
        std::vector<Vec2> dims;
        Vec2 iq_dim;
    };
    const std::vector<Geometry> geometries = {
        { { { -40, 10 }, { 60, 10 }, { 60, 150 }, { -40, 150 } }, { 130, 90 } },
        { { { 12.5, -30.25 }, { 83.5, -30.25 }, { 83.5, 20.75 }, { 12.5, 20.75 } }, { 45.5, 71.5 } },
        { { { -24, 0 }, { 216, 0 }, { 216, 240 }, { -24, 240 } }, { 190.00000000000003, 230 } },
        { { { 0, 0 }, { 31, 0 }, { 31, 77 }, { 0, 77 } }, { 90, 120 } }, // wanted bigger than the box
    };
    // The first origin is the middle of the image, the second lies on half pixels. At angle 0 the
    // third outline reaches y = 210 + 240 = 450, past the 420 rows, so clipped cuts are compared
    // too.
    const std::vector<Vec2> origins = { { 260, 210 }, { 259.5, 211.5 } };

    Json cases = Json::array();
    struct Expected {
        PointBox placed;
        cv::Mat crop;
    };
    std::vector<Expected> expected;
    // 16 angles, 4 outlines and 2 origins make 128 cases. Each pass adds one entry to `cases` and
    // one to `expected`, which keeps the two in step.
    for (const double angle : angles)
        for (const Geometry& g : geometries)
            for (const Vec2& origin : origins) {
                Json c;
                c["dims"] = Json::array();
                for (const Vec2& d : g.dims)
                    c["dims"].push_back({ d[0], d[1] });
                c["origin"] = { origin[0], origin[1] };
                c["angle"] = angle;
                c["iq_dim"] = { g.iq_dim[0], g.iq_dim[1] };
                cases.push_back(c);
                const PointBox placed = point_box(g.dims, origin, angle, shape);
                const cv::Mat frame = slice(image, placed.box[0], placed.box[1], placed.box[2], placed.box[3]);
                expected.push_back({ placed, rotate_and_crop(frame, g.iq_dim, angle) });
            }
    testsupport::writeFile(dir / "cases.json", Pexandro::pyjson::dumps(cases));

    const auto r = testsupport::runPython(testsupport::readFile(kOracle),
        { (dir / "scan.png").string(), (dir / "cases.json").string(), dir.path().string() });
    // These two checks stop the test, since the loop below indexes the script's lines by case
    // number.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& o = lines[i];
        const PointBox& p = expected[i].placed;
        const std::string where = "case " + std::to_string(i) + " " + Pexandro::pyjson::dumps(cases[i]);
        EXPECT_EQ(o["clipped"].get<bool>(), p.clipped) << where;
        EXPECT_EQ(o["points"].get<std::vector<Point>>(), p.points) << where;
        EXPECT_EQ(o["box"].get<Box>(), p.box) << where;
        const cv::Mat& mine = expected[i].crop;
        const std::vector<int> oShape = o["shape"].get<std::vector<int>>();
        ASSERT_EQ(oShape.size(), 3u) << where;
        // For an empty cut only the emptiness is compared; no picture is looked for.
        if (oShape[0] * oShape[1] == 0) {
            EXPECT_TRUE(mine.empty()) << where;
            continue;
        }
        EXPECT_EQ(mine.rows, oShape[0]) << where;
        EXPECT_EQ(mine.cols, oShape[1]) << where;
        // cv::imread returns an empty image when the file is missing instead of throwing, and
        // samePixels then fails because the size differs from the crop's.
        const cv::Mat theirs = cv::imread((dir / ("case_" + std::to_string(i) + ".png")).string(), cv::IMREAD_COLOR);
        EXPECT_TRUE(samePixels(mine, theirs)) << where;
    }
}
