#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include "Pexandro/SymbolLib/symbol_net/ReadHelp.h"

#include "Pexandro/SymbolLib/symbol_parse/symbol_parse.h"

#include <dmtx.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <numbers>
#include <stdexcept>
#include <string>

namespace Pexandro::symbol_net {

namespace {

// GS1's group separator, the byte FNC1 stands for inside a GS1 element string.
constexpr int kGroupSeparator = 29;

template <class T, DmtxPassFail (*Destroy)(T**)> struct DmtxOwner {
    T* ptr = nullptr;
    explicit DmtxOwner(T* p)
        : ptr(p)
    {
    }
    ~DmtxOwner()
    {
        if (ptr)
            Destroy(&ptr);
    }
    DmtxOwner(const DmtxOwner&) = delete;
    DmtxOwner& operator=(const DmtxOwner&) = delete;
};

using readhelp::decodedRecord;

struct FallbackRecord {
    Json data;
    double x = 0.0;
    double y = 0.0;
    double py = 0.0;
    double angle = 0.0;
};

FallbackRecord fromFallback(const FallbackResult& r, double X, double Y)
{
    if (r.localization_points.empty())
        throw std::runtime_error("the fallback Data Matrix reader gave a result without a corner point");
    FallbackRecord out;
    const std::string_view text = r.barcode_text;
    out.data = symbol_parse::parse(text.empty() ? text : text.substr(1));
    const cv::Point2d& p = r.localization_points.front();
    out.py = std::trunc(p.y);
    out.x = std::trunc(p.x) + X;
    out.y = Y - out.py;
    out.angle = (360.0 - std::trunc(r.angle)) * (std::numbers::pi / 180.0);
    return out;
}

// libdmtx's search over one image, which it takes as one packed buffer, the bytes as they
// are (B, G, R).
struct DmtxSearch {
    cv::Mat pixels;
    DmtxOwner<DmtxImage, dmtxImageDestroy> img;
    DmtxOwner<DmtxDecode, dmtxDecodeDestroy> dec;

    explicit DmtxSearch(const cv::Mat& image, const char* caller)
        : pixels(image.isContinuous() ? image : image.clone())
        , img(nullptr)
        , dec(nullptr)
    {
        if (image.empty() || image.type() != CV_8UC3)
            throw std::invalid_argument(std::string(caller) + " needs a non-empty 8-bit image of three planes");
        img.ptr = dmtxImageCreate(pixels.data, pixels.cols, pixels.rows, DmtxPack24bppRGB);
        if (!img.ptr)
            throw std::runtime_error("libdmtx cannot take the image");
        dec.ptr = dmtxDecodeCreate(img.ptr, 1);
        if (!dec.ptr)
            throw std::runtime_error("libdmtx cannot start decoding");
    }
};

// libdmtx's region search within a budget of the calling thread's CPU time, not of the
// wall clock: a busy machine then reads what an idle one reads.
class DmtxWork {
public:
    // At most `positions` positions of the grid, when given: a count that ends a search
    // the same way on any machine.
    explicit DmtxWork(std::chrono::milliseconds budget, long positions = -1)
        : m_end(threadCpuTime() + budget)
        , m_positions(positions)
    {
    }

    // The next region, or none once the grid is done or the budget is spent.
    DmtxRegion* nextRegion(DmtxDecode* decoder)
    {
        // A timeout long past makes libdmtx stop after each position without a region, so
        // that its search goes one position a call and the budget is looked at here.
        DmtxTime past { 0, 0 };
        for (long positions = 0;; ++positions) {
            if (m_positions >= 0 && m_done++ >= m_positions)
                return nullptr;
            if (positions % 8 == 0 && threadCpuTime() >= m_end)
                return nullptr;
            const DmtxScanGrid before = decoder->grid;
            if (DmtxRegion* region = dmtxRegionFindNext(decoder, &past))
                return region;
            // The grid did not move, or went past its finest level: no position is left.
            const DmtxScanGrid& grid = decoder->grid;
            if (grid.extent == 0 || grid.extent < grid.minExtent || std::memcmp(&before, &grid, sizeof before) == 0)
                return nullptr;
        }
    }

private:
    std::chrono::nanoseconds m_end;
    long m_positions;
    long m_done = 0;
};

} // namespace

namespace {

// Whether the module at (row, col) of the region, counted from its finder corner, is ink,
// read at its middle in the plane in which libdmtx found the region.
bool moduleInk(DmtxDecode* decoder, const DmtxRegion& region, int row, int col)
{
    DmtxVector2 p { (col + 0.5) / region.symbolCols, (row + 0.5) / region.symbolRows };
    dmtxMatrix3VMultiplyBy(&p, const_cast<DmtxRegion&>(region).fit2raw);
    int value = 0;
    if (dmtxDecodeGetPixelValue(
            decoder, static_cast<int>(p.X + 0.5), static_cast<int>(p.Y + 0.5), region.flowBegin.plane, &value)
        != DmtxPass)
        return false;
    return std::abs(value - region.onColor) < std::abs(value - region.offColor);
}

// Whether the region's border reads as a Data Matrix symbol's: the two finder sides ink
// (the bottom row and the left column from the finder corner), the two timing sides
// alternating, ink at the finder's end. Other square print in which libdmtx finds an edge
// to follow, a checkerboard for one, fails it.
bool symbolBorder(DmtxDecode* decoder, const DmtxRegion& region)
{
    const int rows = region.symbolRows;
    const int cols = region.symbolCols;
    if (rows < 8 || cols < 8)
        return false;
    int finder = 0;
    int timing = 0;
    for (int c = 0; c < cols; ++c) {
        finder += moduleInk(decoder, region, 0, c) ? 1 : 0;
        timing += moduleInk(decoder, region, rows - 1, c) == (c % 2 == 0) ? 1 : 0;
    }
    for (int r = 0; r < rows; ++r) {
        finder += moduleInk(decoder, region, r, 0) ? 1 : 0;
        timing += moduleInk(decoder, region, r, cols - 1) == (r % 2 == 0) ? 1 : 0;
    }
    return finder >= 0.9 * (rows + cols) && timing >= 0.85 * (rows + cols);
}

} // namespace

std::chrono::nanoseconds threadCpuTime()
{
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        throw std::runtime_error("the thread's CPU time cannot be read");
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool dmtxLocatesSymbol(const cv::Mat& image, std::chrono::milliseconds budget, long positions)
{
    DmtxSearch search(image, "dmtxLocatesSymbol");
    DmtxWork work(budget, positions);
    while (true) {
        const DmtxOwner<DmtxRegion, dmtxRegionDestroy> reg(work.nextRegion(search.dec.ptr));
        if (!reg.ptr)
            return false;
        if (symbolBorder(search.dec.ptr, *reg.ptr))
            return true;
    }
}

std::optional<DmtxRead> readDmtx(const cv::Mat& image, std::chrono::milliseconds budget)
{
    DmtxSearch search(image, "readDmtx");
    DmtxDecode* const decoder = search.dec.ptr;
    // By default libdmtx drops FNC1, and with it the end of every variable-length GS1
    // field that another field follows.
    if (dmtxDecodeSetProp(decoder, DmtxPropFnc1, kGroupSeparator) != DmtxPass)
        throw std::runtime_error("libdmtx refuses the FNC1 setting");
    DmtxWork work(budget);
    // Regions that do not decode are passed over until one does, none is left or the
    // work allowed is done.
    while (true) {
        DmtxOwner<DmtxRegion, dmtxRegionDestroy> reg(work.nextRegion(decoder));
        if (!reg.ptr)
            return std::nullopt;
        DmtxOwner<DmtxMessage, dmtxMessageDestroy> msg(dmtxDecodeMatrixRegion(decoder, reg.ptr, DmtxUndefined));
        if (!msg.ptr)
            continue;
        DmtxVector2 p00 { 0.0, 0.0 };
        DmtxVector2 p11 { 1.0, 1.0 };
        dmtxMatrix3VMultiplyBy(&p00, reg.ptr->fit2raw);
        dmtxMatrix3VMultiplyBy(&p11, reg.ptr->fit2raw);
        const int x0 = static_cast<int>(p00.X + 0.5);
        const int y0 = static_cast<int>(p00.Y + 0.5);
        const int x1 = static_cast<int>(p11.X + 0.5);
        const int y1 = static_cast<int>(p11.Y + 0.5);
        const char* output = reinterpret_cast<const char*>(msg.ptr->output);
        DmtxRead read;
        read.text.assign(output, strnlen(output, msg.ptr->outputSize));
        read.left = x0;
        read.top = y0;
        read.width = x1 - x0;
        read.height = y1 - y0;
        return read;
    }
}

std::optional<std::vector<FallbackResult>> DMDetector::askFallback(const cv::Mat& image) const
{
    // A fresh reader for every crop that needs one.
    const std::unique_ptr<BarcodeReader> reader = m_readers.fallback();
    return reader->decode_buffer(image);
}

bool DMDetector::_decode(const cv::Mat& crop, cv::Point ylim)
{
    // An own copy: filters must not reach past the crop into the rest of the scan.
    const cv::Mat image = crop.clone();
    const double X = ylim.x;
    const double Y = ylim.y;

    std::optional<DmtxRead> read = m_readers.primary(image);
    bool enlarged = false;
    if (!read && m_bilat_filter.empty()) {
        // The slow second try, once per detector.
        cv::bilateralFilter(image, m_bilat_filter, m_bilat_diam, m_sig_color, m_sig_space);
        cv::Mat bigger;
        cv::resize(m_bilat_filter, bigger, cv::Size(), 2, 2, cv::INTER_LINEAR);
        read = m_readers.primary(bigger);
        enlarged = true;
    }

    if (read) {
        const double scale = enlarged ? 0.5 : 1.0;
        const double left = read->left * scale;
        const double top = read->top * scale;
        const double width = read->width * scale;
        const double height = read->height * scale;
        const double angle = std::atan2(height, width) - std::numbers::pi / 4;
        Json data = symbol_parse::parse(read->text);
        if (!data.empty()) {
            m_dtmx_list.push_back(decodedRecord(std::move(data), X + left, Y - top, angle));
            return true;
        }
        const std::optional<std::vector<FallbackResult>> results = askFallback(image);
        if (results && !results->empty()) {
            FallbackRecord r = fromFallback(results->front(), X, Y);
            m_dtmx_list.push_back(decodedRecord(std::move(r.data), r.x, r.y, r.angle));
            return true;
        }
        m_dtmx_list.push_back(decodedRecord(std::move(data), X + left, Y - top, angle));
        return true;
    }

    const std::optional<std::vector<FallbackResult>> results = askFallback(image);
    if (!results)
        return false;
    for (const FallbackResult& result : *results) {
        FallbackRecord r = fromFallback(result, X, Y);
        std::cout << static_cast<long long>(r.py) << std::endl;
        if (!r.data.empty()) {
            m_dtmx_list.push_back(decodedRecord(std::move(r.data), r.x, r.y, r.angle));
            return true;
        }
    }
    return false;
}

} // namespace Pexandro::symbol_net
