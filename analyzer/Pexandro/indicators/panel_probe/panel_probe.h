#pragma once

#include "Pexandro/indicators/indicator/indicator.h"

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The indicator card: a carrier card with its own Data Matrix code that holds several
// single chemical indicators in fixed slots. The card takes the single indicators that
// lie in its slots, checks that the slots its model requires are filled, has each of
// them read and judges the card from their results.
namespace Pexandro::panel_probe {

using indicator::Corners;
using indicator::Indicator;
using indicator::Json;

// The indicators that lie in the card's slots, in settings order: one entry per slot
// class with at least one filled slot, its filled slots by 0-based slot index.
struct PresentClass {
    std::string slot_class;
    std::map<std::size_t, std::unique_ptr<Indicator>> slots;
};
using IndicatorsPresent = std::vector<PresentClass>;

// Class for processing Multi indicators card.
//
// Build it as every indicator kind, Indicator::create<MultiIndicator>(decoded, name,
// params, limits, ppm), with the card model's entry of the card settings. Then, once
// each: preprocess (cut the card out of the scan and take the indicators in its slots),
// process (judge it), get_result / to_export.
//
// Malformed card settings (no `bounding_res`, `compatibles` or `minimal`, slot boxes
// that are not lists of four numbers) are refused with indicator::IndicatorError, which
// carries no analyzer event.
class MultiIndicator : public Indicator {
public:
    MultiIndicator(ConstructionKey key, const Json& decoded, const std::string& indicator, double ppm);

    // The base parametrization, then the card's result boxes, taken from the geometry
    // that the card's own batch selects.
    void _parametrization(const Json& params) override;

    // The slot box [x, y, width, height] (millimetres, card frame, offset from the card's
    // code) placed in the scan: corners in order around the slot and their extent.
    // Nothing is held to the image; the clipped flag is always false.
    [[nodiscard]] frame_probe::PointBox _get_CI_box(const Json& bounding_box) const;

    // Adds to the card's GS1 data the fields it lacks from its first indicator in
    // settings order (the one in slot 0 of the first slot class when that slot is
    // filled): a card code without a batch takes the batch of its indicators.
    void _complete_data();

    using Indicator::preprocess;
    // Cuts the card out of `image` (the scan, rows x columns x 3, 8-bit B, G, R) into
    // `cropped_iq`, `ink` and `ink_corrected`, and takes over the single indicators of
    // `chemical_indicators` that lie in its slots: each slot, class by class and slot by
    // slot in settings order, takes the first indicator of a compatible model whose
    // tolerance corners lie within it. Returns the rest: the incompatible indicators,
    // then the compatible ones not placed, each part in the given order.
    //
    // Throws TException(MIIndicatorMisplaced) when a compatible indicator left over lies
    // within the card's corners. On any throw the card takes nothing and
    // `chemical_indicators` still holds every indicator, so the caller loses none.
    [[nodiscard]] std::vector<std::unique_ptr<Indicator>> preprocess(
        const cv::Mat& image, std::vector<std::unique_ptr<Indicator>>&& chemical_indicators);

    // Checks the minimal set and the completeness of the other slot classes (events
    // MIMinimalNotPresent, MIMinimalIndMissing, MIIndMissing, raised before any
    // indicator is read), reads every placed indicator, stamps the warning mark on the
    // result box of each slot whose indicator did not read "SAFE", appends the verdict
    // banner below the card image and completes the export record (DATA, NAME, RESULT,
    // LEXICON, PARAMS). A failure of an indicator passes through unchanged.
    void process() override;

    // "SAFE" or "UNSAFE" for the whole card: "UNSAFE" when any collected result is
    // "UNSAFE" or "UNKNOWN".
    [[nodiscard]] Json get_result() const override { return get_result(true); }
    // With `binary_output` false: the results per slot class, in slot order.
    [[nodiscard]] Json get_result(bool binary_output) const;

    [[nodiscard]] const Json& bounding_res() const { return m_bounding_res; }
    [[nodiscard]] const IndicatorsPresent& indicators_present() const { return m_indicators_present; }
    // The card image as cut out by preprocess; it shares its pixels with `cropped_iq`
    // until process appends the banner (the warning marks show in both).
    [[nodiscard]] const cv::Mat& ink() const { return m_ink; }
    [[nodiscard]] const cv::Mat& ink_corrected() const { return m_ink_corrected; }

private:
    // Stamps the warning mark on the result box of slot `index` of `slot_class`.
    void stamp(const std::string& slot_class, std::size_t index, const cv::Mat& mark);

    Json m_bounding_res;
    IndicatorsPresent m_indicators_present;
    cv::Mat m_ink;
    cv::Mat m_ink_corrected;
};

} // namespace Pexandro::panel_probe
