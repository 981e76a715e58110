#include "Pexandro/miscellaneous/Banners.h"

#include "Pexandro/crypt/cipherkit.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace Pexandro::misc {

namespace {

// Colours in B, G, R, A order.
const cv::Scalar kRed(94, 91, 235, 255);
const cv::Scalar kGreen(137, 177, 0, 255);
const cv::Scalar kWhite(255, 255, 255, 255);

// Caption glyphs, rendered large and scaled down so that their ink fills a box of
// exactly the size asked for.
struct Caption {
    cv::Mat coverage; // 8-bit, 0 = background, 255 = full ink
};

cv::Mat renderInk(const std::string& text)
{
    const int font = cv::FONT_HERSHEY_DUPLEX;
    const double scale = 8.0;
    const int thickness = 14;
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, font, scale, thickness, &baseline);
    cv::Mat canvas = cv::Mat::zeros(size.height + baseline + 4 * thickness, size.width + 4 * thickness, CV_8U);
    cv::putText(canvas, text, cv::Point(2 * thickness, 2 * thickness + size.height), font, scale, cv::Scalar(255),
        thickness, cv::LINE_AA);
    return canvas(cv::boundingRect(canvas)).clone();
}

// Scales the ink of `text` by the factors that bring `reference` to `width` x `height`.
cv::Mat captionCoverage(const std::string& text, const std::string& reference, int width, int height)
{
    const cv::Mat ink = renderInk(text);
    const cv::Mat referenceInk = text == reference ? ink : renderInk(reference);
    const double sx = static_cast<double>(width) / referenceInk.cols;
    const double sy = static_cast<double>(height) / referenceInk.rows;
    cv::Mat out;
    cv::resize(ink, out,
        cv::Size(static_cast<int>(std::lround(ink.cols * sx)), static_cast<int>(std::lround(ink.rows * sy))), 0, 0,
        cv::INTER_AREA);
    return out;
}

// Paints `colour` over `image` at (x, y) with the coverage as opacity.
void blend(cv::Mat& image, const cv::Mat& coverage, int x, int y, const cv::Scalar& colour)
{
    for (int r = 0; r < coverage.rows; ++r) {
        for (int c = 0; c < coverage.cols; ++c) {
            const int a = coverage.at<unsigned char>(r, c);
            if (a == 0)
                continue;
            auto& px = image.at<cv::Vec4b>(y + r, x + c);
            for (int k = 0; k < 3; ++k)
                px[k] = static_cast<unsigned char>((px[k] * (255 - a) + colour[k] * a + 127) / 255);
        }
    }
}

cv::Point at(double x, double y)
{
    return { static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)) };
}

// A warning triangle whose outline fills the box (x0, y0, width, height) exactly, with
// an exclamation mark inside, in `colour` over `background`.
void drawWarningTriangle(
    cv::Mat& image, int x0, int y0, int width, int height, const cv::Scalar& colour, const cv::Scalar& background)
{
    const double right = x0 + width - 1;
    const double bottom = y0 + height - 1;
    const double middle = x0 + (width - 1) / 2.0;
    const std::vector<cv::Point> outer = { cv::Point(static_cast<int>(std::floor(middle)), y0),
        cv::Point(static_cast<int>(std::ceil(middle)), y0), at(right, bottom), at(x0, bottom) };
    cv::fillPoly(image, std::vector<std::vector<cv::Point>> { outer }, colour);

    // The inner triangle: each side moved inwards by the stroke width.
    const double stroke = height * 0.09;
    const double halfWidth = (width - 1) / 2.0;
    const double side = std::hypot(halfWidth, height - 1.0);
    const double nx = (height - 1.0) / side; // inward normal of the left side
    const double ny = halfWidth / side;
    const double innerBottom = bottom - stroke;
    const double innerApex = y0 + stroke / ny;
    const double innerLeft = x0 + (stroke + (bottom - innerBottom) * ny) / nx;
    const double innerRight = right - (innerLeft - x0);
    const std::vector<cv::Point> inner
        = { cv::Point(static_cast<int>(std::floor(middle)), static_cast<int>(std::lround(innerApex))),
              cv::Point(static_cast<int>(std::ceil(middle)), static_cast<int>(std::lround(innerApex))),
              at(innerRight, innerBottom), at(innerLeft, innerBottom) };
    cv::fillPoly(image, std::vector<std::vector<cv::Point>> { inner }, background);

    // The exclamation mark: a bar and a dot on the triangle's axis.
    const double bar = std::max(2.0, width * 0.08);
    const cv::Point barTop = at(middle - bar / 2, y0 + height * 0.34);
    const cv::Point barBottom = at(middle + bar / 2, y0 + height * 0.70);
    cv::rectangle(image, barTop, barBottom, colour, cv::FILLED);
    cv::circle(image, at(middle, y0 + height * 0.81), static_cast<int>(std::lround(bar * 0.6)), colour, cv::FILLED,
        cv::LINE_AA);
}

std::string toBase64Png(const cv::Mat& bgra)
{
    std::vector<unsigned char> png;
    if (!cv::imencode(".png", bgra, png))
        throw std::runtime_error("cannot encode a PNG image");
    return crypt::base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

const std::string kCaptionOk = "Ink residue not found";
const std::string kCaptionWarning = "Ink residue found";

constexpr int kBannerWidth = 3000;
constexpr int kBannerHeight = 164;
constexpr int kCaptionRight = 2898; // last column of both captions
constexpr int kCaptionTop = 53;
constexpr int kCaptionOkWidth = 2898 - 2130 + 1;
constexpr int kCaptionHeight = 109 - 53 + 1;

std::string drawExclamation()
{
    cv::Mat image(128, 128, CV_8UC4, kWhite);
    drawWarningTriangle(image, 0, 8, 128, 112, kRed, kWhite);
    return toBase64Png(image);
}

std::string drawBannerOk()
{
    cv::Mat image(kBannerHeight, kBannerWidth, CV_8UC4, kGreen);
    const cv::Mat caption = captionCoverage(kCaptionOk, kCaptionOk, kCaptionOkWidth, kCaptionHeight);
    blend(image, caption, kCaptionRight + 1 - caption.cols, kCaptionTop, kWhite);
    return toBase64Png(image);
}

std::string drawBannerWarning()
{
    cv::Mat image(kBannerHeight, kBannerWidth, CV_8UC4, kRed);
    const cv::Mat caption = captionCoverage(kCaptionWarning, kCaptionOk, kCaptionOkWidth, kCaptionHeight);
    blend(image, caption, kCaptionRight + 1 - caption.cols, kCaptionTop, kWhite);
    // The triangle keeps the proportions of the 128 x 112 warning sign.
    const int height = 129 - 27 + 1;
    drawWarningTriangle(image, 2077, 27, static_cast<int>(std::lround(height * 128.0 / 112.0)), height, kWhite, kRed);
    return toBase64Png(image);
}

} // namespace

const std::string& exclam_img()
{
    static const std::string image = drawExclamation();
    return image;
}

const std::string& banner_wrn()
{
    static const std::string image = drawBannerWarning();
    return image;
}

const std::string& banner_ok()
{
    static const std::string image = drawBannerOk();
    return image;
}

} // namespace Pexandro::misc
