#include "Pexandro/SymbolLib/symbol_net/ReadHelp.h"

#include <ZXing/ReadBarcode.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace Pexandro::symbol_net::readhelp {

namespace {

// The values below which `low` and above which `high` of the pixels lie.
std::pair<int, int> percentiles(const cv::Mat& plane, double low, double high)
{
    int histogram[256] = {};
    for (int r = 0; r < plane.rows; ++r) {
        const uchar* row = plane.ptr<uchar>(r);
        for (int c = 0; c < plane.cols; ++c)
            ++histogram[row[c]];
    }
    const double total = static_cast<double>(plane.total());
    int lo = 0, hi = 255;
    double seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (seen >= low * total) {
            lo = v;
            break;
        }
    }
    seen = 0;
    for (int v = 255; v >= 0; --v) {
        seen += histogram[v];
        if (seen >= (1.0 - high) * total) {
            hi = v;
            break;
        }
    }
    return { lo, hi };
}

void stretch(cv::Mat& plane)
{
    const auto [lo, hi] = percentiles(plane, 0.01, 0.99);
    // A box of one shade has nothing to stretch.
    if (hi - lo < 4)
        return;
    const double gain = 255.0 / (hi - lo);
    plane.convertTo(plane, CV_8U, gain, -lo * gain);
}

// The plane of `bgr` whose 1st and 99th percentiles lie furthest apart.
cv::Mat mostContrast(const cv::Mat& bgr)
{
    cv::Mat planes[3];
    cv::split(bgr, planes);
    int best = 0, spread = -1;
    for (int p = 0; p < 3; ++p) {
        const auto [lo, hi] = percentiles(planes[p], 0.01, 0.99);
        if (hi - lo > spread) {
            spread = hi - lo;
            best = p;
        }
    }
    return planes[best];
}

cv::Point2d mapped(const cv::Matx23d& m, const ZXing::PointI& p)
{
    return { m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) };
}

} // namespace

PreparedBox prepareBox(const cv::Mat& source, const cv::RotatedRect& box, ReadVariant variant, double scale)
{
    // cv::RotatedRect::points gives bottom left, top left, top right, bottom right of the
    // box in its own frame; those become the corners of the upright crop.
    cv::Point2f corners[4];
    box.points(corners);
    const int width = std::max(2, static_cast<int>(std::lround(box.size.width)));
    const int height = std::max(2, static_cast<int>(std::lround(box.size.height)));
    const cv::Point2f from[3] = { corners[1], corners[2], corners[0] };
    const cv::Point2f to[3] = { { 0, 0 }, { static_cast<float>(width), 0 }, { 0, static_cast<float>(height) } };
    const cv::Mat toUpright = cv::getAffineTransform(from, to);
    cv::Mat upright;
    cv::warpAffine(source, upright, toUpright, cv::Size(width, height), cv::INTER_LINEAR, cv::BORDER_REPLICATE);

    cv::Mat plane;
    switch (variant) {
    case ReadVariant::Grey:
        cv::cvtColor(upright, plane, cv::COLOR_BGR2GRAY);
        break;
    case ReadVariant::DotGain:
        // The maximum of the 3 x 3 neighbourhood: each dark area shrinks by a pixel.
        cv::dilate(mostContrast(upright), plane, cv::getStructuringElement(cv::MORPH_RECT, { 3, 3 }));
        break;
    }
    stretch(plane);

    PreparedBox prepared;
    cv::resize(plane, prepared.image, cv::Size(), scale, scale, cv::INTER_CUBIC);
    // A pixel (x, y) of the enlarged picture lies at ((x + 0.5) / scale - 0.5, ...) of
    // the upright one, which the inverse warp takes back to the source.
    cv::Mat back;
    cv::invertAffineTransform(toUpright, back);
    const cv::Matx23d b(back);
    const double s = 1.0 / scale, t = 0.5 / scale - 0.5;
    prepared.toSource = cv::Matx23d(b(0, 0) * s, b(0, 1) * s, b(0, 0) * t + b(0, 1) * t + b(0, 2), b(1, 0) * s,
        b(1, 1) * s, b(1, 0) * t + b(1, 1) * t + b(1, 2));
    return prepared;
}

double enlargement(const cv::RotatedRect& box)
{
    return std::max(box.size.width, box.size.height) > 160 ? 2.0 : 3.0;
}

double BoxRead::angle() const
{
    const cv::Point2d bottom = corners[1] - corners[0];
    return std::atan2(-bottom.y, bottom.x);
}

std::vector<ZXing::Result> readDataMatrix(const cv::Mat& image)
{
    const cv::Mat pixels = image.isContinuous() ? image : image.clone();
    const ZXing::ImageView view(pixels.data, pixels.cols, pixels.rows,
        pixels.channels() == 3 ? ZXing::ImageFormat::BGR : ZXing::ImageFormat::Lum, static_cast<int>(pixels.step[0]));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    std::vector<ZXing::Result> valid;
    for (ZXing::Result& found : ZXing::ReadBarcodes(view, hints))
        if (found.isValid())
            valid.push_back(std::move(found));
    return valid;
}

std::vector<BoxRead> readBox(const PreparedBox& box)
{
    std::vector<BoxRead> reads;
    for (const ZXing::Result& found : readDataMatrix(box.image)) {
        const ZXing::Position& p = found.position();
        BoxRead read;
        read.text = found.text();
        read.gs1 = found.symbologyIdentifier() == "]d2";
        // zxing-cpp names the corners as the symbol stands upright: its finder corner is
        // the bottom left one.
        read.corners = { mapped(box.toSource, p.bottomLeft()), mapped(box.toSource, p.bottomRight()),
            mapped(box.toSource, p.topRight()), mapped(box.toSource, p.topLeft()) };
        reads.push_back(std::move(read));
    }
    return reads;
}

Json decodedRecord(Json data, double x, double y, double angle)
{
    // A whole pixel as an integer, a half pixel (a read on an enlarged crop) as a real
    // number.
    const auto coordinate = [](double value) -> Json {
        if (value == std::trunc(value))
            return static_cast<long long>(value);
        return value;
    };
    Json r = Json::object();
    r["data"] = std::move(data);
    r["origin"] = Json::array({ coordinate(x), coordinate(y) });
    r["angle"] = angle;
    return r;
}

} // namespace Pexandro::symbol_net::readhelp
