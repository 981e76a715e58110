// The decode check's default reader: every Data Matrix code of the scan as zxing-cpp
// reads it through the detector's fallback reader. It reads no key of the "Dtmx"
// section. The result lists one map per code, in the reader's order (zxing-cpp 1.4
// reads at most one Data Matrix symbol per image):
//   {"text": the code's text, "data": its GS1 fields, "corner": [x, y] of the finder
//    corner (y from the top), "angle": degrees, clockwise as viewed}
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"
#include "Pexandro/SymbolLib/symbol_parse/symbol_parse.h"
#include "Pexandro/exceptions/exceptions.h"
#include "tools/decode_check/DtmxModule.h"

namespace {

using Pexandro::pyjson::Json;

Json get_dtmx(const cv::Mat* scan, const Pexandro::tools::dtmx::Section& /*section*/)
{
    if (scan == nullptr || scan->empty() || scan->type() != CV_8UC3)
        throw Pexandro::TException(Pexandro::TEvent::IsNotImage);
    const auto reader = Pexandro::symbol_net::makeZXingReader();
    Json codes = Json::array();
    for (const auto& found :
        reader->decode_buffer(*scan).value_or(std::vector<Pexandro::symbol_net::FallbackResult> {})) {
        // The reader's first character stands for the leading FNC1.
        const std::string text = found.barcode_text.substr(std::min<std::size_t>(1, found.barcode_text.size()));
        Json code = Json::object();
        code["text"] = text;
        code["data"] = Pexandro::symbol_parse::parse(text, [](std::string_view) {});
        if (!found.localization_points.empty()) {
            const cv::Point2d& corner = found.localization_points.front();
            code["corner"] = { corner.x, scan->rows - corner.y };
        }
        code["angle"] = found.angle;
        codes.push_back(std::move(code));
    }
    return codes;
}

} // namespace

extern "C" __attribute__((visibility("default"))) Pexandro::tools::dtmx::GetDtmx pexandro_dtmx_get_dtmx()
{
    return &get_dtmx;
}
