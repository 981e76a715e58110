#include "Pexandro/indicators/chemical_indicator/InkZone.h"

#include "Pexandro/indicators/lexicon/lexicon.h"
#include "Pexandro/indicators/tint_assay/Settings.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Pexandro::chemical_indicator {

namespace {

int insetPixels(double ppm)
{
    return std::max(1, static_cast<int>(std::lround(kPrintInsetMm * ppm)));
}

cv::Rect whole(const cv::Mat& zone)
{
    return { 0, 0, zone.cols, zone.rows };
}

// The rectangle from `left`, `top` to `right`, `bottom` (exclusive), or `fallback` when
// that leaves no pixel.
cv::Rect spanOr(int left, int top, int right, int bottom, const cv::Rect& fallback)
{
    if (right <= left || bottom <= top)
        return fallback;
    return { left, top, right - left, bottom - top };
}

// The first and one past the last index whose count reaches half the largest.
std::pair<int, int> heldSpan(const std::vector<int>& counts)
{
    const int most = *std::max_element(counts.begin(), counts.end());
    const auto holds = [&](int c) { return most > 0 && 2 * c >= most; };
    const auto first = std::find_if(counts.begin(), counts.end(), holds);
    const auto last = std::find_if(counts.rbegin(), counts.rend(), holds);
    return { static_cast<int>(first - counts.begin()), static_cast<int>(counts.rend() - last) };
}

enum class BlueEdge { Top, Bottom, Neither };

// The straight edge of the blue print, from which its columns' heights are measured: the
// one whose row changes least across columns `left` to `right` of `filled` (the blue
// region). The other edge is the one the heights move; the ink lies beyond it. An edge
// counts as straight when it moves less than half as much as the other.
BlueEdge frontBlueEdge(const cv::Mat& filled, int left, int right)
{
    int topLow = filled.rows, topHigh = -1, bottomLow = filled.rows, bottomHigh = -1;
    for (int x = left; x < right; ++x) {
        int first = -1, last = -1;
        for (int y = 0; y < filled.rows; ++y)
            if (filled.at<std::uint8_t>(y, x)) {
                if (first < 0)
                    first = y;
                last = y;
            }
        if (first < 0)
            continue;
        topLow = std::min(topLow, first);
        topHigh = std::max(topHigh, first);
        bottomLow = std::min(bottomLow, last);
        bottomHigh = std::max(bottomHigh, last);
    }
    if (topHigh < 0)
        return BlueEdge::Neither;
    const int topMoves = topHigh - topLow, bottomMoves = bottomHigh - bottomLow;
    if (2 * topMoves < bottomMoves)
        return BlueEdge::Top;
    if (2 * bottomMoves < topMoves)
        return BlueEdge::Bottom;
    return BlueEdge::Neither;
}

} // namespace

cv::Rect frontReadingZone(const cv::Mat& zone, const Json& params, double ppm)
{
    std::array<tint_assay::settings::Triple, 2> blue {};
    try {
        blue = tint_assay::settings::limitPair(params, "lim_hsv_blue");
    } catch (const tint_assay::SettingsError&) {
        return whole(zone); // the reading reports the setting
    }
    const auto low = lexicon::hsi_scale(blue[0][0], blue[0][1], blue[0][2]);
    const auto high = lexicon::hsi_scale(blue[1][0], blue[1][1], blue[1][2]);
    cv::Mat hsv;
    cv::cvtColor(zone, hsv, cv::COLOR_BGR2HSV);
    cv::Mat inBlue;
    cv::inRange(hsv, cv::Scalar(low[0], low[1], low[2]), cv::Scalar(high[0], high[1], high[2]), inBlue);
    // The blue region as the reading takes it: the first contour of largest area.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(inBlue, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    double bestArea = 0;
    const std::vector<cv::Point>* region = nullptr;
    for (const auto& c : contours) {
        const double area = cv::contourArea(c);
        if (area > bestArea) {
            bestArea = area;
            region = &c;
        }
    }
    if (!region)
        return whole(zone);
    const cv::Rect print = cv::boundingRect(*region);
    const int inset = insetPixels(ppm);
    const int left = print.x + inset, right = print.x + print.width - inset;
    if (right <= left)
        return print;
    cv::Mat filled(zone.size(), CV_8UC1, cv::Scalar(0));
    cv::drawContours(filled, std::vector<std::vector<cv::Point>> { *region }, -1, cv::Scalar(255), cv::FILLED);
    switch (frontBlueEdge(filled, left, right)) {
    // Cut at the straight edge's outermost row, not inside it: a print turned a little
    // slants that edge, and a cut across it would shorten some columns more than others
    // and so move the window.
    case BlueEdge::Top:
        return spanOr(left, print.y, right, zone.rows, print);
    case BlueEdge::Bottom:
        return spanOr(left, 0, right, print.y + print.height, print);
    case BlueEdge::Neither:
        break;
    }
    return spanOr(left, 0, right, zone.rows, print);
}

cv::Rect stainReadingZone(const cv::Mat& zone, const Json& params, double ppm)
{
    double threshold = 0;
    try {
        if (tint_assay::settings::truth(params, "circle_ink"))
            return whole(zone);
        threshold = tint_assay::settings::number(params, "mask_threshold");
    } catch (const tint_assay::SettingsError&) {
        return whole(zone); // the analysis reports the setting
    }
    const lexicon::Reading<cv::Mat> mask = lexicon::ink_mask(zone, threshold, 0);
    if (!mask)
        return whole(zone);
    std::vector<int> columns(static_cast<std::size_t>(zone.cols), 0);
    std::vector<int> rows(static_cast<std::size_t>(zone.rows), 0);
    for (int y = 0; y < zone.rows; ++y) {
        const auto* m = mask->ptr<std::uint8_t>(y);
        for (int x = 0; x < zone.cols; ++x)
            if (m[x]) {
                ++columns[static_cast<std::size_t>(x)];
                ++rows[static_cast<std::size_t>(y)];
            }
    }
    const auto [left, right] = heldSpan(columns);
    const auto [top, bottom] = heldSpan(rows);
    if (right <= left || bottom <= top)
        return whole(zone); // no ink
    const cv::Rect print(left, top, right - left, bottom - top);
    const int inset = insetPixels(ppm);
    return spanOr(
        print.x + inset, print.y + inset, print.x + print.width - inset, print.y + print.height - inset, print);
}

cv::Mat withPaperWhite(const cv::Mat& print)
{
    cv::Mat out = print.clone();
    if (!out.empty())
        out.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 255, 255);
    return out;
}

} // namespace Pexandro::chemical_indicator
