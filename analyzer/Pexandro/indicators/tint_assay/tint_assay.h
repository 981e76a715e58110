#pragma once

#include "Pexandro/indicators/lexicon/lexicon.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Ink-zone readings of the chemical indicators: the migrating front, the washer
// indicator and the colour stain. They read an indicator model's settings map and
// keep no state. A missing or malformed setting is a SettingsError, a bad image
// std::invalid_argument; an ink zone that cannot be read is a ReadingFailure
// value, which the chemical-indicator class reports as "UNKNOWN".
namespace Pexandro::tint_assay {

using Json = nlohmann::ordered_json;
using lexicon::Colour;
using lexicon::Reading;
using lexicon::ReadingFailure;

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FrontReading {
    std::string result; // "SAFE" or "UNSAFE"
    // "INK_COUNT:", "WINDOW" [first column, end column], "MID" (front row),
    // "MAX_COUNT" (non-blue pixels of the front row inside the window).
    Json exportDict;
};

// Reads an indicator whose result is an advancing blue ink front: "SAFE" when
// the band around the front holds more black pixels than "lim_px". Settings
// "padding" (integer >= 1, and the padded zone within kMaxImagePixels),
// "lim_hsv_blue", "lim_hsl_black" (pairs of [hue degrees, percent, percent]) and
// "lim_px". A zone without a front is a ReadingFailure.
[[nodiscard]] Reading<FrontReading> moving_front(const cv::Mat& ink_zone, const Json& params);

struct WasherReading {
    std::string result; // "SAFE" or "UNSAFE"
    // The rectangle around the magenta area of an "UNSAFE" reading; empty
    // otherwise, and when no contour was found.
    std::optional<cv::Rect> boundRect;
    Json exportDict; // "INK_COUNT:"
};

// Reads a washer indicator: "UNSAFE" when more pixels than "lims" lie within the
// 8-bit HLS limits "hls_magenta_lims" ([[h, l, s], [h, l, s]], each 0..255).
[[nodiscard]] WasherReading washing_iq(const cv::Mat& ink_zone, const Json& params);

// The most erosion passes of the ink mask ("ink_mask_iterations"). Its 5-pixel kernel
// takes 2 pixels off every edge per pass, so 1000 passes clear a zone of 4000 pixels
// across, more than any ink zone of a scan (80 mm at 24 px/mm are 1920 pixels); a
// larger count would only spend time.
inline constexpr long long kMaxInkMaskIterations = 1000;

// Measures an ink zone that may hold a stain: masks the ink, judges whether it is
// of one even colour and, if not, separates the stain from the rest and measures
// both colours and areas. Settings "ink_mask_iterations" (0 to kMaxInkMaskIterations)
// and "area_to_resize" (the working copy's pixels, within kMaxImagePixels) among them.
// The stain is split off at a level weighted toward the stain's border; where the
// selected plane changes along one axis only (bands side by side) there is no such
// weight, and the plane's mean over the ink is the level instead.
class StainAnalysis {
public:
    // One colour plane of the working copy: its column and row profiles under the
    // mask, their rate-limited integrations and the departure from them.
    class Channel {
    public:
        Channel(const cv::Mat& channel, const cv::Mat& mask, double sensitivity);

        double sensitivity;
        cv::Mat values; // shares the plane's pixels
        std::pair<lexicon::Signal, lexicon::Signal> averages; // columns, rows
        std::array<lexicon::Signal, 2> integrations;
        std::array<std::optional<double>, 2> errors; // percent
        std::array<lexicon::Signal, 2> error_signals;
        std::optional<double> max_error; // missing exactly when the errors are

    private:
        [[nodiscard]] std::array<lexicon::Signal, 2> get_axis_integration() const;
        [[nodiscard]] std::pair<std::array<std::optional<double>, 2>, std::array<lexicon::Signal, 2>>
        get_axis_error() const;
    };

    // Runs the whole analysis of `image` (non-empty CV_8UC3) with the model's
    // settings. A failed circle search of the ink mask is a ReadingFailure.
    [[nodiscard]] static Reading<StainAnalysis> analyse(const cv::Mat& image, const Json& params);

    // (colour outside the stain, colour of the stain), B, G, R.
    [[nodiscard]] std::pair<Colour, Colour> get_colors() const { return { m_colorA, m_colorB }; }
    [[nodiscard]] bool is_homogeneous() const { return m_isHomogeneous; }
    // (stain zone, not-stain zone): the ink zone under each mask, new images.
    [[nodiscard]] std::pair<cv::Mat, cv::Mat> masked_zones() const;
    // "IS_HOMO", "COLOR_A", "COLOR_B" ({"BGR", "HLVar", "AREA"}), "CH_SEL", "THRESHOLD".
    [[nodiscard]] Json to_export_dict() const;

    Json params;
    cv::Mat image_roi; // shares the caller's pixels
    cv::Mat ink_mask;
    cv::Mat image_roi_resized;
    cv::Mat ink_mask_resized;
    cv::Mat ink_zone;
    cv::Mat ink_zone_resized;
    std::vector<Channel> channels; // B, G, R
    std::variant<int, double> threshold = 0; // the integer 0 when no stain separation ran
    cv::Mat stain_mask;
    cv::Mat not_stain_mask;

private:
    StainAnalysis(const cv::Mat& image, const Json& settings, cv::Mat inkMask);

    struct StainSplit {
        std::variant<int, double> threshold;
        cv::Mat stain;
        cv::Mat notStain;
    };

    [[nodiscard]] std::pair<bool, int> check_homogeneity() const;
    [[nodiscard]] StainSplit stain_mask_split();
    // The weighted level of the selected plane; missing when no ink pixel has weight.
    [[nodiscard]] std::optional<double> calc_threshold() const;
    [[nodiscard]] std::pair<Colour, Colour> calc_colors() const;

    bool m_isHomogeneous = true;
    int m_chlSelect = -1;
    Colour m_colorA {};
    Colour m_colorB {};
};

} // namespace Pexandro::tint_assay
