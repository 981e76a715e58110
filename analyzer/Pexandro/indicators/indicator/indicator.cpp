/*
 * Builds the base state of an indicator from a decoded record and its model's settings, and cuts
 * the indicator out of the scan. The constructor checks and stores the record; construct must
 * follow, since it resolves the batch's geometry through _parametrization, places it in the
 * picture with _get_points and so fills the box and size that crop reads. A derived class can
 * extend _parametrization and merge its results through to_export_append. Malformed records and
 * settings end in IndicatorError, an indicator beyond the picture in IndicatorOutOfBound.
 */
#include "Pexandro/indicators/indicator/indicator.h"

#include "Pexandro/exceptions/exceptions.h"

#include <algorithm>
#include <string_view>

namespace Pexandro::indicator {

namespace {

const char* const kBatchKey = "BATCH/LOT_10";

[[noreturn]] void fail(const std::string& what)
{
    throw IndicatorError("indicator: " + what);
}

// The reference points into `object` and is valid only while that lives. A key holding null counts
// as found.
const Json& required(const Json& object, const char* key, const std::string& where)
{
    if (!object.is_object())
        fail(where + " is not a mapping");
    const auto it = object.find(key);
    if (it == object.end())
        fail(where + " has no \"" + key + "\"");
    return *it;
}

double number(const Json& value, const std::string& what)
{
    if (!value.is_number())
        fail(what + " is not a number");
    return value.get<double>();
}

// At least `count` numbers; all of them are kept.
std::vector<double> numbers(const Json& value, std::size_t count, const std::string& what)
{
    if (!value.is_array() || value.size() < count)
        fail(what + " needs at least " + std::to_string(count) + " numbers");
    std::vector<double> result;
    result.reserve(value.size());
    for (const Json& v : value)
        result.push_back(number(v, what));
    return result;
}

// A character of a lot's value (GS1's set 82); a printable character outside it, a blank
// above all, closed the lot's field when another field followed.
bool isLotCharacter(char c)
{
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return alnum || (c >= '!' && c <= '/' && c != '#' && c != '$') || (c >= ':' && c <= '?') || c == '_' || c < ' '
        || c > '~';
}

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The geometry is not worked out here: it needs the virtual _parametrization, and a call from a
// base constructor would not reach a derived override.
Indicator::Indicator(ConstructionKey, const Json& decoded, const std::string& indicator, double ppm)
    : m_ratio_px_mm(ppm)
    , m_indicator(indicator)
{
    const Json& data = required(decoded, "data", "the decoded record");
    if (!data.is_object())
        fail("the decoded record's data is not a mapping");
    m_data = data;
    const std::vector<double> origin = numbers(required(decoded, "origin", "the decoded record"), 2, "origin");
    if (origin.size() != 2)
        fail("origin needs exactly two numbers");
    m_origin = { origin[0], origin[1] };
    m_angle = number(required(decoded, "angle", "the decoded record"), "angle");
}

Indicator::~Indicator() = default;

void Indicator::construct(const Json& params, const std::vector<int>& limits)
{
    _parametrization(params);
    m_area_mm = m_shape_mm[0] * m_shape_mm[1];
    const Points points = _get_points(limits);
    m_extreme_points = points.extreme_points;
    m_extreme_points_tol = points.extreme_points_tol;
    m_box = points.box;
    // `clipped` comes from the tolerance box alone, so an indicator whose full box overruns the
    // picture only within its tolerance is accepted, with its box clamped.
    if (points.clipped)
        throw TException(TEvent::IndicatorOutOfBound);
}

std::optional<long long> Indicator::_parse_batch() const
{
    const auto it = m_data.find(kBatchKey);
    if (it == m_data.end())
        return std::nullopt;
    if (!it->is_array() || it->size() < 2 || !(*it)[1].is_string())
        fail(std::string("the batch field ") + kBatchKey + " is not a pair of texts");
    std::string_view text = (*it)[1].get_ref<const std::string&>();
    // A lot followed by another field keeps the character that closed it (a blank above
    // all): the date stands before it.
    if (!text.empty() && !isLotCharacter(text.back()))
        text.remove_suffix(1);

    std::string digits;
    // Reverses the three pairs of the last six characters so that dates compare as numbers:
    // "AB150324" gives "240315", which is above "231231". A text of six characters or fewer keeps
    // its order and at most its last five: "24075" stays as it is.
    if (text.size() > 6) {
        const std::string_view last6 = std::string_view(text).substr(text.size() - 6);
        digits = std::string(last6.substr(4, 2)) + std::string(last6.substr(2, 2)) + std::string(last6.substr(0, 2));
    } else {
        digits = std::string(text.substr(text.size() > 5 ? text.size() - 5 : 0));
    }
    // A lot that does not end in a date has no batch date.
    if (!allDigits(digits))
        return std::nullopt;
    return std::stoll(digits);
}

std::optional<std::string> Indicator::_get_indicator_rev(const Json& rev) const
{
    // Parsed before the ranges are looked at, so a batch field that is not a pair of texts fails
    // even for a model without ranges.
    const std::optional<long long> batch = _parse_batch();
    // No ranges, the table missing or empty: no lot chooses a geometry, the default does,
    // as the compatibility check takes such a model.
    if (rev.is_null() || (rev.is_object() && rev.empty()))
        return std::nullopt;
    if (!batch) {
        // The model's geometry depends on its batch: a lot without a readable date is an
        // unknown revision, never one chosen blind. No lot at all keeps the default.
        if (m_data.contains(kBatchKey))
            fail("no revision for the batch \"" + m_data.at(kBatchKey)[1].get<std::string>() + "\" of " + m_indicator
                + ": its lot holds no date");
        return std::nullopt;
    }
    if (!rev.is_object())
        fail("the revision ranges are not a mapping");
    const double date = static_cast<double>(*batch);
    // Both ends of a range are included, and the first match in iteration order wins where ranges
    // overlap. A date of 240315 falls in [240101, 240630]; one outside every range yields no
    // revision, and _parametrization then takes the default geometry.
    for (const auto& [key, range] : rev.items()) {
        const std::vector<double> bounds = numbers(range, 2, "revision range " + key);
        if (bounds[0] <= date && date <= bounds[1])
            return key;
    }
    return std::nullopt;
}

void Indicator::_parametrization(const Json& params)
{
    m_type = required(params, "type", "the settings");

    const auto revIt = params.find("rev");
    const std::optional<std::string> revision = _get_indicator_rev(revIt != params.end() ? *revIt : Json());

    const Json& dims = required(params, "dims", "the settings");
    if (!dims.is_object())
        fail("the settings' dims is not a mapping");
    const Json* geometry = nullptr;
    if (revision) {
        const auto it = dims.find(*revision);
        if (it != dims.end())
            geometry = &*it;
    }
    // A revision without an entry of its own in dims falls back to "default", just as no revision
    // does.
    if (!geometry) {
        const auto it = dims.find("default");
        if (it == dims.end())
            fail("no geometry for " + (revision ? "revision " + *revision : std::string("this batch"))
                + " and no default geometry in the settings of " + m_indicator);
        geometry = &*it;
    }
    const std::string where = "the geometry of " + m_indicator;
    if (!geometry->is_object())
        fail(where + " is not a mapping");

    const auto tolIt = geometry->find("ol_tolerance");
    if (tolIt == geometry->end()) {
        // Zero tolerance makes both boxes of _get_points the same, so a configured box that has to
        // be clipped is then an error.
        m_tolerance_mm = {};
    } else {
        if (!tolIt->is_array() || tolIt->size() < 4)
            fail("ol_tolerance needs four pairs");
        for (std::size_t k = 0; k < 4; ++k) {
            const std::vector<double> pair = numbers((*tolIt)[k], 2, "ol_tolerance");
            m_tolerance_mm[k] = { pair[0], pair[1] };
        }
    }
    for (std::size_t k = 0; k < 4; ++k)
        m_tolerance[k] = { m_tolerance_mm[k][0] * m_ratio_px_mm, m_tolerance_mm[k][1] * m_ratio_px_mm };

    m_shape_mm = numbers(required(*geometry, "shape", where), 2, "shape");
    m_bounding_mm = numbers(required(*geometry, "bounding", where), 4, "bounding");
    m_edge = numbers(required(*geometry, "pad", where), 2, "pad");
    // The size that crop cuts, rows first: a shape of 20 mm with a pad of 2 mm at 10 px/mm gives
    // 180 px.
    m_shape_px = { (m_shape_mm[0] - m_edge[0]) * m_ratio_px_mm, (m_shape_mm[1] - m_edge[1]) * m_ratio_px_mm };
    m_bounding_roi = required(*geometry, "bounding_roi", where);
    m_params = params;
}

Indicator::Points Indicator::_get_points(const std::vector<int>& limits) const
{
    // An empty shape would make point_box skip its clamping, and `clipped` could never be set.
    if (limits.size() != 3)
        fail("the image limits need rows, columns and channels");
    if (m_bounding_mm.size() < 4)
        fail("the box needs four bounding values");
    const double r = m_ratio_px_mm;
    const double b0 = m_bounding_mm[0] * r;
    const double b1 = m_bounding_mm[1] * r;
    const double b2 = m_bounding_mm[2] * r;
    const double b3 = m_bounding_mm[3] * r;
    const auto& t = m_tolerance;

    // The corners run from top left through top right and bottom right to bottom left in the
    // upright frame; the tolerance pairs belong to them by index.
    const std::array<Vec2, 4> offsets = { {
        { b0, b1 },
        { b0 + b2, b1 },
        { b0 + b2, b1 + b3 },
        { b0, b1 + b3 },
    } };
    // Positive tolerances pull the corners inward: with b0 = 10, b2 = 100 and 5 px on both upper
    // corners, x runs from 15 to 105 instead of 10 to 110.
    const std::array<Vec2, 4> offsetsTol = { {
        { b0 + t[0][0], b1 + t[0][1] },
        { b0 + b2 - t[1][0], b1 + t[1][1] },
        { b0 + b2 - t[2][0], b1 + b3 - t[2][1] },
        { b0 + t[3][0], b1 + b3 - t[3][1] },
    } };

    const frame_probe::PointBox configured = frame_probe::point_box(offsets, m_origin, m_angle, limits);
    const frame_probe::PointBox tolerance = frame_probe::point_box(offsetsTol, m_origin, m_angle, limits);

    Points result;
    result.clipped = tolerance.clipped;
    std::copy_n(configured.points.begin(), 4, result.extreme_points.begin());
    std::copy_n(tolerance.points.begin(), 4, result.extreme_points_tol.begin());
    result.box = configured.box;
    return result;
}

cv::Mat Indicator::crop(const cv::Mat& image) const
{
    // The box is aligned with the scan, not with the turned indicator, so the slice carries
    // surrounding pixels that rotate_and_crop trims after turning. An empty slice ends there in a
    // GeometryError.
    const cv::Mat region = frame_probe::slice(image, m_box[0], m_box[1], m_box[2], m_box[3]);
    return frame_probe::rotate_and_crop(region, m_shape_px, m_angle);
}

void Indicator::to_export_append(const Json& append_dict)
{
    if (!append_dict.is_object())
        fail("only a mapping can be merged into the export record");
    // A key already in the record is overwritten, so a second run of ChemicalIndicator::process
    // replaces "RESULT" and "READING".
    for (const auto& [key, value] : append_dict.items())
        m_to_export_dict[key] = value;
}

} // namespace Pexandro::indicator
