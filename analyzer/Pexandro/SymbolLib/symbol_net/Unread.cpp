#include "Pexandro/SymbolLib/symbol_net/Unread.h"

#include "Pexandro/SymbolLib/symbol_net/SymbolBorder.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Pexandro::symbol_net {

namespace {

std::optional<cv::Point2f> originOf(const Json& record)
{
    if (!record.is_object() || !record.contains("origin"))
        return std::nullopt;
    const Json& origin = record["origin"];
    if (!origin.is_array() || origin.size() != 2 || !origin[0].is_number() || !origin[1].is_number())
        return std::nullopt;
    return cv::Point2f(origin[0].get<float>(), origin[1].get<float>());
}

// A rotated box's corners in the order and the truncation of the candidate search.
Candidate cornersOf(const cv::RotatedRect& box)
{
    cv::Point2f p[4];
    box.points(p);
    Candidate c;
    for (std::size_t i = 0; i < 4; ++i)
        c[i] = cv::Point(static_cast<int>(p[i].x), static_cast<int>(p[i].y));
    return c;
}

bool inside(const Candidate& box, const cv::Point2f& at)
{
    return cv::pointPolygonTest(std::vector<cv::Point>(box.begin(), box.end()), at, false) >= 0;
}

// Whether two boxes outline the same thing: each corner of one within 4 % of the side (two
// pixels at least) of a corner of the other.
bool sameBox(const cv::RotatedRect& a, const cv::RotatedRect& b)
{
    const float near = std::max(2.0F, 0.04F * std::max({ a.size.width, a.size.height, b.size.width, b.size.height }));
    cv::Point2f pa[4], pb[4];
    a.points(pa);
    b.points(pb);
    return std::all_of(std::begin(pa), std::end(pa), [&](const cv::Point2f& p) {
        return std::any_of(std::begin(pb), std::end(pb), [&](const cv::Point2f& q) { return cv::norm(p - q) <= near; });
    });
}

} // namespace

std::vector<UnreadCode> unreadCodes(
    const DMDetector& detector, std::span<const Json> records, std::span<const cv::RotatedRect> squareBoxes)
{
    std::vector<cv::Point2f> origins;
    for (const Json& record : records)
        if (const std::optional<cv::Point2f> origin = originOf(record))
            origins.push_back(*origin);

    const cv::Mat& image = detector.image();
    const auto pad = static_cast<float>(detector.dtmx_pad());
    std::vector<UnreadCode> unread;
    // Boxes already settled: the candidates the pass read, and each box told; and the
    // boxes whose border was read and showed no symbol, the candidates' apart from the
    // second look's.
    std::vector<Candidate> settled;
    std::vector<cv::RotatedRect> candidatesShowingNothing, boxesShowingNothing;
    const auto look = [&](const Candidate& corners, const cv::RotatedRect& padded,
                          std::vector<cv::RotatedRect>& shownNothing) {
        const cv::Point2f middle = padded.center;
        const bool onSettled
            = std::any_of(settled.begin(), settled.end(), [&](const Candidate& c) { return inside(c, middle); });
        // A code that a reader read there: its finder corner lies within the padding the
        // search gave the box.
        if (onSettled
            || std::any_of(origins.begin(), origins.end(), [&](const cv::Point2f& o) { return inside(corners, o); }))
            return;
        // The second look's boxes repeat one another (its mask's and its threshold's boxes
        // of one thing): the same box is read once. A candidate's box is another outline of
        // what it holds (the corners the search fitted, not the mask's edges), and a few
        // pixels decide whether its border shows: the second look's box there is read too.
        const cv::RotatedRect box = padBox(padded, -pad);
        if (std::any_of(
                shownNothing.begin(), shownNothing.end(), [&](const cv::RotatedRect& r) { return sameBox(r, box); }))
            return;
        if (!readSymbolBorder(image, box).dataMatrix) {
            shownNothing.push_back(box);
            return;
        }
        settled.push_back(corners);
        unread.push_back(
            { corners, cv::Point(static_cast<int>(std::lround(middle.x)), static_cast<int>(std::lround(middle.y))) });
    };

    const Candidates& decoded = detector.dtmx_contours();
    // Every candidate of the pass, whatever the classifier made of it.
    for (const Candidate& candidate : detector.squares()) {
        if (std::find(decoded.begin(), decoded.end(), candidate) != decoded.end()) {
            settled.push_back(candidate);
            continue;
        }
        look(candidate, cv::minAreaRect(std::vector<cv::Point>(candidate.begin(), candidate.end())),
            candidatesShowingNothing);
    }
    for (const cv::RotatedRect& box : squareBoxes)
        look(cornersOf(box), box, boxesShowingNothing);
    return unread;
}

} // namespace Pexandro::symbol_net
