#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <ZXing/ReadBarcode.h>

namespace Pexandro::symbol_net {

namespace {

class ZXingDataMatrixReader : public BarcodeReader {
public:
    std::optional<std::vector<FallbackResult>> decode_buffer(const cv::Mat& image) override
    {
        if (image.empty() || image.type() != CV_8UC3)
            throw std::invalid_argument("the Data Matrix reader needs a non-empty 8-bit image of three planes");
        const cv::Mat pixels = image.isContinuous() ? image : image.clone();
        const ZXing::ImageView view(
            pixels.data, pixels.cols, pixels.rows, ZXing::ImageFormat::BGR, static_cast<int>(pixels.step[0]));
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
        hints.setTryHarder(true);
        hints.setTryRotate(true);

        std::vector<FallbackResult> results;
        for (const ZXing::Result& found : ZXing::ReadBarcodes(view, hints)) {
            if (!found.isValid())
                continue;
            FallbackResult r;
            // zxing-cpp leaves the leading FNC1 out of the text: a group separator
            // stands in for it.
            r.barcode_text = "\x1d" + found.text();
            // The finder corner is the symbol's bottom-left one; y turned to count
            // upwards from the crop's bottom.
            const ZXing::PointI corner = found.position().bottomLeft();
            r.localization_points.emplace_back(corner.x, pixels.rows - corner.y);
            r.angle = (found.orientation() + 360) % 360;
            results.push_back(std::move(r));
        }
        return results;
    }
};

} // namespace

std::unique_ptr<BarcodeReader> makeZXingReader()
{
    return std::make_unique<ZXingDataMatrixReader>();
}

} // namespace Pexandro::symbol_net
