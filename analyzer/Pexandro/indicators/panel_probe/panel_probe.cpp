/*
 * Judges a card that carries several single indicators in slots. While the card is being created,
 * _parametrization checks the slot geometry and stores the result boxes. preprocess then cuts the
 * card out of the scan and takes ownership of the indicators that lie in its slots, and process
 * checks that the required slots are filled, judges each indicator, stamps the failing ones, adds
 * a banner and fills the export record. The order is create, preprocess, process, because process
 * works on the card image and the filled slots that preprocess leaves in the members.
 */
#include "Pexandro/indicators/panel_probe/panel_probe.h"

#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/indicators/frame_probe/frame_probe.h"
#include "Pexandro/indicators/stack_guard/stack_guard.h"
#include "Pexandro/miscellaneous/Banners.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace Pexandro::panel_probe {

namespace {

using indicator::IndicatorError;

// Malformed settings and unusable input leave through here as IndicatorError, which carries no
// event; indicators that are missing or misplaced on the card are reported as TException with a
// TEvent instead.
[[noreturn]] void fail(const std::string& what)
{
    throw IndicatorError("card: " + what);
}

// A settings value of the card model, which must be present.
const Json& required(const Json& object, const char* key, const std::string& where)
{
    // The returned reference points into `object`, which must outlive it. A value that is not a
    // mapping finds nothing and is reported as lacking the key.
    const auto it = object.find(key);
    if (it == object.end())
        fail(where + " has no \"" + key + "\"");
    return *it;
}

// The first four numbers of a slot or result box [x, y, width, height].
std::array<double, 4> boxNumbers(const Json& box, const std::string& what)
{
    // Entries after the fourth are ignored, so a longer list is accepted.
    if (!box.is_array() || box.size() < 4)
        fail(what + " is not a box of four numbers");
    std::array<double, 4> result {};
    for (std::size_t k = 0; k < 4; ++k) {
        if (!box[k].is_number())
            fail(what + " is not a box of four numbers");
        result[k] = box[k].get<double>();
    }
    return result;
}

// A list of model or slot-class names.
std::vector<std::string> names(const Json& value, const std::string& what)
{
    if (!value.is_array())
        fail(what + " is not a list of names");
    std::vector<std::string> result;
    for (const Json& v : value) {
        if (!v.is_string())
            fail(what + " is not a list of names");
        result.push_back(v.get<std::string>());
    }
    return result;
}

bool contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// One of the card pictures, kept as Base64 text of a PNG, as a B, G, R image.
cv::Mat decodePicture(const std::string& base64, const char* name)
{
    const std::string png = crypt::base64DecodeLenient(base64);
    const std::vector<unsigned char> bytes(png.begin(), png.end());
    cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
    // cv::imdecode reports unreadable data with an empty image, so the result has to be tested
    // here.
    if (image.empty())
        throw std::runtime_error(std::string("card: the picture ") + name + " cannot be decoded");
    return image;
}

// The banner brought to the card's width: the banners carry their caption at the right
// end on a plain band, so a narrower card keeps the banner's right part and a wider one
// gets the band colour added on the left. A 3000-pixel card takes the banner as it is.
cv::Mat fitBanner(const cv::Mat& banner, int width)
{
    if (banner.cols == width)
        return banner;
    // For a 3000-pixel banner and a 2000-pixel card this is columns 1000 to 2999. The result is a
    // view of the banner's pixels, not a copy.
    if (width < banner.cols)
        return banner.colRange(banner.cols - width, banner.cols);
    cv::Mat wide(banner.rows, width, banner.type(), cv::Scalar(banner.at<cv::Vec3b>(0, 0)));
    banner.copyTo(wide.colRange(width - banner.cols, width));
    return wide;
}

} // namespace

MultiIndicator::MultiIndicator(ConstructionKey key, const Json& decoded, const std::string& indicator, double ppm)
    : Indicator(key, decoded, indicator, ppm)
{
    // Set before create() runs the parametrization and places the box, which touch
    // neither.
    m_result = Json::object();
}

void MultiIndicator::_parametrization(const Json& params)
{
    // The base step goes first because the checks below read m_bounding_roi and m_indicator as it
    // leaves them.
    Indicator::_parametrization(params);

    // The geometry that the base chose, by the card's own batch.
    const auto revIt = params.find("rev");
    const std::optional<std::string> revision = _get_indicator_rev(revIt != params.end() ? *revIt : Json());
    const Json& dims = params.at("dims");
    // A revision without an entry of its own in dims falls back to "default", just as a batch
    // without a revision does.
    auto geometry = revision ? dims.find(*revision) : dims.end();
    if (geometry == dims.end())
        geometry = dims.find("default");

    const std::string where = "the geometry of " + m_indicator;
    if (!m_bounding_roi.is_object())
        fail(where + ": bounding_roi is not a mapping of slot classes");
    // Every slot box is checked now, so that a malformed one stops the creation of the card
    // instead of surfacing halfway through the placement.
    for (const auto& [slotClass, boxes] : m_bounding_roi.items()) {
        if (!boxes.is_array())
            fail(where + ": the slots of class " + slotClass + " are not a list");
        for (std::size_t i = 0; i < boxes.size(); ++i)
            (void)boxNumbers(boxes[i], "slot " + std::to_string(i) + " of class " + slotClass);
    }
    // Only the outer mapping is checked here; the single result boxes are checked by stamp when a
    // mark has to be placed.
    m_bounding_res = required(*geometry, "bounding_res", where);
    if (!m_bounding_res.is_object())
        fail(where + ": bounding_res is not a mapping of slot classes");
}

// Scales a slot box from millimetres to pixels, goes round its four corners, and lets point_box
// place them with the card's origin and angle. At 24 pixels per millimetre the box [10, 5, 20, 8]
// spans x from 240 to 720 and y from 120 to 312 before it is placed.
frame_probe::PointBox MultiIndicator::_get_CI_box(const Json& bounding_box) const
{
    const std::array<double, 4> b = boxNumbers(bounding_box, "a slot box");
    const double k = m_ratio_px_mm;
    const double x = b[0] * k;
    const double y = b[1] * k;
    const double w = b[2] * k;
    const double h = b[3] * k;
    const std::array<frame_probe::Vec2, 4> corners = { {
        { x, y },
        { x + w, y },
        { x + w, y + h },
        { x, y + h },
    } };
    return frame_probe::point_box(corners, m_origin, m_angle);
}

void MultiIndicator::_complete_data()
{
    // The indicator in slot 0 of the first slot class; when that slot is empty, the
    // first filled slot in settings order (the minimal-set test reports a missing one).
    if (m_indicators_present.empty() || m_indicators_present.front().slots.empty())
        return;
    const Json& source = m_indicators_present.front().slots.begin()->second->data();
    // Keys the card already has keep their value; the indicator's record only fills the gaps.
    for (const auto& [key, value] : source.items()) {
        if (!m_data.contains(key))
            m_data[key] = value;
    }
}

// Fills the slots from the given list and returns the indicators that do not belong to the card:
// first those of incompatible models, then compatible ones lying outside it. On success the given
// list is emptied. An exception during the checks or the placement leaves that list as it was,
// though the card image may already have been replaced.
std::vector<std::unique_ptr<Indicator>> MultiIndicator::preprocess(
    const cv::Mat& image, std::vector<std::unique_ptr<Indicator>>&& chemical_indicators)
{
    if (image.type() != CV_8UC3)
        fail("the scan is not an 8-bit image of three channels");
    // The placement below dereferences each entry, so null pointers are refused before anything is
    // changed.
    for (const auto& candidate : chemical_indicators) {
        if (!candidate)
            throw std::invalid_argument("card: the list of single indicators holds no indicator");
    }
    const std::vector<std::string> compatibles
        = names(required(m_params, "compatibles", "the settings of " + m_indicator), "compatibles");

    // Assigning a cv::Mat shares its pixels, so marks that stamp later writes into the card image
    // show in the other two as well.
    m_cropped_iq = crop(image);
    m_ink = m_cropped_iq;
    m_ink_corrected = m_cropped_iq;

    // Decide every placement on positions in the given list first; ownership moves only
    // once nothing can fail any more.
    std::vector<std::size_t> outside;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < chemical_indicators.size(); ++i)
        (contains(compatibles, chemical_indicators[i]->get_indicator_code()) ? candidates : outside).push_back(i);

    // classIndex refers to `classes`, slot to the class's list of boxes, and input to the given
    // list. Positions rather than pointers let the whole plan be dropped without touching the
    // indicators.
    struct Placement {
        std::size_t classIndex;
        std::size_t slot;
        std::size_t input;
    };
    std::vector<std::string> classes;
    std::vector<Placement> placements;
    for (const auto& [slotClass, boxes] : m_bounding_roi.items()) {
        bool filled = false;
        for (std::size_t slot = 0; slot < boxes.size(); ++slot) {
            const std::vector<frame_probe::Point> corners = _get_CI_box(boxes[slot]).points;
            // Slots are visited in settings order, and each takes the first remaining candidate
            // whose tolerance corners pass the test. That candidate is then removed from the list,
            // so no indicator can fill two slots.
            const auto fits = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t input) {
                return stack_guard::stack_guard(chemical_indicators[input]->get_extreme_points(true), corners, true);
            });
            if (fits == candidates.end())
                continue;
            // A class gets its entry with its first filled slot, which makes classes.size() - 1
            // the index of the current class. If the first class stays empty and the second has a
            // match, the second gets index 0.
            if (!filled)
                classes.push_back(slotClass);
            filled = true;
            placements.push_back({ classes.size() - 1, slot, *fits });
            candidates.erase(fits);
        }
    }

    // A compatible indicator on the card but in none of its slots.
    const Corners& card = get_extreme_points();
    for (const std::size_t input : candidates) {
        if (stack_guard::stack_guard(chemical_indicators[input]->get_extreme_points(true), card, true))
            throw TException(TEvent::MIIndicatorMisplaced);
    }

    IndicatorsPresent present(classes.size());
    for (std::size_t c = 0; c < classes.size(); ++c)
        present[c].slot_class = classes[c];
    // Each input position occurs in one placement at most and in neither of the two remaining
    // lists, so every pointer is moved exactly once.
    for (const Placement& p : placements)
        present[p.classIndex].slots[p.slot] = std::move(chemical_indicators[p.input]);

    std::vector<std::unique_ptr<Indicator>> rest;
    rest.reserve(outside.size() + candidates.size());
    for (const std::size_t input : outside)
        rest.push_back(std::move(chemical_indicators[input]));
    for (const std::size_t input : candidates)
        rest.push_back(std::move(chemical_indicators[input]));
    // Only moved-from, null pointers are left in the list at this point.
    chemical_indicators.clear();

    m_indicators_present = std::move(present);
    _complete_data();
    return rest;
}

// Centres the mark on a slot's result box. The box is shifted into the card image by the bounding
// offset and half the edge, then scaled: with rx = 30, rw = 10, bx = 2, ex = 4 and 24 pixels per
// millimetre, x runs from 624 to 864, the centre is 744, and a mark 100 pixels wide starts at
// column 694.
void MultiIndicator::stamp(const std::string& slot_class, std::size_t index, const cv::Mat& mark)
{
    const std::string what = "the result box of slot " + std::to_string(index) + " of class " + slot_class;
    const auto boxes = m_bounding_res.find(slot_class);
    if (boxes == m_bounding_res.end() || !boxes->is_array() || index >= boxes->size())
        fail("the settings of " + m_indicator + " have no " + what);
    const auto [rx, ry, rw, rh] = boxNumbers((*boxes)[index], what);

    const double bx = m_bounding_mm[0];
    const double by = m_bounding_mm[1];
    // The edge values are stored with the vertical one first, hence index 1 for x and index 0 for
    // y.
    const double ex = m_edge[1];
    const double ey = m_edge[0];
    const double k = m_ratio_px_mm;
    const double x0 = (rx - bx - ex / 2) * k;
    const double y0 = (ry - by - ey / 2) * k;
    const double x1 = (rw + rx - bx - ex / 2) * k;
    const double y1 = (rh + ry - by - ey / 2) * k;
    const double cx = (x1 + x0) / 2;
    const double cy = (y1 + y0) / 2;

    const int h = mark.rows;
    const int w = mark.cols;
    const int left = frame_probe::truncate(cx - w / 2.0);
    const int top = frame_probe::truncate(cy - h / 2.0);

    // The mark's pixel (0, 0) lands on (left, top). A mark that reaches past the card
    // image (a result box too close to its edge) keeps the part that lies on it, so a
    // failed slot is still marked.
    const cv::Rect onCard = cv::Rect(left, top, w, h) & cv::Rect(0, 0, m_cropped_iq.cols, m_cropped_iq.rows);
    if (onCard.empty())
        return;
    // The region is a view, so writing to it changes the card image itself.
    cv::Mat region = m_cropped_iq(onCard);
    // Subtracting the mark's position turns card coordinates into mark coordinates: with left =
    // -10 the visible part begins at the mark's column 10.
    const cv::Mat part = mark(onCard - cv::Point(left, top));
    // Weights of 0 and 1 make the mark replace the pixels beneath it without blending.
    cv::addWeighted(region, 0.0, part, 1.0, 0.0, region);
}

// Needs a fresh preprocess before each run: the banner is attached to the card image, so a second
// run would extend an image that already has one.
void MultiIndicator::process()
{
    const std::vector<std::string> minimal
        = names(required(m_params, "minimal", "the settings of " + m_indicator), "minimal");
    const auto findPresent = [this](const std::string& slotClass) -> const PresentClass* {
        const auto it = std::find_if(m_indicators_present.begin(), m_indicators_present.end(),
            [&](const PresentClass& p) { return p.slot_class == slotClass; });
        return it == m_indicators_present.end() ? nullptr : &*it;
    };

    // A required class must have all its slots filled; one that is absent altogether and one that
    // is only partly filled raise different events.
    for (const std::string& slotClass : minimal) {
        const PresentClass* present = findPresent(slotClass);
        if (!present)
            throw TException(TEvent::MIMinimalNotPresent);
        if (present->slots.size() < m_bounding_roi.at(slotClass).size())
            throw TException(TEvent::MIMinimalIndMissing);
    }
    // Any other class may be absent but not half filled: with three slots, none filled passes and
    // two filled raises the event.
    for (const auto& [slotClass, boxes] : m_bounding_roi.items()) {
        if (contains(minimal, slotClass))
            continue;
        const PresentClass* present = findPresent(slotClass);
        if (present && !present->slots.empty() && present->slots.size() < boxes.size())
            throw TException(TEvent::MIIndMissing);
    }

    if (m_cropped_iq.empty())
        throw std::logic_error("card: no card image to judge (preprocess has not run, or the card's shape is empty)");
    // Decoding the mark before the loop means an unreadable picture stops the run before any
    // indicator is judged.
    const cv::Mat mark = decodePicture(misc::exclam_img(), "exclam_img");

    bool is_safe = true;
    Json to_export_params = Json::object();
    for (const PresentClass& present : m_indicators_present) {
        // Both references serve this pass only, since adding the next class to an ordered_json can
        // move the values it stores.
        Json& results = m_result[present.slot_class] = Json::array();
        Json& records = to_export_params[present.slot_class] = Json::array();
        for (const auto& [index, ci] : present.slots) {
            // The order matters: the result is read after judging, and the export record is copied
            // into the card's list, so later changes to the indicator's own record do not reach
            // it.
            ci->process();
            const Json r = ci->get_result();
            results.push_back(r);
            // Anything other than exactly "SAFE" counts, so an "UNKNOWN" slot is stamped and
            // switches the banner too.
            if (r != "SAFE") {
                is_safe = false;
                stamp(present.slot_class, index, mark);
            }
            records.push_back(ci->to_export());
        }
    }

    const cv::Mat banner
        = is_safe ? decodePicture(misc::banner_ok(), "banner_ok") : decodePicture(misc::banner_wrn(), "banner_wrn");
    cv::Mat marked;
    // cv::vconcat needs equal widths, which fitBanner provides. The banner is added after all
    // stamping, so a mark clipped to the card cannot run into it.
    cv::vconcat(m_cropped_iq, fitBanner(banner, m_cropped_iq.cols), marked);
    m_cropped_iq = marked;

    m_to_export_dict["DATA"] = m_data;
    m_to_export_dict["NAME"] = m_indicator;
    // Reads m_result, so this has to follow the loop that fills it.
    m_to_export_dict["RESULT"] = get_result(true);
    m_to_export_dict["LEXICON"] = m_params;
    m_to_export_dict["PARAMS"] = std::move(to_export_params);
}

// Without binary_output the result is a mapping from slot class to its list of results. With it, a
// single "UNKNOWN" or "UNSAFE" decides for the whole card; a card without results gives "SAFE", so
// the answer has meaning only after process.
Json MultiIndicator::get_result(bool binary_output) const
{
    if (!binary_output)
        return m_result;
    for (const auto& [slotClass, results] : m_result.items()) {
        for (const Json& v : results) {
            if (v == "UNKNOWN" || v == "UNSAFE")
                return "UNSAFE";
        }
    }
    return "SAFE";
}

} // namespace Pexandro::panel_probe
