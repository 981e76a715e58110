#include "Pexandro/indicators/chemical_indicator/chemical_indicator.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/indicators/lexicon/lexicon.h"
#include "Pexandro/indicators/tint_assay/tint_assay.h"
#include "Pexandro/miscellaneous/Calibration.h"

#include <opencv2/core.hpp>

#include <array>
#include <cmath>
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
    cv::Rect zone(0, 0, m_cropped_iq.cols, m_cropped_iq.rows);
    if (!m_ink_roi.is_null()) {
        const auto px
            = [&](std::size_t i) { return static_cast<int>(std::trunc(m_ink_roi[i].get<double>() * m_ratio_px_mm)); };
        zone = cv::Rect(px(0), px(1), px(2), px(3)) & zone;
    }
    if (zone.area() <= 0)
        settingsError("the ink zone of " + m_indicator + " holds no pixel of its picture");
    m_ink = m_cropped_iq(zone).clone();
    m_ink_corrected = misc::correct(m_ink, calibration);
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
