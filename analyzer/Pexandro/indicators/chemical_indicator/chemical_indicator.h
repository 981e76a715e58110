#pragma once

#include "Pexandro/indicators/indicator/indicator.h"

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One single chemical indicator read from the scan: cut upright from the scan,
// colour-corrected with the scanner's calibration and judged from its ink zone.
//
// Settings keys read besides the geometry keys of Indicator:
//
//   "type"     which ink reading judges the indicator:
//                "moving_front"  tint_assay::moving_front   (keys "padding",
//                                "lim_hsv_blue", "lim_hsl_black", "lim_px")
//                "washer"        tint_assay::washing_iq     (keys "hls_magenta_lims",
//                                "lims")
//                "stain"         tint_assay::StainAnalysis  (its keys, from
//                                "mask_threshold" to "min_stain_area") and
//                                "safe_hlvar" below
//              any other value is TException(IndicatorTypeError) at construction.
//   "ink_roi"  optional [x, y, width, height] in mm: the ink zone inside the upright
//              picture, measured from its top-left corner and held to the picture on
//              its right and bottom; the whole picture when absent. A zone that starts
//              outside the picture, is under a pixel, or has a negative, non-finite or
//              too large value is TException(SettingsNotFound) at preprocess. It is the
//              printed zone with a margin for where the print may lie: the front and
//              the stain readings read the print found inside it (InkZone.h), the
//              washer reading the zone as set.
//   "safe_hlvar"  ("stain" only) [[H, L, Var], [H, L, Var]]: a colour-change
//              indicator is "SAFE" when its ink is of one even colour whose
//              lexicon::bgr2hlvar lies within these limits, both ends included (hue in
//              degrees, running through 360 when the first hue exceeds the second;
//              lightness and variance 0..1); a stain or another colour is "UNSAFE".
//
// Result: "SAFE" or "UNSAFE" from the reading, "UNKNOWN" when the ink zone could not
// be read (no front, no ink). The export record holds "DATA", "NAME", "RESULT" and
// "READING": the reading's own map ("BOUND_RECT" [x, y, w, h] or [] added for a
// washer), or {"FAILURE": reason} for an unreadable zone.
namespace Pexandro::chemical_indicator {

using indicator::Json;

// The three readings a model's "type" can name.
enum class ReadingType { MovingFront, Washer, Stain };

class ChemicalIndicator : public indicator::Indicator {
public:
    static constexpr std::string_view kUnknown = "UNKNOWN";

    // The indicator for the decoded record `decoded` of model `indicator` with that
    // model's settings `params`, on a scan of shape `limits` (rows, columns, channels)
    // at `ppm` pixels per millimetre. Throws TException(IndicatorOutOfBound) or
    // TException(IndicatorTypeError), IndicatorError for a malformed record or geometry.
    [[nodiscard]] static std::unique_ptr<ChemicalIndicator> create(const Json& decoded, const std::string& indicator,
        const Json& params, const std::vector<int>& limits, double ppm = kDefaultPpm)
    {
        return Indicator::create<ChemicalIndicator>(decoded, indicator, params, limits, ppm);
    }

    ChemicalIndicator(ConstructionKey key, const Json& decoded, const std::string& indicator, double ppm);

    void _parametrization(const Json& params) override;

    // Cuts the indicator upright out of `image` (rows x columns x 3, B, G, R) into
    // cropped_iq, the part of its ink zone that its reading reads into ink and that
    // part corrected with the calibration (the polynomial set that misc::correct takes)
    // into ink_corrected, as the reading gets it. Throws
    // std::invalid_argument for a calibration that is no polynomial set,
    // TException(SettingsNotFound) for an "ink_roi" that does not fit the picture.
    using Indicator::preprocess;
    void preprocess(const cv::Mat& image, const Json& calibration);

    // Reads the corrected ink zone and completes the export record. Throws
    // std::logic_error before preprocess; a settings key the reading lacks reaches
    // the caller as the reading's own error.
    void process() override;

    // "SAFE", "UNSAFE" or "UNKNOWN"; null before process.
    [[nodiscard]] Json get_result() const override { return m_result; }

    [[nodiscard]] ReadingType reading_type() const { return m_reading; }
    [[nodiscard]] const cv::Mat& ink() const { return m_ink; }
    [[nodiscard]] const cv::Mat& ink_corrected() const { return m_ink_corrected; }

private:
    ReadingType m_reading = ReadingType::MovingFront;
    Json m_ink_roi; // null: the whole picture
    cv::Mat m_ink;
    cv::Mat m_ink_corrected;
};

// The "type" texts, as the settings spell them.
[[nodiscard]] std::string_view readingTypeName(ReadingType type);

} // namespace Pexandro::chemical_indicator
