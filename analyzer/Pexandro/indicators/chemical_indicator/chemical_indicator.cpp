#include "Pexandro/indicators/chemical_indicator/chemical_indicator.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/indicators/chemical_indicator/InkZone.h"
#include "Pexandro/indicators/lexicon/lexicon.h"
#include "Pexandro/indicators/tint_assay/tint_assay.h"
#include "Pexandro/miscellaneous/Calibration.h"
#include "Pexandro/miscellaneous/Logging.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Pexandro::chemical_indicator {

namespace {

constexpr std::array<std::pair<std::string_view, ReadingType>, 3> kTypes { {
    { "moving_front", ReadingType::MovingFront },
    { "washer", ReadingType::Washer },
    { "stain", ReadingType::Stain },
} };

const char* const kSafe = "SAFE";
const char* const kUnsafe = "UNSAFE";

[[noreturn]] void settingsError(const std::string& what)
{
    throw indicator::IndicatorError("chemical indicator: " + what);
}

std::array<double, 3> triple(const Json& value, const char* key)
{
    if (!value.is_array() || value.size() != 3)
        settingsError(std::string("\"") + key + "\" needs two triples of numbers");
    std::array<double, 3> out {};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!value[i].is_number())
            settingsError(std::string("\"") + key + "\" needs two triples of numbers");
        out[i] = value[i].get<double>();
    }
    return out;
}

// Whether the ink colour lies within "safe_hlvar"; a first hue above the second
// names a range running through 360 degrees (reds).
bool withinSafeColour(const lexicon::HLVar& colour, const Json& params)
{
    const auto it = params.find("safe_hlvar");
    if (it == params.end() || !it->is_array() || it->size() != 2)
        settingsError("\"safe_hlvar\" needs two triples of numbers");
    const std::array<double, 3> low = triple((*it)[0], "safe_hlvar");
    const std::array<double, 3> high = triple((*it)[1], "safe_hlvar");
    const bool hueOk
        = low[0] <= high[0] ? (low[0] <= colour.H && colour.H <= high[0]) : (colour.H >= low[0] || colour.H <= high[0]);
    return hueOk && low[1] <= colour.L && colour.L <= high[1] && low[2] <= colour.Var && colour.Var <= high[2];
}

// An ink zone that lies (partly) outside its picture, or that no whole number of
// pixels can express: a settings fault of the model, reported with the settings event.
[[noreturn]] void inkZoneError(const std::string& model, const std::string& what)
{
    misc::getLogger("Pexandro.indicators.chemical_indicator").error("\"ink_roi\" of " + model + ": " + what);
    throw TException(TEvent::SettingsNotFound);
}

// "ink_roi" [x, y, width, height] in mm as the pixel rectangle inside a picture of
// `picture` size, held to the picture on its right and bottom. Each value is checked
// before it becomes an integer: the start must lie inside the picture, the extent be at
// least one pixel, and no value may be negative, non-finite or beyond any pixel count.
cv::Rect inkZonePixels(const Json& roi, double ppm, cv::Size picture, const std::string& model)
{
    std::array<double, 4> px {};
    for (std::size_t i = 0; i < 4; ++i) {
        const double value = std::trunc(roi[i].get<double>() * ppm);
        if (!std::isfinite(value) || value < 0 || value > std::numeric_limits<int>::max())
            inkZoneError(
                model, "value " + roi[i].dump() + " mm is no pixel count at " + std::to_string(ppm) + " px/mm");
        px[i] = value;
    }
    if (px[0] >= picture.width || px[1] >= picture.height)
        inkZoneError(model,
            "the zone starts outside the picture of " + std::to_string(picture.width) + " x "
                + std::to_string(picture.height) + " px");
    if (px[2] < 1 || px[3] < 1)
        inkZoneError(model, "the zone is less than one pixel wide or high");
    // In doubles: x + width may lie beyond what an int holds.
    const int x = static_cast<int>(px[0]);
    const int y = static_cast<int>(px[1]);
    const int width = static_cast<int>(std::min(px[2], static_cast<double>(picture.width - x)));
    const int height = static_cast<int>(std::min(px[3], static_cast<double>(picture.height - y)));
    return { x, y, width, height };
}

Json failure(const lexicon::ReadingFailure& why)
{
    return Json { { "FAILURE", why.reason } };
}

} // namespace

std::string_view readingTypeName(ReadingType type)
{
    for (const auto& [name, value] : kTypes)
        if (value == type)
            return name;
    return {};
}

ChemicalIndicator::ChemicalIndicator(ConstructionKey key, const Json& decoded, const std::string& indicator, double ppm)
    : Indicator(key, decoded, indicator, ppm)
{
}

void ChemicalIndicator::_parametrization(const Json& params)
{
    Indicator::_parametrization(params);
    // An indicator whose reading we do not know cannot be judged at all.
    bool known = false;
    if (m_type.is_string()) {
        for (const auto& [name, value] : kTypes) {
            if (m_type.get_ref<const std::string&>() == name) {
                m_reading = value;
                known = true;
            }
        }
    }
    if (!known)
        throw TException(TEvent::IndicatorTypeError);

    const auto roi = params.find("ink_roi");
    m_ink_roi = roi != params.end() ? *roi : Json();
    if (!m_ink_roi.is_null()) {
        if (!m_ink_roi.is_array() || m_ink_roi.size() != 4)
            settingsError("\"ink_roi\" needs [x, y, width, height] in mm");
        for (const Json& v : m_ink_roi)
            if (!v.is_number())
                settingsError("\"ink_roi\" needs [x, y, width, height] in mm");
    }
}

void ChemicalIndicator::preprocess(const cv::Mat& image, const Json& calibration)
{
    m_cropped_iq = crop(image);
    const cv::Rect zone = m_ink_roi.is_null()
        ? cv::Rect(0, 0, m_cropped_iq.cols, m_cropped_iq.rows)
        : inkZonePixels(m_ink_roi, m_ratio_px_mm, m_cropped_iq.size(), m_indicator);
    const cv::Mat corrected = misc::correct(m_cropped_iq(zone), calibration);
    // What each reading reads of the zone, and why, is in InkZone.h.
    cv::Rect read(0, 0, corrected.cols, corrected.rows);
    if (m_reading == ReadingType::MovingFront)
        read = frontReadingZone(corrected, m_params, m_ratio_px_mm);
    else if (m_reading == ReadingType::Stain)
        read = stainReadingZone(corrected, m_params, m_ratio_px_mm);
    m_ink = m_cropped_iq(zone)(read).clone();
    // Only a trimmed zone lacks the paper that the stain's mask measures ink against; a
    // zone kept as set is read as it is.
    const bool trimmed = read.size() != corrected.size();
    m_ink_corrected = m_reading == ReadingType::Stain && trimmed ? withPaperWhite(corrected(read))
                                                                 : corrected(read).clone();
}

void ChemicalIndicator::process()
{
    if (m_ink_corrected.empty())
        throw std::logic_error("chemical indicator: process before preprocess");

    Json reading;
    std::string result;
    switch (m_reading) {
    case ReadingType::MovingFront: {
        const auto front = tint_assay::moving_front(m_ink_corrected, m_params);
        if (front) {
            result = front->result;
            reading = front->exportDict;
        } else {
            result = kUnknown;
            reading = failure(front.failure());
        }
        break;
    }
    case ReadingType::Washer: {
        const tint_assay::WasherReading washer = tint_assay::washing_iq(m_ink_corrected, m_params);
        result = washer.result;
        reading = washer.exportDict;
        reading["BOUND_RECT"] = washer.boundRect ? Json::array({ washer.boundRect->x, washer.boundRect->y,
                                    washer.boundRect->width, washer.boundRect->height })
                                                 : Json::array();
        break;
    }
    case ReadingType::Stain: {
        const auto stain = tint_assay::StainAnalysis::analyse(m_ink_corrected, m_params);
        if (!stain) {
            result = kUnknown;
            reading = failure(stain.failure());
        } else if (cv::countNonZero(stain->ink_mask) == 0) {
            result = kUnknown;
            reading = failure({ "no ink in the ink zone" });
        } else {
            reading = stain->to_export_dict();
            const bool safe
                = stain->is_homogeneous() && withinSafeColour(lexicon::bgr2hlvar(stain->get_colors().first), m_params);
            result = safe ? kSafe : kUnsafe;
        }
        break;
    }
    }

    m_result = result;
    to_export_append(Json {
        { "DATA", m_data },
        { "NAME", m_indicator },
        { "RESULT", m_result },
        { "READING", reading },
    });
}

} // namespace Pexandro::chemical_indicator
