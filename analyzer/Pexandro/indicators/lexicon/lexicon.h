#pragma once

#include "Pexandro/indicators/lexicon/Reading.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Ink signal definitions: the ink mask of an indicator image and the small signal
// and colour helpers of the ink-zone analyses. Stateless free functions; argument
// errors are std::invalid_argument, a failed circle search a ReadingFailure.
namespace Pexandro::lexicon {

// A profile along the columns or rows of an ink zone whose entries may be missing
// (a column or row without ink). Arithmetic follows masked arrays: a missing
// operand gives a missing entry, sums skip missing entries, a division by zero
// gives a missing entry. A missing entry holds the value 0 underneath, which is
// what value() returns for it.
class Signal {
public:
    Signal() = default;
    // Every entry present.
    explicit Signal(std::vector<double> values);
    // Entries whose flag is false are missing; their values become 0.
    Signal(std::vector<double> values, std::vector<bool> present);
    // n missing entries.
    static Signal allMissing(std::size_t n);

    [[nodiscard]] std::size_t size() const { return m_values.size(); }
    [[nodiscard]] bool empty() const { return m_values.empty(); }
    [[nodiscard]] bool present(std::size_t i) const { return m_present.at(i); }
    // The value underneath, 0 for a missing entry.
    [[nodiscard]] double value(std::size_t i) const { return m_values.at(i); }
    [[nodiscard]] std::optional<double> at(std::size_t i) const;
    [[nodiscard]] const std::vector<double>& values() const { return m_values; }
    [[nodiscard]] std::size_t presentCount() const;

    void set(std::size_t i, double value);
    void setMissing(std::size_t i);

    friend bool operator==(const Signal&, const Signal&) = default;

private:
    std::vector<double> m_values;
    std::vector<bool> m_present;
};

// Colour in the channel order of the analyzer's images: blue, green, red, 0..255.
using Colour = std::array<double, 3>;

// Hue in degrees [0, 360), lightness and normalised variance in [0, 1].
struct HLVar {
    double H = 0;
    double L = 0;
    double Var = 0;
    // False for a grey (all components equal): its hue is the plain integer 0,
    // which the export records write as such.
    bool hueDefined = false;
};

// The ink zone of an indicator image: pixels that are dark, relative to their
// own channel's range, in at least one channel, closed and eroded (`iterations`
// passes, the outside of the frame counting as background). With `is_circle`
// the zone is replaced by one filled disc: the enclosing circle of the most
// circle-shaped blob larger than `circle_min_area` (square pixels). Returns an
// H x W CV_8U mask of 0 and 255. The image must be a non-empty CV_8UC3 image;
// `is_circle` without `circle_min_area` is refused (std::invalid_argument); no
// qualifying blob is a ReadingFailure.
[[nodiscard]] Reading<cv::Mat> ink_mask(const cv::Mat& frame_BGR, double threshold, int iterations,
    std::optional<double> circle_min_area = std::nullopt, bool is_circle = false);

// signal x scale / max(signal), the product first; any shape, any depth, returned
// as CV_64F of the same shape. A maximum of 0 gives NaN or infinite elements.
[[nodiscard]] cv::Mat normalize_signal(const cv::Mat& signal, double scale);

// Slew limiter: follows the signal but moves at most LIM from one entry to the
// next; a step exactly LIM is followed. Starts afresh after every missing entry.
[[nodiscard]] Signal integrator(const Signal& signal, double LIM = 0.2);

// Energy of signal_a - signal_b as a percentage of the energy of signal_a, and
// the per-entry error signal (squared difference / energy of signal_a). Both are
// missing when signal_a has no present entry or no energy.
[[nodiscard]] std::pair<std::optional<double>, Signal> normalized_error(const Signal& signal_a, const Signal& signal_b);

// Weighted means of a single-channel plane with the mask values as weights: one
// per column, then one per row. An entry without weight is missing.
[[nodiscard]] std::pair<Signal, Signal> masked_avr(const cv::Mat& channel, const cv::Mat& mask);

// Hue, lightness and variance (relative to that of a pure primary) of a colour.
[[nodiscard]] HLVar bgr2hlvar(const Colour& color);

// OpenCV's 8-bit Lab of a colour (fractions dropped first).
[[nodiscard]] std::array<std::uint8_t, 3> bgr2lab(const Colour& color);

// A limit given as hue in degrees and two components in percent, in OpenCV's
// 8-bit HSV/HLS units: (h / 2, s / 100 x 255, i / 100 x 255), unrounded.
[[nodiscard]] std::array<double, 3> hsi_scale(double h, double s, double i);

// Convex hull of all points of all contours (OpenCV's defaults). At least one
// contour is required.
[[nodiscard]] std::vector<cv::Point> convex_hull(const std::vector<std::vector<cv::Point>>& contours);

namespace detail {

// Sum in the order numpy's add.reduce takes over a contiguous float64 array
// (pairwise blocks of 128 inside chunks of 8192), so that sums of reals agree
// with the array library bit for bit.
[[nodiscard]] double numpySum(const double* values, std::size_t n);
[[nodiscard]] double numpySum(const std::vector<double>& values);

} // namespace detail

} // namespace Pexandro::lexicon
