/*
 * Checks the image helpers of a run: writing a picture scaled to a pixel area, the upper bound on
 * picture size, loading, padding, drawing a rectangle, and the banner pictures embedded as base64
 * text. Most inputs are made in memory and pass through temporary folders. Scaling and drawing are
 * compared pixel by pixel with Python's OpenCV, using lossless PNG files to hand pictures over.
 * Failures are observed through eventOf(), which turns a raised event into its code.
 */
#include "Pexandro/miscellaneous/Images.h"
#include "Pexandro/ImageBounds.h"
#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/Banners.h"

#include "Events.h"
#include "OracleSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

using namespace Pexandro;
using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

using misctest::eventOf;

namespace {

// Random pixels of 0 to 254, as randu() excludes its upper limit. Scalar::all() fills four
// channels, so the same call serves grey and colour images.
cv::Mat noise(int width, int height, int type = CV_8UC3)
{
    // cv::Mat takes rows before columns, the reverse of this helper's parameters.
    cv::Mat img(height, width, type);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    return img;
}

} // namespace

TEST(SaveImage, ScalesToTheArea)
{
    testsupport::TempDir dir;
    struct Case {
        int width, height;
        std::int64_t area;
        int newWidth, newHeight;
    };
    // Both sides are multiplied by sqrt(area / (width * height)) and truncated. 333 x 250 to 20000
    // gives a factor of about 0.4901, so 163.2 x 122.5 becomes 163 x 122. Area 0 keeps the size,
    // and 5 x 7 shows that pictures are enlarged as well.
    const std::vector<Case> cases
        = { { 400, 300, 30000, 200, 150 }, { 333, 250, 20000, 163, 122 }, { 1000, 500, 2000000, 2000, 1000 },
              { 640, 480, 307200, 640, 480 }, { 321, 123, 0, 321, 123 }, { 5, 7, 350000, 500, 700 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.area));
        // The areas in the table all differ, so each case leaves a file of its own; the count of
        // directory entries at the end relies on that.
        const std::string base = (dir / ("img_" + std::to_string(c.area))).string();
        save_image(noise(c.width, c.height), base, "png", c.area);
        const cv::Mat written = cv::imread(base + ".png", cv::IMREAD_UNCHANGED);
        EXPECT_EQ(written.cols, c.newWidth);
        EXPECT_EQ(written.rows, c.newHeight);
    }
    // Nothing but the images is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        static_cast<std::ptrdiff_t>(cases.size()));
}

TEST(SaveImage, ResizesLikePythonOpenCv)
{
    testsupport::TempDir dir;
    // This size gives a factor that is no simple fraction, so INTER_AREA has to weight partly
    // covered pixels and a different interpolation or rounding would show.
    const cv::Mat img = noise(333, 250);
    ASSERT_TRUE(cv::imwrite((dir / "in.png").string(), img));
    save_image(img, (dir / "ours").string(), "png", 20000);
    const Json done = oracle::python(R"(
import cv2, json, math, sys
a = json.load(sys.stdin)
img = cv2.imread(a["in"])
h, w = img.shape[:2]
k = math.sqrt(a["area"] / (w * h))
print(json.dumps(cv2.imwrite(a["out"], cv2.resize(img, (int(w * k), int(h * k)), interpolation=cv2.INTER_AREA))))
)",
        { { "in", (dir / "in.png").string() }, { "out", (dir / "theirs.png").string() }, { "area", 20000 } });
    ASSERT_EQ(done, Json(true));
    const cv::Mat ours = cv::imread((dir / "ours.png").string());
    const cv::Mat theirs = cv::imread((dir / "theirs.png").string());
    // cv::norm() throws on pictures of different size, so a size mismatch has to end the test
    // here.
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);
}

TEST(SaveImage, WritesTheNameAsGiven)
{
    testsupport::TempDir dir;
    save_image(noise(40, 30), (dir / "IndicadorQuimico_0").string(), "jpg");
    const std::string bytes = testsupport::readFile(dir / "IndicadorQuimico_0.jpg");
    ASSERT_GE(bytes.size(), 3u);
    // These are the first bytes of a JPEG: the extension selects the encoder, it is not merely
    // appended to the name.
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
    // An existing image is replaced.
    save_image(noise(20, 10), (dir / "IndicadorQuimico_0").string(), "jpg");
    // Without an area the picture keeps its size, so a width of 20 proves that the second picture
    // replaced the first.
    EXPECT_EQ(cv::imread((dir / "IndicadorQuimico_0.jpg").string()).cols, 20);
}

TEST(SaveImage, EveryFailureIsCreateImgError)
{
    testsupport::TempDir dir;
    const std::string base = (dir / "x").string();
    const cv::Mat grey = noise(400, 300, CV_8UC1);
    const int failed = TEvent::createImgError.code();
    // The factor is sqrt(1 / 120000), about 0.0029: the width becomes 1.15 and truncates to 1, the
    // height becomes 0.87 and truncates to 0.
    EXPECT_EQ(eventOf([&] { save_image(noise(400, 300), base, "jpg", 1); }), failed); // height truncates to 0
    // A negative area has no real square root; unlike 0 it does not mean "keep the size".
    EXPECT_EQ(eventOf([&] { save_image(noise(400, 300), base, "jpg", -30000); }), failed);
    EXPECT_EQ(eventOf([&] { save_image(grey, base, "jpg", 30000); }), failed); // no channel dimension
    EXPECT_EQ(eventOf([&] { save_image(cv::Mat(), base, "jpg", 30000); }), failed);
    // An empty image fails without scaling too, so the error does not depend on the division by
    // its area.
    EXPECT_EQ(eventOf([&] { save_image(cv::Mat(), base, "jpg"); }), failed);
    EXPECT_EQ(eventOf([&] { save_image(noise(40, 30), base, "nosuchformat"); }), failed);
    EXPECT_EQ(eventOf([&] { save_image(noise(40, 30), (dir / "missing" / "x").string(), "jpg"); }), failed);
    EXPECT_EQ(eventOf([&] { save_image(noise(2, 2), base, "jpg", 4'000'000'000'000'000'000LL); }), failed);
    // No failed call may leave a file behind, not even an empty one.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Without scaling even a single-channel image is written.
    save_image(grey, base, "png");
    // IMREAD_UNCHANGED matters here: the default mode would turn the grey file into three channels
    // and hide what was written.
    EXPECT_EQ(cv::imread(base + ".png", cv::IMREAD_UNCHANGED).channels(), 1);
}

TEST(PixelBound, EdgeValues)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double width, height;
        bool fits;
    };
    // A negative side has to be refused by itself, since -1 x 4 gives a product far below the
    // bound. NaN compares false with everything, and infinity times 0 is NaN, so those cases fit
    // only if the test is written the wrong way round.
    const Case cases[] = {
        { 16384, 16384, true }, // exactly 2^28
        { 16385, 16384, false },
        { 1, 268435456, true },
        { 1, 268435457, false },
        { 0, 0, true },
        { 0, 1e300, true },
        { 2e9, 2e9, false }, // each side fits an int, the product does not
        { 1e300, 1e300, false }, // the product overflows to infinity
        { -1, 4, false },
        { 4, -1, false },
        { nan, 1, false },
        { 1, nan, false },
        { inf, 0, false },
        { inf, 1, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(withinPixelBound(c.width, c.height), c.fits) << c.width << " x " << c.height;
    // The product is 268435456, which still fits a 32-bit int.
    EXPECT_EQ(kMaxImagePixels, 16384 * 16384);
}

TEST(SaveImage, ScaledPictureIsHeldToThePixelBound)
{
    testsupport::TempDir dir;
    const std::string base = (dir / "x").string();
    struct Case {
        const char* what;
        int width, height;
        std::int64_t area;
    };
    // Every case asks for a picture just above the bound or far beyond it: none may
    // reach the allocator (under AddressSanitizer that would end the test).
    const Case cases[] = {
        { "2 x 2 to 16385 x 16385", 2, 2, 16385LL * 16385 },
        { "2 x 2 to 2e9 x 2e9, each side an int", 2, 2, 4'000'000'000'000'000'000LL },
        { "2 x 2 to the largest area", 2, 2, std::numeric_limits<std::int64_t>::max() },
        { "3000 x 1 to 900000 x 300", 3000, 1, 3000LL * 300 * 300 },
        { "1 x 3000 to 300 x 900000", 1, 3000, 3000LL * 300 * 300 },
    };
    // The inputs are tiny; it is the requested size that breaks the bound. For 3000 x 1 the factor
    // is sqrt(270000000 / 3000) = 300, giving 900000 x 300 = 270000000 pixels against 268435456
    // allowed. The largest area would make each side about 3.04e9, more than an int holds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            eventOf([&] { save_image(noise(c.width, c.height), base, "jpg", c.area); }), TEvent::createImgError.code());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LoadImage, ReadsColourAndRefusesNonImages)
{
    testsupport::TempDir dir;
    const cv::Mat grey = noise(30, 20, CV_8UC1);
    ASSERT_TRUE(cv::imwrite((dir / "grey.png").string(), grey));
    const cv::Mat loaded = load_image((dir / "grey.png").string());
    // A grey file comes back with three channels, so callers can rely on colour.
    EXPECT_EQ(loaded.type(), CV_8UC3);
    EXPECT_EQ(loaded.size(), grey.size());

    const cv::Mat colour = noise(31, 21);
    ASSERT_TRUE(cv::imwrite((dir / "tmp.bmp").string(), colour));
    // BMP stores the pixels without loss, so an exact comparison is fair.
    EXPECT_EQ(cv::norm(load_image((dir / "tmp.bmp").string()), colour, cv::NORM_INF), 0.0);

    testsupport::writeFile(dir / "text.bmp", "not an image at all");
    EXPECT_EQ(eventOf([&] { (void)load_image((dir / "text.bmp").string()); }), TEvent::IsNotImage.code());
    EXPECT_EQ(eventOf([&] { (void)load_image((dir / "missing.bmp").string()); }), TEvent::IsNotImage.code());
    // Text, a missing file and a folder all raise the same event; a caller cannot tell them apart
    // by its code.
    EXPECT_EQ(eventOf([&] { (void)load_image(dir.path().string()); }), TEvent::IsNotImage.code());
}

TEST(ImageHelpers, PaddingAndRectangle)
{
    const cv::Mat img(80, 100, CV_8UC3, cv::Scalar(9, 99, 199));
    const cv::Mat padded = padding(img);
    // The default border is 50 on each side: 100 + 2 * 50 = 200 columns and 80 + 2 * 50 = 180
    // rows.
    EXPECT_EQ(padded.cols, 200);
    EXPECT_EQ(padded.rows, 180);
    // countNonZero() takes one channel only; reshape(1) lays the three channels side by side. Zero
    // means that the border is black.
    EXPECT_EQ(cv::countNonZero(padded(cv::Rect(0, 0, 200, 50)).reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(padded(cv::Rect(0, 0, 50, 180)).reshape(1)), 0);
    // The source's first pixel lands just inside the border.
    EXPECT_EQ(padded.at<cv::Vec3b>(50, 50), cv::Vec3b(9, 99, 199));
    EXPECT_EQ(padding(img, 3).size(), cv::Size(106, 86));

    testsupport::TempDir dir;
    // The bound is x, y, width, height, and each number is truncated before the sum. The right
    // edge is 10 + 30 = 40; truncating 10.7 + 30.9 = 41.6 afterwards would give 41.
    const std::vector<double> bound = { 10.7, 20.2, 30.9, 40.5 };
    const cv::Mat drawn = draw_rect(img, bound);
    ASSERT_TRUE(cv::imwrite((dir / "ours.png").string(), drawn));
    const Json done = oracle::python(R"(
import cv2, json, sys
import numpy as np
a = json.load(sys.stdin)
img = np.zeros((80, 100, 3), np.uint8)
img[:] = (9, 99, 199)
x, y, w, h = a["bound"]
out = cv2.rectangle(img.astype(np.uint8), (int(x), int(y)), (int(x) + int(w), int(y) + int(h)), (255, 212, 45), 2)
print(json.dumps(cv2.imwrite(a["out"], out)))
)",
        { { "bound", bound }, { "out", (dir / "theirs.png").string() } });
    ASSERT_EQ(done, Json(true));
    EXPECT_EQ(cv::norm(drawn, cv::imread((dir / "theirs.png").string()), cv::NORM_INF), 0.0);
    // at() takes row, then column: this is the corner x = 10, y = 20, and the next line is the
    // opposite one at x = 40, y = 60.
    EXPECT_EQ(drawn.at<cv::Vec3b>(20, 10), cv::Vec3b(255, 212, 45));
    EXPECT_EQ(drawn.at<cv::Vec3b>(60, 40), cv::Vec3b(255, 212, 45));
    // The rectangle was drawn on a copy; the source keeps its colour at the same corner.
    EXPECT_EQ(img.at<cv::Vec3b>(20, 10), cv::Vec3b(9, 99, 199));

    // The copy is cast to 8 bits, not scaled.
    const cv::Mat wide(4, 4, CV_16UC3, cv::Scalar(300, 255, 256));
    // 300 wraps to 300 - 256 = 44 and 256 to 0, where a saturating conversion would give 255 for
    // both. Pixel (3, 3) is out of reach of the line drawn at the origin.
    EXPECT_EQ(draw_rect(wide, std::vector<double> { 0, 0, 0, 0 }).at<cv::Vec3b>(3, 3), cv::Vec3b(44, 255, 0));
    EXPECT_THROW((void)draw_rect(img, std::vector<double> { 1, 2, 3 }), std::invalid_argument);
    EXPECT_THROW(show_pic("grey", cv::Mat(4, 4, CV_8UC1)), std::invalid_argument);
}

namespace {

// Turns one of the embedded texts into pixels. The header bytes are looked at first because the
// decoded cv::Mat no longer tells how the file stored them: 8 signature bytes, 4 of length, 4 of
// type and twice 4 for the sides put bit depth at offset 24 and colour type at 25.
cv::Mat decodeConstant(const std::string& base64)
{
    const std::string png = crypt::base64DecodeLenient(base64);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // IHDR: 8 bits per channel, colour type 6 (RGB with alpha).
    EXPECT_EQ(static_cast<int>(png[24]), 8);
    EXPECT_EQ(static_cast<int>(png[25]), 6);
    const std::vector<unsigned char> bytes(png.begin(), png.end());
    // IMREAD_UNCHANGED keeps the alpha channel, which expectOpaque() and countColour() need.
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

// Bounding box of the pixels that differ from `background` (B, G, R).
cv::Rect inkBox(const cv::Mat& bgra, const cv::Vec3b& background)
{
    cv::Mat bgr;
    // Alpha is dropped, so transparency plays no part in the box.
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat diff;
    cv::absdiff(bgr, cv::Scalar(background[0], background[1], background[2]), diff);
    std::vector<cv::Mat> planes;
    cv::split(diff, planes);
    // A pixel counts as soon as one channel differs; a single plane would miss ink that matches
    // the background in that channel.
    cv::Mat any = planes[0] | planes[1] | planes[2];
    return cv::boundingRect(any);
}

// Plane 3 is alpha. If its smallest value is 255, no pixel is even partly transparent.
void expectOpaque(const cv::Mat& bgra)
{
    std::vector<cv::Mat> planes;
    cv::split(bgra, planes);
    double minAlpha = 0;
    cv::minMaxLoc(planes[3], &minAlpha);
    EXPECT_EQ(minAlpha, 255.0);
}

// Counts exact matches in all four channels, so blended pixels at the edge of a shape are left
// out.
int countColour(const cv::Mat& bgra, const cv::Vec4b& colour)
{
    int count = 0;
    for (int r = 0; r < bgra.rows; ++r)
        for (int c = 0; c < bgra.cols; ++c)
            count += bgra.at<cv::Vec4b>(r, c) == colour;
    return count;
}

} // namespace

TEST(Banners, SizesColoursAndPlaces)
{
    // OpenCV's order is blue, green, red, alpha: this red is 235, 91, 94 when written as RGB.
    const cv::Vec4b red(94, 91, 235, 255);
    const cv::Vec4b green(137, 177, 0, 255);
    const cv::Vec4b white(255, 255, 255, 255);

    const cv::Mat exclam = decodeConstant(exclam_img());
    // The at<cv::Vec4b>() calls below are valid only for four channels of 8 bits, hence ASSERT and
    // not EXPECT.
    ASSERT_EQ(exclam.type(), CV_8UC4);
    EXPECT_EQ(exclam.size(), cv::Size(128, 128));
    expectOpaque(exclam);
    EXPECT_EQ(inkBox(exclam, { 255, 255, 255 }), cv::Rect(0, 8, 128, 112));
    EXPECT_GT(countColour(exclam, red), 2000);
    EXPECT_EQ(exclam.at<cv::Vec4b>(0, 0), white);
    // The ink box covers rows 8 to 8 + 112 - 1 = 119, so this is a pixel in the bottom row of the
    // sign.
    EXPECT_EQ(exclam.at<cv::Vec4b>(119, 64), red);

    const cv::Mat ok = decodeConstant(banner_ok());
    EXPECT_EQ(ok.size(), cv::Size(3000, 164));
    expectOpaque(ok);
    // Written as last - first + 1, since a cv::Rect holds a width and not a last column: ink runs
    // from column 2130 to 2898 and from row 53 to 109.
    EXPECT_EQ(inkBox(ok, { 137, 177, 0 }), cv::Rect(2130, 53, 2898 - 2130 + 1, 109 - 53 + 1));
    EXPECT_EQ(ok.at<cv::Vec4b>(0, 0), green);
    EXPECT_GT(countColour(ok, white), 5000);

    const cv::Mat wrn = decodeConstant(banner_wrn());
    EXPECT_EQ(wrn.size(), cv::Size(3000, 164));
    expectOpaque(wrn);
    // The ink ends at the same column as in the other banner, 2898, but starts further left and is
    // taller.
    EXPECT_EQ(inkBox(wrn, { 94, 91, 235 }), cv::Rect(2077, 27, 2898 - 2077 + 1, 129 - 27 + 1));
    EXPECT_EQ(wrn.at<cv::Vec4b>(163, 0), red);
    EXPECT_GT(countColour(wrn, white), 5000);
    EXPECT_EQ(wrn.at<cv::Vec4b>(129, 2080), white); // the triangle's base

    // Python's OpenCV reads the same pictures.
    const Json shapes = oracle::python(R"(
import base64, cv2, json, sys
import numpy as np
print(json.dumps([list(cv2.imdecode(np.frombuffer(base64.b64decode(t), np.uint8), cv2.IMREAD_COLOR).shape)
                  for t in json.load(sys.stdin)]))
)",
        { exclam_img(), banner_ok(), banner_wrn() });
    // numpy gives a shape as rows, columns, channels. IMREAD_COLOR discards alpha, so 3 channels
    // are expected here against 4 above.
    EXPECT_EQ(shapes, Json::parse("[[128, 128, 3], [164, 3000, 3], [164, 3000, 3]]"));
}
