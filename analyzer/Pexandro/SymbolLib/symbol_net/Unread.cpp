#include "Pexandro/SymbolLib/symbol_net/Unread.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace Pexandro::symbol_net {

namespace {

// The side of an accepted candidate's crop up to which it is also looked at enlarged three
// times.
constexpr int kSmallCodeSide = 130;
// How many positions of libdmtx's grid a candidate the classifier rejected is searched: a
// code that fills its crop is located within the first; a count ends the search alike on
// any machine.
constexpr long kRejectedPositions = 200;

std::optional<cv::Point2f> originOf(const Json& record)
{
    if (!record.is_object() || !record.contains("origin"))
        return std::nullopt;
    const Json& origin = record["origin"];
    if (!origin.is_array() || origin.size() != 2 || !origin[0].is_number() || !origin[1].is_number())
        return std::nullopt;
    return cv::Point2f(origin[0].get<float>(), origin[1].get<float>());
}

// Whether the candidate's box shows a Data Matrix finder: its crop turned upright and
// thresholded (Otsu), two adjacent sides of the box without its padding solid ink along
// their outer edge (75 %), one of the two others not. Cheap, so that libdmtx searches only such of the
// candidates the classifier rejected (its search of a busy crop costs far more).
bool finderLike(const DMDetector& detector, const Candidate& candidate)
{
    const cv::RotatedRect padded = cv::minAreaRect(std::vector<cv::Point>(candidate.begin(), candidate.end()));
    const cv::RotatedRect box = padBox(padded, -static_cast<float>(detector.dtmx_pad()));
    if (box.size.width < 16 || box.size.height < 16)
        return false;
    constexpr int kSide = 96;
    cv::Point2f corners[4];
    box.points(corners);
    const cv::Point2f from[3] = { corners[1], corners[2], corners[0] };
    const cv::Point2f to[3] = { { 0, 0 }, { kSide, 0 }, { 0, kSide } };
    cv::Mat upright, grey, ink;
    cv::warpAffine(detector.image(), upright, cv::getAffineTransform(from, to), cv::Size(kSide, kSide),
        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::cvtColor(upright, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    // The ink along each side (top, right, bottom, left): the best of the lines 1 to 7 px
    // inside it, since the box may miss the symbol's edge by a pixel or two.
    std::array<double, 4> solid {};
    for (int inset = 1; inset <= 7; ++inset) {
        const int far = kSide - 1 - inset;
        const std::array<double, 4> line { cv::mean(ink.row(inset))[0], cv::mean(ink.col(far))[0],
            cv::mean(ink.row(far))[0], cv::mean(ink.col(inset))[0] };
        for (std::size_t i = 0; i < 4; ++i)
            solid[i] = std::max(solid[i], line[i]);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t next = (i + 1) % 4, opposite = (i + 2) % 4, last = (i + 3) % 4;
        if (solid[i] >= 0.75 && solid[next] >= 0.75 && std::min(solid[opposite], solid[last]) < 0.75)
            return true;
    }
    return false;
}

// Whether the candidate is surely a code: libdmtx locates a symbol in its crop, or the
// classifier accepted it and is that sure of it. A candidate the classifier rejected (a
// blot over a code's data modules can score it near 0) is searched only when its box
// shows a finder, and only briefly.
bool surelyACode(const DMDetector& detector, const Candidate& candidate, bool accepted, std::chrono::milliseconds budget)
{
    const cv::Mat& image = detector.image();
    if (accepted) {
        const std::optional<NetInput> input
            = prepareNetInput(detector.masked_image(), candidate, detector.net_input_size());
        if (input && detector._prediction(input->net_in) >= kSureOfACode)
            return true;
    }
    if (!accepted && !finderLike(detector, candidate))
        return false;
    const long positions = accepted ? -1 : kRejectedPositions;
    // The candidate's crop, cut at the scan's edges (a box past the top or left edge too).
    const cv::Rect bounds
        = cv::boundingRect(std::vector<cv::Point>(candidate.begin(), candidate.end())) & cv::Rect(0, 0, image.cols, image.rows);
    if (bounds.width < 8 || bounds.height < 8)
        return false;
    const cv::Mat crop = image(bounds);
    if (dmtxLocatesSymbol(crop, budget, positions))
        return true;
    cv::Mat bigger;
    cv::resize(crop, bigger, cv::Size(), 2, 2, cv::INTER_LINEAR);
    if (dmtxLocatesSymbol(bigger, budget, positions))
        return true;
    // A small code under heavy blur (modules of 3 px) keeps its borders only as a faint
    // ripple: its grey picture, contrast stretched, enlarged three times.
    if (!accepted || std::max(bounds.width, bounds.height) > kSmallCodeSide)
        return false;
    cv::Mat grey, stretched;
    cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
    cv::normalize(grey, grey, 0, 255, cv::NORM_MINMAX);
    cv::resize(grey, stretched, cv::Size(), 3, 3, cv::INTER_CUBIC);
    cv::cvtColor(stretched, bigger, cv::COLOR_GRAY2BGR);
    return dmtxLocatesSymbol(bigger, budget);
}

} // namespace

std::vector<UnreadCode> unreadCodes(
    const DMDetector& detector, std::span<const Json> records, std::chrono::milliseconds budget)
{
    std::vector<cv::Point2f> origins;
    for (const Json& record : records)
        if (const std::optional<cv::Point2f> origin = originOf(record))
            origins.push_back(*origin);

    std::vector<UnreadCode> unread;
    const Candidates& decoded = detector.dtmx_contours();
    const Candidates& accepted = detector.CNN_contours();
    // Every candidate of the pass, whatever the classifier made of it.
    for (const Candidate& candidate : detector.squares()) {
        if (std::find(decoded.begin(), decoded.end(), candidate) != decoded.end())
            continue;
        const std::vector<cv::Point> box(candidate.begin(), candidate.end());
        // A code that a later look read there: its finder corner lies within the padding
        // the search gave the box.
        const bool readThere = std::any_of(origins.begin(), origins.end(),
            [&](const cv::Point2f& origin) { return cv::pointPolygonTest(box, origin, false) >= 0; });
        const bool isAccepted = std::find(accepted.begin(), accepted.end(), candidate) != accepted.end();
        if (readThere || !surelyACode(detector, candidate, isAccepted, budget))
            continue;
        const cv::Point2f centre = cv::minAreaRect(box).center;
        unread.push_back(
            { candidate, cv::Point(static_cast<int>(std::lround(centre.x)), static_cast<int>(std::lround(centre.y))) });
    }
    return unread;
}

} // namespace Pexandro::symbol_net
