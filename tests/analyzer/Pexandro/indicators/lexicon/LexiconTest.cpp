/*
 * Checks the ink mask, signal and colour routines in two ways: against values that can be worked
 * out by hand, and against Python steps run on the same input. A comparison test builds its input,
 * hands it over through a Workspace, runs a script, then does the same work in C++ and compares
 * exactly, so a difference in the last bit of a sum fails. Random input comes from generators with
 * fixed seeds, so the C++ side draws the same cases each run. The tests share no state: each makes
 * the workspace or generator it needs, so they can run in any order.
 */
#include "PyOracle.h"

#include "Pexandro/indicators/lexicon/lexicon.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

using namespace Pexandro::lexicon;
using oracle::Json;
using Pexandro::pyjson::dumps;

namespace {

// Adds a whole number between -noise and +noise to each channel of each pixel, in place. The same
// seed gives the same noise, which keeps a fixture stable between runs.
void addNoise(cv::Mat& img, int noise, int seed)
{
    // The sum is formed in signed 16 bits because it can leave the byte range: 3 - 8 is -5 and 250
    // + 8 is 258.
    cv::Mat n(img.size(), CV_16SC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    // The upper bound of a uniform fill is exclusive, hence noise + 1.
    rng.fill(n, cv::RNG::UNIFORM, -noise, noise + 1);
    cv::Mat wide;
    img.convertTo(wide, CV_16SC3);
    wide += n;
    // The conversion back saturates, so -5 becomes 0 and 258 becomes 255 instead of wrapping
    // round.
    wide.convertTo(img, CV_8UC3);
}

// A dark ellipse of ink, and a blue bar (dark in green and red only) touching the right edge.
cv::Mat blobFixture()
{
    cv::Mat img(90, 120, CV_8UC3, cv::Scalar(230, 225, 220));
    cv::ellipse(img, cv::Point(45, 45), cv::Size(25, 18), 20, 0, 360, cv::Scalar(60, 50, 40), -1);
    // Scalars are in blue, green, red order. The bar starts at x = 95 and is 25 wide, so it ends
    // exactly at the image width of 120.
    cv::rectangle(img, cv::Rect(95, 20, 25, 30), cv::Scalar(200, 40, 30), -1);
    addNoise(img, 8, 1);
    return img;
}

// Each channel rises across the image at its own rate.
cv::Mat gradientFixture()
{
    cv::Mat img(40, 64, CV_8UC3);
    // The formulas stay within a byte for this size, so the casts do not wrap: blue reaches 4 * 63
    // = 252, green goes down to 250 - 189 - 39 = 22 and red reaches 100 + 78 = 178. A larger image
    // would need other factors.
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(
                static_cast<uchar>(4 * x), static_cast<uchar>(250 - 3 * x - y), static_cast<uchar>(100 + 2 * y));
    return img;
}

// A disc dark in blue and green, a square dark in red only, a thin dark line.
cv::Mat shapesFixture()
{
    cv::Mat img(100, 140, CV_8UC3, cv::Scalar(235, 235, 235));
    cv::circle(img, cv::Point(40, 50), 22, cv::Scalar(40, 50, 210), -1);
    cv::rectangle(img, cv::Rect(85, 25, 36, 36), cv::Scalar(220, 215, 30), -1);
    cv::line(img, cv::Point(5, 95), cv::Point(135, 92), cv::Scalar(20, 20, 20), 1);
    addNoise(img, 6, 2);
    return img;
}

// A disc that the frame's left edge cuts.
cv::Mat edgeDiscFixture()
{
    cv::Mat img(70, 90, CV_8UC3, cv::Scalar(240, 240, 240));
    // The centre is at x = 8 and the radius is 26, so the disc would begin at x = -18 and only its
    // right part is drawn.
    cv::circle(img, cv::Point(8, 35), 26, cv::Scalar(30, 30, 30), -1);
    addNoise(img, 5, 3);
    return img;
}

// One call of ink_mask on a named fixture. An empty circleMinArea travels to Python as null and
// arrives there as None; it must hold a value when isCircle is set, since the circle search
// compares contour areas with it.
struct MaskCase {
    std::string image;
    double threshold;
    int iterations;
    std::optional<double> circleMinArea;
    bool isCircle;
};

} // namespace

// Runs a table of cases through Python in one go and then repeats each one in C++. The reference
// marks a pixel as ink when a channel is at or below max * t + min * (1 - t), joins the channels,
// closes small holes and erodes; with the circle flag it returns a filled disc instead.
TEST(InkMask, MatchesReferenceOnFixtures)
{
    oracle::Workspace ws;
    ws.put("blob.png", blobFixture());
    ws.put("gradient.png", gradientFixture());
    ws.put("shapes.png", shapesFixture());
    ws.put("edge.png", edgeDiscFixture());

    // The table includes the ends of the ranges: threshold 0 keeps only the minimum of a channel,
    // threshold 1 marks every pixel, and 0 iterations skip the erosion. In shapes.png the square's
    // contour covers about 35 * 35 = 1225 and the disc about 3.14 * 22 * 22 = 1520, so a minimum
    // of 1400 leaves the disc and 2000 leaves nothing.
    const std::vector<MaskCase> cases = {
        { "blob.png", 0.5, 1, std::nullopt, false },
        { "blob.png", 0.35, 3, std::nullopt, false },
        { "blob.png", 0.0, 0, std::nullopt, false },
        { "blob.png", 1.0, 2, std::nullopt, false },
        { "gradient.png", 0.3, 1, std::nullopt, false },
        { "gradient.png", 0.61, 0, std::nullopt, false },
        { "shapes.png", 0.5, 1, std::nullopt, false },
        { "shapes.png", 0.5, 1, 100.0, true },
        { "shapes.png", 0.45, 2, 0.0, true },
        { "shapes.png", 0.5, 0, 1400.0, true },
        { "shapes.png", 0.5, 0, 2000.0, true }, // nothing that large: both fail
        { "blob.png", 0.5, 1, 50.0, true },
        { "edge.png", 0.5, 1, 10.0, true },
        { "gradient.png", 0.3, 1, 5.0, true },
    };
    Json jcases = Json::array();
    for (const auto& c : cases)
        jcases.push_back({ { "img", c.image }, { "t", c.threshold }, { "it", c.iterations },
            { "cma", c.circleMinArea ? Json(*c.circleMinArea) : Json(nullptr) }, { "circle", c.isCircle } });

    // The cases sit inside a Python literal in triple quotes, so their text must not contain three
    // single quotes or a backslash, which Python would interpret before the JSON is parsed. The
    // index k links a case, its entry in the result list and its ref file.
    const Json ref = ws.run("cases = json.loads('''" + dumps(jcases) + R"PY(''')
res = []
for k, c in enumerate(cases):
    m = ink_mask(img(c["img"]), c["t"], c["it"], c["cma"], c["circle"])
    if m is not None:
        save("ref%d.png" % k, m)
    res.append(m is not None)
out(res)
)PY");

    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(testing::Message() << "case " << k << " " << c.image);
        // The frame is read back from the folder, so both sides start from the same decoded file.
        const cv::Mat frame = ws.get(c.image);
        const Reading<cv::Mat> mask = ink_mask(frame, c.threshold, c.iterations, c.circleMinArea, c.isCircle);
        // Both sides must agree on whether there is a mask at all. This has to come before value()
        // and before the ref file is read, because the script saves no file for a case without a
        // mask.
        ASSERT_EQ(mask.ok(), ref[k].get<bool>());
        if (!mask.ok())
            continue;
        EXPECT_TRUE(oracle::sameMask(mask.value(), ws.get("ref" + std::to_string(k) + ".png")));
        // Only 0 and 255, as the stain analysis relies on.
        EXPECT_EQ(cv::countNonZero(mask.value() == 0) + cv::countNonZero(mask.value() == 255), frame.rows * frame.cols);
    }
}

// In a frame of one colour the maximum and the minimum are both 90, so the limit is 90 too and
// every pixel counts as ink.
TEST(InkMask, InkEverywhereLosesABandAlongTheEdges)
{
    const cv::Mat frame(30, 40, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int iterations : { 0, 1, 3 }) {
        const auto mask = ink_mask(frame, 0.5, iterations);
        ASSERT_TRUE(mask.ok());
        // Outside the frame counts as empty, so each pass of the 5 by 5 kernel takes 2 pixels from
        // every side. Three passes take 6, which leaves 28 by 18 of the 40 by 30 frame; zero
        // passes leave it whole.
        const int band = 2 * iterations;
        cv::Mat expected = cv::Mat::zeros(frame.size(), CV_8U);
        expected(cv::Rect(band, band, frame.cols - 2 * band, frame.rows - 2 * band)).setTo(255);
        EXPECT_TRUE(oracle::sameMask(mask.value(), expected)) << iterations;
    }
}

// With threshold 0 the limit is the channel's own minimum, here 200, 120 and 200. No erosion is
// asked for, so the patches must come out at their full size.
TEST(InkMask, ThresholdZeroMarksOnlyTheMinimumOfAChannel)
{
    cv::Mat frame(50, 50, CV_8UC3, cv::Scalar(210, 200, 210));
    frame(cv::Rect(10, 10, 10, 10)).setTo(cv::Scalar(200, 120, 200)); // the minimum of every channel
    frame(cv::Rect(2, 2, 3, 3)).setTo(cv::Scalar(201, 121, 201)); // one above it
    // Its green value of 200 and red value of 210 are those of the background, so this patch is
    // ink through the blue channel alone and shows that one channel is enough.
    frame(cv::Rect(32, 12, 6, 6)).setTo(cv::Scalar(200, 200, 210)); // the blue minimum again
    const auto mask = ink_mask(frame, 0.0, 0);
    ASSERT_TRUE(mask.ok());
    cv::Mat expected = cv::Mat::zeros(frame.size(), CV_8U);
    expected(cv::Rect(10, 10, 10, 10)).setTo(255);
    expected(cv::Rect(32, 12, 6, 6)).setTo(255);
    EXPECT_TRUE(oracle::sameMask(mask.value(), expected));
}

// Takes the contour area from the reference and uses it as the limit itself, then half a unit
// less. One erosion turns the 24 by 20 block into 20 by 16; contour areas run between pixel
// centres, so the area is 19 * 15 = 285.
TEST(InkMask, CircleSearchNeedsAnAreaStrictlyAboveTheMinimum)
{
    oracle::Workspace ws;
    // A black square: every candidate finds the same contour.
    cv::Mat frame(60, 60, CV_8UC3, cv::Scalar(240, 240, 240));
    frame(cv::Rect(15, 20, 24, 20)).setTo(cv::Scalar(10, 10, 10));
    ws.put("square.png", frame);
    const Json areas = ws.run(R"PY(
f = img("square.png")
areas = set()
m = ink_mask(f, 0.5, 1)
cnts, _ = cv2.findContours(m, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
out(sorted(cv2.contourArea(c) for c in cnts))
)PY");
    // The next line reads the first entry, so a list of any other length has to stop the test
    // here.
    ASSERT_EQ(areas.size(), 1u);
    const double area = areas[0].get<double>();

    // 285 is not greater than 285, so the search finds nothing and must give a reason. With 284.5
    // the same contour qualifies.
    const auto atLimit = ink_mask(frame, 0.5, 1, area, true);
    ASSERT_FALSE(atLimit.ok());
    EXPECT_FALSE(atLimit.failure().reason.empty());
    const auto below = ink_mask(frame, 0.5, 1, area - 0.5, true);
    ASSERT_TRUE(below.ok());
    EXPECT_GT(cv::countNonZero(below.value()), 0);

    // A blank page after a full erosion has no contour at all.
    const cv::Mat blank(20, 20, CV_8UC3, cv::Scalar(250, 250, 250));
    // The page has one colour and therefore counts as ink everywhere. Five erosions take 10 pixels
    // from each side of a 20 pixel page, so nothing is left, and even a minimum area of 0 cannot
    // help.
    EXPECT_FALSE(ink_mask(blank, 0.5, 5, 0.0, true).ok());
}

// A square and a slightly elongated ellipse: the mean over every pair of invariant
// and reference value prefers the ellipse, where comparing equal ranks only
// would prefer the square.
TEST(InkMask, CircleSearchComparesEveryInvariantWithEveryReference)
{
    // The reference subtracts a column of seven values from a row of seven, which broadcasts to a
    // 7 by 7 table, and averages the 49 squares. The contour with the smallest mean wins.
    cv::Mat frame(140, 240, CV_8UC3, cv::Scalar(240, 240, 240));
    // The square is dark in red only and the ellipse in blue only, so each shape also appears
    // alone in a candidate mask. Both corner points belong to the rectangle, which makes it 60 by
    // 60.
    cv::rectangle(frame, cv::Point(10, 30), cv::Point(69, 89), cv::Scalar(240, 200, 20), -1);
    cv::ellipse(frame, cv::Point(170, 70), cv::Size(28, 21), 0, 0, 360, cv::Scalar(20, 200, 240), -1);
    // With this patch green runs from 20 to 240 and its limit is 130, so the shapes' green of 200
    // is not ink. Without it the limit would be 220 and both shapes would be ink in green as well.
    frame(cv::Rect(100, 5, 3, 3)).setTo(cv::Scalar(240, 20, 240)); // gives green a range; erodes away
    const auto disc = ink_mask(frame, 0.5, 1, 100.0, true);
    ASSERT_TRUE(disc.ok());
    // Arguments of at() are row, then column: this is the centre of the ellipse, and the next line
    // looks at a point inside the square. The result is the chosen contour's enclosing circle,
    // filled, so it covers one shape and not the other.
    EXPECT_EQ(disc.value().at<uchar>(70, 170), 255);
    EXPECT_EQ(disc.value().at<uchar>(60, 40), 0);

    oracle::Workspace ws;
    ws.put("f.png", frame);
    (void)ws.run("save('ref.png', ink_mask(img('f.png'), 0.5, 1, 100.0, True))\nout(True)");
    EXPECT_TRUE(oracle::sameMask(disc.value(), ws.get("ref.png")));
}

// Wrong calls throw, whereas a search that merely finds no circle returns a failed Reading. The
// cases are a circle search without a minimum area, one and four channels instead of three, and an
// empty image.
TEST(InkMask, RefusesBadArguments)
{
    const cv::Mat frame(20, 20, CV_8UC3, cv::Scalar(100, 100, 100));
    EXPECT_THROW((void)ink_mask(frame, 0.5, 1, std::nullopt, true), std::invalid_argument);
    EXPECT_THROW((void)ink_mask(cv::Mat(20, 20, CV_8UC1, cv::Scalar(1)), 0.5, 1), std::invalid_argument);
    EXPECT_THROW((void)ink_mask(cv::Mat(20, 20, CV_8UC4, cv::Scalar(1)), 0.5, 1), std::invalid_argument);
    EXPECT_THROW((void)ink_mask(cv::Mat(), 0.5, 1), std::invalid_argument);
    // Without the circle search the area is never read.
    EXPECT_TRUE(ink_mask(frame, 0.5, 1, std::nullopt, false).ok());
}

// Small inputs whose results can be followed by hand.
TEST(Signals, ListedValues)
{
    // The output may move by at most 0.2 per sample, so it climbs 0.2, 0.4, 0.6 towards 1.
    // Repeated addition rounds, hence the comparison with a tolerance.
    const Signal rising = integrator(Signal({ 0, 1, 1, 1 }), 0.2);
    ASSERT_EQ(rising.size(), 4u);
    EXPECT_DOUBLE_EQ(rising.value(1), 0.2);
    EXPECT_DOUBLE_EQ(rising.value(2), 0.4);
    EXPECT_DOUBLE_EQ(rising.value(3), 0.6);
    EXPECT_EQ(integrator(Signal({ 0, 0.2 }), 0.2), Signal({ 0, 0.2 })); // a step equal to the limit is followed

    // Sample 1 is missing, so its result is missing too and reads as 0. From 3 to 3.1 the step is
    // within the limit and the sample is taken as it is.
    const Signal gap = integrator(Signal({ 0, 5, 3, 3.1 }, { true, false, true, true }), 0.2);
    EXPECT_FALSE(gap.present(1));
    EXPECT_EQ(gap.value(1), 0.0);
    EXPECT_EQ(gap.at(2), 3.0); // starts afresh after the gap
    EXPECT_EQ(gap.at(3), 3.1);
    EXPECT_EQ(integrator(Signal({ 7 }), 0.2), Signal({ 7 }));
    // A limit of 0 allows no movement, so the output keeps its first value.
    EXPECT_EQ(integrator(Signal({ 0, 1, -1 }), 0.0), Signal({ 0, 0, 0 }));

    const Signal s({ 1.5, -2, 4, 0.25 });
    const auto [selfError, selfSignal] = normalized_error(s, s);
    EXPECT_EQ(selfError, 0.0);
    EXPECT_EQ(selfSignal, Signal({ 0, 0, 0, 0 }));
    // Against a signal of zeros the difference is the signal itself, so the squared error equals
    // the energy and the result is 100 percent.
    EXPECT_EQ(normalized_error(s, Signal({ 0, 0, 0, 0 })).first, 100.0);
    // No energy, or nothing present: all missing.
    const auto [zeroError, zeroSignal] = normalized_error(Signal({ 0, 0 }), Signal({ 1, 1 }));
    EXPECT_FALSE(zeroError);
    EXPECT_EQ(zeroSignal.presentCount(), 0u);
    EXPECT_FALSE(normalized_error(Signal::allMissing(3), Signal({ 1, 2, 3 })).first);

    const cv::Mat channel = (cv::Mat_<uchar>(2, 3) << 10, 20, 30, 40, 50, 60);
    const cv::Mat mask = (cv::Mat_<uchar>(2, 3) << 0, 255, 255, 0, 255, 0);
    // Column 0 has no weight and is missing, not 0. Column 1 averages 20 and 50 to 35, and row 0
    // averages 20 and 30 to 25.
    const auto [cols, rows] = masked_avr(channel, mask);
    EXPECT_FALSE(cols.present(0));
    EXPECT_EQ(cols.at(1), 35.0);
    EXPECT_EQ(cols.at(2), 30.0);
    EXPECT_EQ(rows.at(0), 25.0); // the empty first column does not weigh
    EXPECT_EQ(rows.at(1), 50.0);
    // Only the ratios of the weights count.
    EXPECT_EQ(masked_avr(channel, mask / 255), masked_avr(channel, mask));

    // The values are divided by the largest, 4. A matrix of zeros therefore gives 0 / 0, which has
    // to come out as NaN and not as 0.
    const cv::Mat n = normalize_signal((cv::Mat_<double>(1, 3) << 1, 2, 4), 1);
    EXPECT_EQ(n.at<double>(0), 0.25);
    EXPECT_EQ(n.at<double>(1), 0.5);
    EXPECT_EQ(n.at<double>(2), 1.0);
    const cv::Mat zeros = normalize_signal(cv::Mat::zeros(2, 2, CV_64F), 1);
    EXPECT_TRUE(std::isnan(zeros.at<double>(1, 1)));
}

// Broken preconditions throw: an empty signal, signals of different length, a mask of another
// shape than its channel, an empty matrix and an empty list of contours.
TEST(Signals, RefuseBrokenPreconditions)
{
    EXPECT_THROW((void)integrator(Signal()), std::invalid_argument);
    EXPECT_THROW((void)normalized_error(Signal({ 1, 2 }), Signal({ 1 })), std::invalid_argument);
    EXPECT_THROW((void)masked_avr(cv::Mat::zeros(2, 3, CV_8U), cv::Mat::zeros(3, 2, CV_8U)), std::invalid_argument);
    EXPECT_THROW((void)normalize_signal(cv::Mat(), 1), std::invalid_argument);
    EXPECT_THROW((void)convex_hull({}), std::invalid_argument);
}

// Random signals with gaps against the same steps on numpy.ma, bit for bit.
TEST(Signals, MatchMaskedArrayReference)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> value(0, 255);
    Json jcases = Json::array();
    std::vector<std::pair<Signal, double>> cases;
    for (int k = 0; k < 40; ++k) {
        // Lengths run from 1 to 60 for the first 30 cases and from 1 to 300 for the rest, so a
        // signal of a single sample is possible.
        const std::size_t n = 1 + rng() % (k < 30 ? 60 : 300);
        std::vector<double> v(n);
        std::vector<bool> p(n);
        // The share of missing samples cycles through 0, 15, 30 and 45 percent, so every fourth
        // case has no gaps.
        const double gapRate = (k % 4) * 0.15;
        double level = value(rng);
        for (std::size_t i = 0; i < n; ++i) {
            if (rng() % 10 == 0)
                level = value(rng); // a jump
            v[i] = level + std::uniform_real_distribution<double>(-1, 1)(rng);
            p[i] = std::uniform_real_distribution<double>(0, 1)(rng) >= gapRate;
        }
        // Every fifth case uses limit 0, where the output can only change after a gap.
        const double lim = (k % 5 == 0) ? 0.0 : std::uniform_real_distribution<double>(0.05, 3)(rng);
        cases.emplace_back(Signal(v, p), lim);
        jcases.push_back({ { "s", oracle::signalJson(cases.back().first) }, { "lim", lim } });
    }
    oracle::Workspace ws;
    testsupport::writeFile(ws.path() / "cases.json", dumps(jcases));
    const Json ref = ws.run(R"PY(
res = []
for c in json.load(open(D + "/cases.json")):
    s = ma.array(c["s"]["v"], mask=[not p for p in c["s"]["p"]])
    r = integrator(s, c["lim"])
    e, es = normalized_error(s, r)
    res.append({"r": sig(r), "e": num(e), "es": sig(es)})
out(res)
)PY");
    ASSERT_EQ(ref.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        // The integrated signal r feeds the error step just as in the script, so a mismatch in r
        // can also show up in the error values below it.
        const Signal r = integrator(cases[k].first, cases[k].second);
        EXPECT_EQ(oracle::signalJson(r), ref[k]["r"]);
        const auto [e, es] = normalized_error(cases[k].first, r);
        EXPECT_EQ(oracle::optionalJson(e), ref[k]["e"]);
        EXPECT_EQ(oracle::signalJson(es), ref[k]["es"]);
    }
}

// The mask holds random weights from 0 to 255, so this checks a weighted average and not just a
// selection of pixels.
TEST(Signals, MaskedAveragesMatchReference)
{
    cv::Mat channel(23, 31, CV_8U), mask(23, 31, CV_8U);
    cv::RNG rng(7);
    rng.fill(channel, cv::RNG::UNIFORM, 0, 256);
    rng.fill(mask, cv::RNG::UNIFORM, 0, 256);
    // Lines without weight are placed at the border (column 0, row 22) and inside (column 17, row
    // 5); they have to be missing on both sides.
    mask.col(0).setTo(0);
    mask.col(17).setTo(0);
    mask.row(5).setTo(0);
    mask.row(22).setTo(0);
    oracle::Workspace ws;
    ws.put("c.png", channel);
    ws.put("m.png", mask);
    const Json ref = ws.run(R"PY(
cols, rows = masked_avr(img("c.png"), img("m.png"))
out([sig(cols), sig(rows)])
)PY");
    const auto [cols, rows] = masked_avr(channel, mask);
    EXPECT_EQ(oracle::signalJson(cols), ref[0]);
    EXPECT_EQ(oracle::signalJson(rows), ref[1]);
    EXPECT_FALSE(cols.present(17));
    EXPECT_FALSE(rows.present(5));
}

// The order of additions decides the last bits of a floating-point sum, so equality holds only if
// numpySum adds in the same order as np.sum.
TEST(Signals, SumsAgreeWithTheArrayLibrary)
{
    std::mt19937 rng(5);
    Json lengths = Json::array();
    std::vector<std::vector<double>> arrays;
    // The lengths lie around 8 and 128, where numpy's pairwise summation goes from a plain loop to
    // eight running sums and then to splitting the array, and go on to longer arrays.
    for (std::size_t n : { 1u, 3u, 7u, 8u, 9u, 49u, 128u, 129u, 1000u, 8192u, 8193u, 30000u }) {
        std::vector<double> a(n);
        // Magnitudes from 1 to a million mixed in one array make a different order of additions
        // likely to show in the result.
        for (auto& x : a)
            x = std::uniform_real_distribution<double>(0, 1)(rng) * std::pow(10.0, static_cast<double>(rng() % 7));
        arrays.push_back(a);
    }
    oracle::Workspace ws;
    testsupport::writeFile(ws.path() / "arrays.json", dumps(Json(arrays)));
    const Json ref = ws.run("out([float(np.sum(np.array(a))) for a in json.load(open(D + '/arrays.json'))])");
    for (std::size_t k = 0; k < arrays.size(); ++k)
        EXPECT_EQ(detail::numpySum(arrays[k]), ref[k].get<double>()) << arrays[k].size();
}

// Colours are in blue, green, red order, so { 0, 0, 255 } is red with hue 0. Yellow, { 0, 255, 255
// }, gives 60 * (0 - 1) + 120 = 60 by the green formula. Var is relative to the variance of a pure
// primary, which makes it 1 here.
TEST(Colours, ListedValues)
{
    struct Case {
        Colour colour;
        double H, L, Var;
    };
    for (const Case& c : std::vector<Case> {
             { { 0, 0, 255 }, 0, 0.5, 1 },
             { { 255, 0, 0 }, 240, 0.5, 1 },
             { { 0, 255, 255 }, 60, 0.5, 1 },
         }) {
        const HLVar v = bgr2hlvar(c.colour);
        EXPECT_DOUBLE_EQ(v.H, c.H);
        EXPECT_DOUBLE_EQ(v.L, c.L);
        EXPECT_DOUBLE_EQ(v.Var, c.Var);
        EXPECT_TRUE(v.hueDefined);
    }
    // Equal channels leave the hue undefined: H is 0 and only hueDefined tells grey from red. L is
    // 128 / 255, about 0.502.
    const HLVar grey = bgr2hlvar({ 128, 128, 128 });
    EXPECT_FALSE(grey.hueDefined);
    EXPECT_EQ(grey.H, 0);
    EXPECT_NEAR(grey.L, 0.502, 0.001);
    EXPECT_EQ(grey.Var, 0);

    // The hue is halved and the two percentages are scaled to 255: 45 becomes 22.5, 50 becomes
    // 127.5 and 20 becomes 51.
    EXPECT_EQ(hsi_scale(360, 100, 100), (std::array<double, 3> { 180, 255, 255 }));
    EXPECT_EQ(hsi_scale(45, 50, 20), (std::array<double, 3> { 22.5, 127.5, 51 }));

    const std::vector<std::vector<cv::Point>> corners { { { 0, 0 }, { 10, 10 } }, { { 10, 0 }, { 0, 10 } } };
    auto hull = convex_hull(corners);
    // The points are sorted because only the set of corners matters here; their order is compared
    // in the test against the reference.
    std::sort(hull.begin(), hull.end(), [](auto a, auto b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
    EXPECT_EQ(hull, (std::vector<cv::Point> { { 0, 0 }, { 0, 10 }, { 10, 0 }, { 10, 10 } }));

    EXPECT_THROW((void)bgr2lab({ -1, 0, 0 }), std::invalid_argument);
    EXPECT_THROW((void)bgr2lab({ 0, 256, 0 }), std::invalid_argument);
}

// Checks hue, lightness, variance and Lab values for fixed and random colours, and one hull over
// three contours.
TEST(Colours, MatchReference)
{
    std::mt19937 rng(11);
    // The last two entries have fractions and two equal largest channels. The reference tests red,
    // green and blue in turn and the last match wins, so the same formula must be chosen for the
    // last bit to agree.
    std::vector<Colour> colours = { { 0, 0, 255 }, { 255, 0, 0 }, { 0, 255, 255 }, { 255, 255, 0 }, { 255, 0, 255 },
        { 128, 128, 128 }, { 0, 0, 0 }, { 255, 255, 255 }, { 12.5, 200.25, 200.25 }, { 199.9, 3.3, 199.9 } };
    for (int k = 0; k < 60; ++k) {
        Colour c;
        // Odd cases hold whole numbers and even cases fractions. The fractions matter for Lab,
        // where the reference cuts 199.9 down to 199 before converting.
        for (auto& x : c)
            x = (k % 2) ? std::floor(std::uniform_real_distribution<double>(0, 256)(rng))
                        : std::uniform_real_distribution<double>(0, 255)(rng);
        colours.push_back(c);
    }
    std::vector<std::vector<cv::Point>> contours;
    for (int k = 0; k < 3; ++k) {
        std::vector<cv::Point> c;
        for (int j = 0; j < 15; ++j)
            c.emplace_back(static_cast<int>(rng() % 200), static_cast<int>(rng() % 120));
        contours.push_back(c);
    }
    Json jcontours = Json::array();
    for (const auto& c : contours) {
        Json jc = Json::array();
        for (const auto& p : c)
            jc.push_back(Json::array({ Json::array({ p.x, p.y }) }));
        jcontours.push_back(jc);
    }
    oracle::Workspace ws;
    testsupport::writeFile(ws.path() / "colours.json", dumps(Json(colours)));
    testsupport::writeFile(ws.path() / "contours.json", dumps(jcontours));
    const Json ref = ws.run(R"PY(
cols = json.load(open(D + "/colours.json"))
hlv = [bgr2hlvar(c) for c in cols]
lab = [[int(v) for v in cv2.cvtColor(np.array([[c]]).astype(np.uint8), cv2.COLOR_BGR2LAB)[0, 0]] for c in cols]
cnts = [np.array(c, dtype=np.int32) for c in json.load(open(D + "/contours.json"))]
hull = cv2.convexHull(np.vstack(cnts))
out({"hlv": hlv, "lab": lab, "hull": hull.reshape(-1, 2).tolist()})
)PY");
    for (std::size_t k = 0; k < colours.size(); ++k) {
        SCOPED_TRACE(k);
        const HLVar v = bgr2hlvar(colours[k]);
        const Json mine = Json::array({ v.hueDefined ? Json(v.H) : Json(0), v.L, v.Var });
        // Same values and the same number kinds (a grey's hue is the integer 0).
        EXPECT_EQ(dumps(mine), dumps(ref["hlv"][k]));
        const auto lab = bgr2lab(colours[k]);
        EXPECT_EQ(Json(std::vector<int>(lab.begin(), lab.end())), ref["lab"][k]);
    }
    Json hull = Json::array();
    // The lists are compared in order, so the starting point and the direction of the hull must
    // match as well.
    for (const auto& p : convex_hull(contours))
        hull.push_back(Json::array({ p.x, p.y }));
    EXPECT_EQ(hull, ref["hull"]);
}
