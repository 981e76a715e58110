#include "Pexandro/SymbolLib/symbol_net/SecondLook.h"

#include "Pexandro/SymbolLib/symbol_net/ReadHelp.h"
#include "Pexandro/SymbolLib/symbol_parse/symbol_parse.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace Pexandro::symbol_net {

namespace {

struct Box {
    cv::RotatedRect rect;
    BoxSource source;
    double rank = 0.0; // higher first, within a source
};

double overlapArea(const cv::RotatedRect& a, const cv::RotatedRect& b)
{
    std::vector<cv::Point2f> region;
    if (cv::rotatedRectangleIntersection(a, b, region) == cv::INTERSECT_NONE || region.size() < 3)
        return 0.0;
    std::vector<cv::Point2f> hull;
    cv::convexHull(region, hull);
    return cv::contourArea(hull);
}

bool overlapsAny(const cv::RotatedRect& box, const std::vector<cv::RotatedRect>& codes)
{
    return std::any_of(codes.begin(), codes.end(), [&](const cv::RotatedRect& c) { return overlapArea(box, c) > 0.0; });
}

// Intersection over union above one half: the same place.
bool samePlace(const cv::RotatedRect& a, const cv::RotatedRect& b)
{
    const double common = overlapArea(a, b);
    return common > 0.5 * (a.size.area() + b.size.area() - common);
}

cv::RotatedRect rectOf(const Candidate& c)
{
    return cv::minAreaRect(std::vector<cv::Point>(c.begin(), c.end()));
}

bool contains(const Candidates& list, const Candidate& c)
{
    return std::find(list.begin(), list.end(), c) != list.end();
}

// Where the pass already looked: its candidates, each with what came of it.
void passBoxes(const DMDetector& detector, const SecondLookOptions& options, std::vector<Box>& boxes,
    std::vector<cv::RotatedRect>& known)
{
    for (const Candidate& candidate : detector.squares()) {
        const cv::RotatedRect rect = rectOf(candidate);
        known.push_back(rect);
        if (contains(detector.dtmx_contours(), candidate))
            continue;
        if (contains(detector.CNN_contours(), candidate)) {
            boxes.push_back({ rect, BoxSource::Unread });
            continue;
        }
        const std::optional<NetInput> input
            = prepareNetInput(detector.masked_image(), candidate, detector.net_input_size());
        if (!input) {
            boxes.push_back({ rect, BoxSource::PastEdge });
            continue;
        }
        const double score = detector._prediction(input->net_in);
        if (score >= options.rejectedFrom)
            boxes.push_back({ rect, BoxSource::Rejected, score });
    }
}

// The square boxes and those shaped like a rectangular symbol of a binary picture
// `scale` times smaller than the scan, judged by the area of the box, not of the
// outline; boxes at a place already known are left out.
void boxesOf(const cv::Mat& binary, double scale, const DMDetector& detector, BoxSource square, BoxSource elongated,
    std::vector<Box>& boxes, std::vector<cv::RotatedRect>& known, std::vector<cv::RotatedRect>& squares)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const double minArea = detector.min_area() / (scale * scale), maxArea = detector.max_area() / (scale * scale);
    for (const auto& contour : contours) {
        if (cv::boundingRect(contour).area() <= minArea)
            continue;
        cv::RotatedRect rect = cv::minAreaRect(contour);
        const double area = rect.size.area();
        if (!(area > minArea && area < maxArea))
            continue;
        const double shortSide = std::min(rect.size.width, rect.size.height) * scale;
        const double ratio = std::max(rect.size.width, rect.size.height) * scale / shortSide;
        BoxSource source;
        const bool isSquare = ratio <= 1.25;
        if (isSquare)
            source = square;
        else if (ratio >= 1.7 && ratio <= 4.5 && shortSide >= 18)
            source = elongated;
        else
            continue;
        // A pixel of the smaller picture covers `scale` x `scale` pixels of the scan.
        rect = cv::RotatedRect(rect.center * scale + cv::Point2f(0.5F, 0.5F) * static_cast<float>(scale - 1),
            rect.size * static_cast<float>(scale), rect.angle);
        const cv::RotatedRect padded = padBox(rect, static_cast<float>(detector.dtmx_pad()));
        // Every square box, also one at a place already known: its outline may be the
        // symbol's where the candidate's was not.
        if (isSquare)
            squares.push_back(padded);
        if (std::any_of(known.begin(), known.end(), [&](const cv::RotatedRect& k) { return samePlace(padded, k); }))
            continue;
        known.push_back(padded);
        // Smaller boxes first: a box round a whole strip is the last resort.
        boxes.push_back({ padded, source, -area });
    }
}

// The mask after a 5 x 5 closing, which joins the modules of a code whose ink the
// threshold hollowed out or a line or voids split.
void closedBoxes(const DMDetector& detector, std::vector<Box>& boxes, std::vector<cv::RotatedRect>& known,
    std::vector<cv::RotatedRect>& squares)
{
    cv::Mat closed;
    cv::threshold(detector.masked_image(), closed, 0, 255, cv::THRESH_BINARY);
    cv::morphologyEx(closed, closed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, { 5, 5 }));
    boxesOf(closed, 1.0, detector, BoxSource::Closed, BoxSource::Elongated, boxes, known, squares);
}

// Faint print with big modules, whose modules the pass's threshold (15 px, 11 grey
// levels) leaves as loose edges: the grey scan at a quarter of its size, thresholded
// against the mean of 15 x 15 of its pixels less 5 grey levels and closed by 3 x 3.
void coarseBoxes(const DMDetector& detector, std::vector<Box>& boxes, std::vector<cv::RotatedRect>& known,
    std::vector<cv::RotatedRect>& squares)
{
    constexpr double kScale = 4.0;
    cv::Mat small, grey, coarse;
    cv::resize(detector.image(), small, cv::Size(), 1 / kScale, 1 / kScale, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    cv::adaptiveThreshold(grey, coarse, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 15, 5);
    cv::morphologyEx(coarse, coarse, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, { 3, 3 }));
    boxesOf(coarse, kScale, detector, BoxSource::Coarse, BoxSource::Coarse, boxes, known, squares);
}

// libdmtx's own region search on the upright crop of the scan around `box`: it reads codes
// that zxing-cpp cannot, a soft one whose timing border the pass's threshold broke for
// one. A record only for a GS1 element string (FNC1 first) with fields.
struct LibdmtxBoxRead {
    Json record;
    cv::RotatedRect symbol;
};

std::optional<LibdmtxBoxRead> libdmtxBoxRead(
    const cv::Mat& image, const cv::RotatedRect& box, double scale, std::chrono::milliseconds budget)
{
    const cv::Rect bounds = box.boundingRect() & cv::Rect(0, 0, image.cols, image.rows);
    if (bounds.width < 16 || bounds.height < 16 || budget.count() <= 0)
        return std::nullopt;
    cv::Mat crop = image(bounds).clone();
    if (scale != 1.0)
        cv::resize(crop, crop, cv::Size(), scale, scale, cv::INTER_LINEAR);
    std::optional<DmtxRead> read = readDmtx(crop, budget);
    if (!read || read->text.empty() || read->text.front() != '\x1d')
        return std::nullopt;
    Json data = symbol_parse::parse(read->text, [](std::string_view) {});
    if (data.empty())
        return std::nullopt;
    // The finder corner and the opposite corner, with y counted upwards from the crop's
    // bottom edge, in scan pixels.
    const double back = crop.rows > 0 ? static_cast<double>(bounds.height) / crop.rows : 1.0;
    const cv::Point2d finder(
        std::round(bounds.x + read->left * back), std::round(bounds.y + bounds.height - read->top * back));
    const cv::Point2d opposite(finder.x + read->width * back, finder.y - read->height * back);
    const double side = cv::norm(opposite - finder) / std::numbers::sqrt2;
    const double angle = std::atan2(read->height, read->width) - std::numbers::pi / 4;
    LibdmtxBoxRead out;
    out.symbol = cv::RotatedRect(cv::Point2f((finder + opposite) * 0.5),
        cv::Size2f(static_cast<float>(side), static_cast<float>(side)),
        static_cast<float>(-angle * 180 / std::numbers::pi));
    out.record = readhelp::decodedRecord(std::move(data), finder.x, finder.y, angle + 0.0);
    return out;
}

} // namespace

SecondLookResult secondLook(const DMDetector& detector, const SecondLookOptions& options)
{
    // The thread's CPU time, not the wall clock: a busy machine reads what an idle one reads.
    const std::chrono::nanoseconds start = threadCpuTime();
    SecondLookResult result;
    std::vector<ReadTry> passTries = options.tries;
    passTries.insert(passTries.end(), options.passBoxTries.begin(), options.passBoxTries.end());
    result.addedByTry.assign(passTries.size(), 0);
    const cv::Mat& image = detector.image();
    if (image.empty() || detector.masked_image().empty())
        return result;
    const auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(threadCpuTime() - start); };

    // The codes read so far: the pass's candidates that gave a record, without the
    // padding the search gave them; then each code found here.
    std::vector<cv::RotatedRect> codes;
    for (const Candidate& candidate : detector.dtmx_contours())
        codes.push_back(padBox(rectOf(candidate), -static_cast<float>(detector.dtmx_pad())));

    std::vector<Box> boxes;
    // Every box so far, so that no place is looked at twice.
    std::vector<cv::RotatedRect> known;
    passBoxes(detector, options, boxes, known);
    closedBoxes(detector, boxes, known, result.squareBoxes);
    coarseBoxes(detector, boxes, known, result.squareBoxes);
    std::stable_sort(boxes.begin(), boxes.end(),
        [](const Box& a, const Box& b) { return a.source != b.source ? a.source < b.source : a.rank > b.rank; });
    for (const Box& box : boxes)
        ++result.found[static_cast<std::size_t>(box.source)];

    std::vector<const Box*> forLibdmtx;
    for (const Box& box : boxes) {
        if (overlapsAny(box.rect, codes))
            continue;
        if (elapsed() >= options.budget) {
            result.outOfTime = true;
            break;
        }
        ++result.looked[static_cast<std::size_t>(box.source)];
        const bool fromPass = box.source < BoxSource::Closed;
        const std::vector<ReadTry>& tries = fromPass ? passTries : options.tries;
        bool read = false;
        for (std::size_t t = 0; t < tries.size(); ++t) {
            const ReadTry& how = tries[t];
            if (elapsed() >= options.budget) {
                result.outOfTime = true;
                break;
            }
            ++result.reads;
            for (const readhelp::BoxRead& r : readhelp::readBox(readhelp::prepareBox(image, box.rect, how.variant,
                     how.enlargement > 0 ? how.enlargement : readhelp::enlargement(box.rect)))) {
                // Only a GS1 element string in which the parser finds its fields makes a
                // record here: another code's text could still hold digits that look like
                // a field.
                if (!r.gs1)
                    continue;
                Json data = symbol_parse::parse(r.text, [](std::string_view) {});
                if (data.empty())
                    continue;
                const cv::RotatedRect symbol = cv::minAreaRect(std::vector<cv::Point2f>({ cv::Point2f(r.corners[0]),
                    cv::Point2f(r.corners[1]), cv::Point2f(r.corners[2]), cv::Point2f(r.corners[3]) }));
                if (overlapsAny(symbol, codes))
                    continue;
                codes.push_back(symbol);
                result.records.push_back(readhelp::decodedRecord(std::move(data), std::round(r.corners[0].x),
                    std::round(r.corners[0].y), r.angle() + 0.0)); // + 0.0: no negative zero
                ++result.added[static_cast<std::size_t>(box.source)];
                ++result.addedByTry[t];
                read = true;
            }
            if (read)
                break;
        }
        if (result.outOfTime)
            break;
        if (!read && box.source <= BoxSource::Closed)
            forLibdmtx.push_back(&box);
    }

    // Then libdmtx's own region search on the square boxes that nothing read, within what
    // is left of the budget and at most `dmtxTotal`: reduced first, where its search finds
    // a soft code's edges at once, then as they are.
    // The codes of one scan are printed alike: boxes of the size of those read come first.
    std::vector<float> sides;
    for (const cv::RotatedRect& code : codes)
        sides.push_back(std::max(code.size.width, code.size.height));
    if (!sides.empty()) {
        std::nth_element(sides.begin(), sides.begin() + static_cast<std::ptrdiff_t>(sides.size() / 2), sides.end());
        const double typical = sides[sides.size() / 2] + detector.dtmx_pad();
        const auto unlike = [typical](const Box* b) {
            return std::abs(std::log(std::max(b->rect.size.width, b->rect.size.height) / typical));
        };
        std::stable_sort(
            forLibdmtx.begin(), forLibdmtx.end(), [&](const Box* a, const Box* b) { return unlike(a) < unlike(b); });
    }
    const std::chrono::milliseconds dmtxStart = elapsed();
    for (const Box* box : forLibdmtx) {
        if (result.outOfTime || options.dmtxTry.count() <= 0)
            break;
        if (overlapsAny(box->rect, codes))
            continue;
        for (const double scale : { 0.75, 1.0 }) {
            const std::chrono::milliseconds now = elapsed();
            if (now >= options.budget || now - dmtxStart >= options.dmtxTotal) {
                result.outOfTime = now >= options.budget;
                break;
            }
            ++result.dmtxReads;
            const std::optional<LibdmtxBoxRead> r = libdmtxBoxRead(image, box->rect, scale, options.dmtxTry);
            if (!r || overlapsAny(r->symbol, codes))
                continue;
            codes.push_back(r->symbol);
            result.records.push_back(r->record);
            ++result.added[static_cast<std::size_t>(box->source)];
            ++result.addedByDmtx;
            break;
        }
        if (elapsed() - dmtxStart >= options.dmtxTotal)
            break;
    }
    result.spent = elapsed();
    return result;
}

} // namespace Pexandro::symbol_net
