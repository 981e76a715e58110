#pragma once

#include "Pexandro/learners/tensorvane/tensorvane.h"

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Finding, classifying and reading the Data Matrix codes of one scan.
namespace Pexandro::symbol_net {

using Json = nlohmann::ordered_json;
using tensorvane::Tensor;

// Four corners (x = column, y = row) in the cyclic order of cv::boxPoints.
using Candidate = std::array<cv::Point, 4>;
using Candidates = std::vector<Candidate>;

// Layer name ("CONV1" ...) -> array name ("KERNEL", "BIAS") -> values.
using NetWeights = std::map<std::string, std::map<std::string, Tensor>>;

// The weights file cannot be read: missing, not HDF5, no "WEIGHTS" group, or a member
// that is not of the layer/array layout.
class WeightsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The loaded weights lack a layer or an array the network needs.
class MissingWeightError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// The file name of the weights beside the detector module.
inline constexpr const char* kWeightsFileName = "dtmx_weights.kvz";

// `rect` grown by `box` pixels in width and in height, same centre and angle.
[[nodiscard]] cv::RotatedRect padBox(const cv::RotatedRect& rect, float box);

// What libdmtx read from one image: the text up to its first NUL byte, and the region
// from the finder corner (left, top) to the opposite corner (left + width, top + height),
// with y counted upwards from the image's bottom edge.
struct DmtxRead {
    std::string text;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// How long one libdmtx attempt on one crop may search, unless the installation says
// otherwise: a crop it cannot read would otherwise hold the operator for seconds.
inline constexpr std::chrono::milliseconds kDefaultDecodeBudget { 150 };

// The CPU time the calling thread has used: the budgets of the readers count it, not the
// wall clock, so that what a scan reads does not depend on how busy the machine is.
[[nodiscard]] std::chrono::nanoseconds threadCpuTime();

// Reads at most one Data Matrix symbol of a B, G, R image with libdmtx, every FNC1
// given as the group separator (29) so that variable-length GS1 fields keep their end;
// libdmtx's other settings stay at their defaults. The region search stops once it has
// used `budget` of the thread's CPU time (a region found before then is still decoded);
// none when nothing was read by then.
[[nodiscard]] std::optional<DmtxRead> readDmtx(
    const cv::Mat& image, std::chrono::milliseconds budget = kDefaultDecodeBudget);

// Whether libdmtx locates a Data Matrix symbol in `image` (B, G, R) within `budget` of CPU time, whether
// or not its modules can then be decoded: a region whose border reads, module by module,
// as a symbol's solid finder sides and alternating timing sides.
// With `positions` given, the search also stops after that many positions of libdmtx's
// scan grid (a symbol that fills the image is found within the first few).
[[nodiscard]] bool dmtxLocatesSymbol(
    const cv::Mat& image, std::chrono::milliseconds budget = kDefaultDecodeBudget, long positions = -1);

// One symbol as the fallback reader reports it.
struct FallbackResult {
    // The text with the reader's first character standing for the leading FNC1, so that
    // dropping the first character loses nothing of the data.
    std::string barcode_text;
    // Point 0 is the finder corner: x rightwards from the image's left edge, y upwards
    // from its bottom edge.
    std::vector<cv::Point2d> localization_points;
    // Rotation in degrees, clockwise as the image is viewed, from 0 up to 360.
    double angle = 0.0;
};

// The second chance at a symbol that libdmtx does not read usefully.
class BarcodeReader {
public:
    virtual ~BarcodeReader() = default;
    // None, or the symbols found in `image` (B, G, R), in the reader's order.
    [[nodiscard]] virtual std::optional<std::vector<FallbackResult>> decode_buffer(const cv::Mat& image) = 0;
};

// zxing-cpp reading Data Matrix only, trying harder and rotated.
[[nodiscard]] std::unique_ptr<BarcodeReader> makeZXingReader();

// The readers a detector uses; a default-constructed set means libdmtx (within the
// detector's decode budget) and zxing-cpp.
struct Readers {
    std::function<std::optional<DmtxRead>(const cv::Mat&)> primary;
    std::function<std::unique_ptr<BarcodeReader>()> fallback;
};

// The classifier input of one candidate: its bounding rectangle in the scan and the
// mask inside its quadrilateral, averaged down to side x side and scaled to 0..1.
struct NetInput {
    cv::Rect bounds;
    Tensor net_in;
};

// None when the candidate's bounding rectangle starts left of or above the mask; a
// rectangle that runs past the right or bottom edge is cut there.
[[nodiscard]] std::optional<NetInput> prepareNetInput(
    const cv::Mat& masked_image, const Candidate& candidate, int side);

class DMDetector {
public:
    // Loads "dtmx_weights.kvz" from the folder of this module's own file; each libdmtx
    // attempt searches for at most `decodeBudget`.
    DMDetector();
    explicit DMDetector(std::chrono::milliseconds decodeBudget);
    // Loads the weights from `weights_file`; empty readers mean the default ones.
    explicit DMDetector(const std::string& weights_file, Readers readers = {},
        std::chrono::milliseconds decodeBudget = kDefaultDecodeBudget);

    // Finds, classifies and reads every code of `image` (rows x columns x 3, 8-bit,
    // B, G, R) and returns the records of this detector's life, this pass's last:
    // {"data": GS1 fields, "origin": [x, y] of the finder corner, "angle": radians,
    // counter-clockwise}. std::invalid_argument for an image of another kind.
    const std::vector<Json>& detect(const cv::Mat& image);

    // Steps of the pass, reachable for tests and the training tools.
    // The mask of locally dark detail of `image`; std::logic_error before any image.
    void _getMask();
    [[nodiscard]] Candidates _getContours(const cv::Mat& masked_image) const;
    [[nodiscard]] static NetWeights _loadWeights(const std::string& weights_file);
    // The network's output for a 105 x 105 x 1 input, between 0 and 1.
    [[nodiscard]] double _prediction(const Tensor& net_in) const;
    [[nodiscard]] bool _predict(const Tensor& net_in) const { return _prediction(net_in) >= 0.5; }
    // Reads the colour crop of one accepted candidate; `ylim` is the crop's left column
    // and the scan row just below the crop's bottom row.
    [[nodiscard]] bool _decode(const cv::Mat& image, cv::Point ylim);

    [[nodiscard]] int bilat_diam() const { return m_bilat_diam; }
    [[nodiscard]] int sig_color() const { return m_sig_color; }
    [[nodiscard]] int sig_space() const { return m_sig_space; }
    [[nodiscard]] int k_neighbours() const { return m_k_neighbours; }
    [[nodiscard]] int mask_const() const { return m_mask_const; }
    [[nodiscard]] const std::array<double, 7>& sqr_moments() const { return m_sqr_moments; }
    [[nodiscard]] int max_len() const { return m_max_len; }
    [[nodiscard]] int min_len() const { return m_min_len; }
    [[nodiscard]] double tol_area() const { return m_tol_area; }
    [[nodiscard]] double max_area() const { return m_max_area; }
    [[nodiscard]] double min_area() const { return m_min_area; }
    [[nodiscard]] int dtmx_pad() const { return m_dtmx_pad; }
    [[nodiscard]] const NetWeights& net_weights() const { return m_net_weights; }
    [[nodiscard]] int net_input_size() const { return m_net_input_size; }
    [[nodiscard]] const cv::Mat& image() const { return m_image; }
    [[nodiscard]] const cv::Mat& masked_image() const { return m_masked_image; }
    [[nodiscard]] const cv::Mat& bilat_filter() const { return m_bilat_filter; }
    [[nodiscard]] const Candidates& squares() const { return m_squares; }
    [[nodiscard]] const Candidates& CNN_contours() const { return m_CNN_contours; }
    [[nodiscard]] const Candidates& dtmx_contours() const { return m_dtmx_contours; }
    [[nodiscard]] const std::vector<Json>& dtmx_list() const { return m_dtmx_list; }

private:
    [[nodiscard]] std::optional<std::vector<FallbackResult>> askFallback(const cv::Mat& image) const;

    int m_bilat_diam = 7;
    int m_sig_color = 61;
    int m_sig_space = 61;
    int m_k_neighbours = 15;
    int m_mask_const = 11;
    // An ideal square's Hu invariants; the first as the decimal written, not 1/6.
    std::array<double, 7> m_sqr_moments { 0.166666667, 0, 0, 0, 0, 0, 0 };
    int m_max_len = 300;
    int m_min_len = 50;
    double m_tol_area = 0.5;
    double m_max_area = 0.0;
    double m_min_area = 0.0;
    int m_dtmx_pad = 20;
    NetWeights m_net_weights;
    int m_net_input_size = 105;
    cv::Mat m_masked_image;
    cv::Mat m_bilat_filter;
    Candidates m_squares;
    Candidates m_CNN_contours;
    Candidates m_dtmx_contours;
    std::vector<Json> m_dtmx_list;
    cv::Mat m_image;
    Readers m_readers;
};

} // namespace Pexandro::symbol_net
