#include "Pexandro/ImageBounds.h"
#include "Pexandro/indicators/tint_assay/Settings.h"
#include "Pexandro/indicators/tint_assay/tint_assay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace Pexandro::tint_assay {

namespace {

// The columns whose height must reach the lowest column's height plus this to
// open the window.
constexpr int kWindowRise = 20;

cv::Scalar scaled(const settings::Triple& t)
{
    const auto s = lexicon::hsi_scale(t[0], t[1], t[2]);
    return { s[0], s[1], s[2] };
}

// A limit given as [hue, saturation, lightness], in the HLS image's channel
// order (hue, lightness, saturation).
cv::Scalar scaledHls(const settings::Triple& t)
{
    const auto s = lexicon::hsi_scale(t[0], t[1], t[2]);
    return { s[0], s[2], s[1] };
}

} // namespace

Reading<FrontReading> moving_front(const cv::Mat& ink_zone, const Json& params)
{
    if (ink_zone.empty() || ink_zone.type() != CV_8UC3)
        throw std::invalid_argument("moving_front: the ink zone must be a non-empty 8-bit image of three channels");

    const long long padSetting = settings::integer(params, "padding");
    // The framed masks are cut back by the padding on each side; without one
    // there is nothing to cut and the band has no height.
    if (padSetting < 1 || padSetting > INT_MAX / 4)
        throw SettingsError("setting \"padding\" must be a whole number of pixels, at least 1");
    const int pad = static_cast<int>(padSetting);
    const auto blue = settings::limitPair(params, "lim_hsv_blue");
    const auto black = settings::limitPair(params, "lim_hsl_black");
    const double limPx = settings::number(params, "lim_px");

    const int H = ink_zone.rows;
    const int W = ink_zone.cols;
    // The padded zone is allocated several times over: it must stay a picture.
    if (!withinPixelBound(W + 2.0 * pad, H + 2.0 * pad))
        throw SettingsError("setting \"padding\" makes the padded ink zone larger than any scan");

    cv::Mat indicator;
    cv::copyMakeBorder(ink_zone, indicator, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));

    cv::Mat hsv;
    cv::cvtColor(indicator, hsv, cv::COLOR_BGR2HSV);
    cv::Mat img_threshold;
    cv::inRange(hsv, scaled(blue[0]), scaled(blue[1]), img_threshold);

    // The blue region: the first contour of largest area, never one of area 0.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(img_threshold, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    double bestArea = 0;
    int region = -1;
    for (std::size_t k = 0; k < contours.size(); ++k) {
        const double area = cv::contourArea(contours[k]);
        if (area > bestArea) {
            bestArea = area;
            region = static_cast<int>(k);
        }
    }

    cv::Mat nonBlue(indicator.size(), CV_8U, cv::Scalar(255));
    if (region >= 0) {
        const std::vector<std::vector<cv::Point>> chosen { contours[static_cast<std::size_t>(region)] };
        cv::drawContours(nonBlue, chosen, -1, cv::Scalar(0), -1);
    }
    cv::Mat blueRegion;
    cv::bitwise_not(nonBlue, blueRegion);
    const cv::Rect zone(pad, pad, W, H);
    const cv::Mat img_mask = nonBlue(zone).clone();
    const cv::Mat mask = blueRegion(zone).clone();

    // Column heights of the blue region.
    std::vector<int> s(static_cast<std::size_t>(W), 0);
    for (int y = 0; y < H; ++y) {
        const auto* row = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < W; ++x)
            s[static_cast<std::size_t>(x)] += row[x] != 0 ? 1 : 0;
    }
    const int sMin = *std::min_element(s.begin(), s.end());
    const int sMax = *std::max_element(s.begin(), s.end());
    int lim_xi = 0;
    for (int x = 0; x < W; ++x)
        if (s[static_cast<std::size_t>(x)] >= sMin + kWindowRise) {
            lim_xi = x;
            break;
        }
    const int lim_xf = static_cast<int>(std::find(s.begin(), s.end(), sMax) - s.begin());

    // Non-blue pixels of each row inside the window.
    std::vector<long long> cont(static_cast<std::size_t>(H), 0);
    for (int y = 0; y < H; ++y) {
        const auto* row = img_mask.ptr<std::uint8_t>(y);
        for (int x = lim_xi; x < lim_xf; ++x)
            cont[static_cast<std::size_t>(y)] += row[x] != 0 ? 1 : 0;
    }
    long long weighted = 0, total = 0;
    for (int y = 0; y < H; ++y) {
        weighted += y * cont[static_cast<std::size_t>(y)];
        total += cont[static_cast<std::size_t>(y)];
    }
    if (total == 0)
        return ReadingFailure { "no front: the window holds no pixel outside the blue region" };
    const int extreme = static_cast<int>(static_cast<double>(weighted) / static_cast<double>(total));

    cv::Mat img_flt = cv::Mat::zeros(ink_zone.size(), ink_zone.type());
    cv::bitwise_and(ink_zone, ink_zone, img_flt, img_mask);

    // The band around the front, inset from both ends of the window. Bounds
    // outside the zone are clipped to it: a negative bound must not count from the
    // far edge.
    const int y0 = std::clamp(extreme - pad, 0, H);
    const int y1 = std::clamp(extreme + pad, 0, H);
    const int x0 = std::clamp(lim_xi + pad, 0, W);
    const int x1 = std::clamp(lim_xf - pad, 0, W);
    int ink_count = 0;
    if (y1 > y0 && x1 > x0) {
        cv::Mat hls;
        cv::cvtColor(img_flt(cv::Range(y0, y1), cv::Range(x0, x1)), hls, cv::COLOR_BGR2HLS);
        cv::Mat ink;
        cv::inRange(hls, scaledHls(black[0]), scaledHls(black[1]), ink);
        ink_count = cv::countNonZero(ink);
    }

    FrontReading reading;
    reading.result = ink_count > limPx ? "SAFE" : "UNSAFE";
    reading.exportDict = Json::object();
    reading.exportDict["INK_COUNT:"] = ink_count;
    reading.exportDict["WINDOW"] = Json::array({ lim_xi, lim_xf });
    reading.exportDict["MID"] = extreme;
    reading.exportDict["MAX_COUNT"] = cont[static_cast<std::size_t>(extreme)];
    return reading;
}

} // namespace Pexandro::tint_assay
