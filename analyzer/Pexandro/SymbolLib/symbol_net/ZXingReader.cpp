#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include "Pexandro/SymbolLib/symbol_net/ReadHelp.h"

#include <ZXing/ReadBarcode.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>

namespace Pexandro::symbol_net {

namespace {

// The symbol's box in a candidate's crop: the biggest dark blob once its modules are
// joined, grown by ten pixels on every side as the candidate search grows its boxes; the
// whole crop when no blob fills a good part of it.
cv::RotatedRect symbolBox(const cv::Mat& bgr)
{
    const cv::RotatedRect whole(cv::Point2f(bgr.cols / 2.0F, bgr.rows / 2.0F),
        cv::Size2f(static_cast<float>(bgr.cols), static_cast<float>(bgr.rows)), 0);
    cv::Mat grey, ink;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::morphologyEx(ink, ink, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, { 5, 5 }));
    std::vector<std::vector<cv::Point>> blobs;
    cv::findContours(ink, blobs, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    double best = 0.0;
    cv::RotatedRect box = whole;
    for (const auto& blob : blobs) {
        const cv::RotatedRect r = cv::minAreaRect(blob);
        if (r.size.area() > best) {
            best = r.size.area();
            box = r;
        }
    }
    if (best < 0.25 * bgr.cols * bgr.rows)
        return whole;
    return padBox(box, 20);
}

FallbackResult fallbackResult(std::string text, cv::Point2d finder, double counterClockwise, int rows)
{
    FallbackResult r;
    // zxing-cpp leaves the leading FNC1 out of the text: a group separator stands in
    // for it.
    r.barcode_text = "\x1d" + std::move(text);
    // y turned to count upwards from the crop's bottom.
    r.localization_points.emplace_back(finder.x, rows - finder.y);
    double degrees = std::fmod(-counterClockwise * 180.0 / std::numbers::pi, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    r.angle = degrees;
    return r;
}

class ZXingDataMatrixReader : public BarcodeReader {
public:
    std::optional<std::vector<FallbackResult>> decode_buffer(const cv::Mat& image) override
    {
        if (image.empty() || image.type() != CV_8UC3)
            throw std::invalid_argument("the Data Matrix reader needs a non-empty 8-bit image of three planes");
        std::vector<FallbackResult> results;
        for (const ZXing::Result& found : readhelp::readDataMatrix(image)) {
            // The finder corner is the symbol's bottom-left one.
            const ZXing::PointI corner = found.position().bottomLeft();
            FallbackResult r = fallbackResult(found.text(), cv::Point2d(corner.x, corner.y), 0.0, image.rows);
            r.angle = (found.orientation() + 360) % 360;
            results.push_back(std::move(r));
        }
        if (!results.empty())
            return results;

        // Nothing in the crop as it lies in the scan: the symbol upright, its contrast
        // stretched and enlarged.
        const cv::RotatedRect box = symbolBox(image);
        for (const readhelp::BoxRead& read :
            readhelp::readBox(readhelp::prepareBox(image, box, ReadVariant::Grey, readhelp::enlargement(box))))
            results.push_back(fallbackResult(read.text, read.corners[0], read.angle(), image.rows));
        return results;
    }
};

} // namespace

std::unique_ptr<BarcodeReader> makeZXingReader()
{
    return std::make_unique<ZXingDataMatrixReader>();
}

} // namespace Pexandro::symbol_net
