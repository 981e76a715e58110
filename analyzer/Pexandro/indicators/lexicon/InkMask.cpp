/*
 * Separates dark ink from its lighter ground in a three-channel image. Each channel is thresholded
 * within its own range, the three masks are joined, and cleanUp closes gaps and thins the result.
 * In circle mode the same cleaning runs on seven combinations of the channel masks, huError ranks
 * the blobs found in them, and the best one is replaced by a filled disc. No state is kept between
 * calls.
 */
#include "Pexandro/indicators/lexicon/lexicon.h"

#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <string>

namespace Pexandro::lexicon {

namespace {

// Width of the zero frame that makes the outside of the image count as
// background while eroding.
constexpr int kBorder = 20;

// Hu moment invariants of a disc.
constexpr double kCircleHuMoments[7] = { 0.159158482, 0.0, 9.94891101e-34, 1.83955365e-30, 7.86966888e-62, 0.0, 0.0 };

cv::Mat ellipse5()
{
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
}

// Close, erode inside a zero frame, cut the frame off again.
cv::Mat cleanUp(const cv::Mat& mask, int iterations)
{
    const cv::Mat kernel = ellipse5();
    cv::Mat closed;
    // Closing comes first: it fills small holes that the erosion would otherwise widen.
    cv::morphologyEx(mask, closed, cv::MORPH_CLOSE, kernel);
    cv::Mat framed;
    cv::copyMakeBorder(closed, framed, kBorder, kBorder, kBorder, kBorder, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat eroded;
    cv::erode(framed, eroded, kernel, cv::Point(-1, -1), iterations);
    return eroded(cv::Rect(kBorder, kBorder, mask.cols, mask.rows)).clone();
}

// Mean over the 7 x 7 table of (h_j - c_i)^2: every invariant against every
// reference value, not only those of equal rank.
double huError(const double hu[7])
{
    // Only the order of the scores matters, not their size: an ideal disc scores about 0.0062
    // rather than 0, because its first invariant is also compared with six references near zero,
    // and the other way round.
    double squares[49];
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) {
            const double d = hu[j] - kCircleHuMoments[i];
            squares[i * 7 + j] = d * d;
        }
    return detail::numpySum(squares, 49) / 49;
}

} // namespace

Reading<cv::Mat> ink_mask(
    const cv::Mat& frame_BGR, double threshold, int iterations, std::optional<double> circle_min_area, bool is_circle)
{
    if (frame_BGR.empty() || frame_BGR.type() != CV_8UC3)
        throw std::invalid_argument("ink_mask: the frame must be a non-empty 8-bit image of three channels");
    if (is_circle && !circle_min_area)
        throw std::invalid_argument("ink_mask: the circle search needs a minimum area");

    cv::Mat planes[3];
    cv::split(frame_BGR, planes);
    cv::Mat channelMasks[3];
    for (int k = 0; k < 3; ++k) {
        double minimum = 0, maximum = 0;
        cv::minMaxLoc(planes[k], &minimum, &maximum);
        // With a channel range of 40 to 200 and a threshold of 0.25 the level is 200 x 0.25 + 40 x
        // 0.75 = 80; the inverted threshold then marks pixels at or below 80 as ink.
        const double level = maximum * threshold + minimum * (1 - threshold);
        cv::threshold(planes[k], channelMasks[k], level, 255, cv::THRESH_BINARY_INV);
    }
    cv::Mat unionMask;
    cv::bitwise_or(channelMasks[0], channelMasks[1], unionMask);
    cv::bitwise_or(unionMask, channelMasks[2], unionMask);

    if (!is_circle)
        return cleanUp(unionMask, iterations);

    auto orOf = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat out;
        cv::bitwise_or(a, b, out);
        return out;
    };
    // The order matters on equal errors, where the earlier candidate wins; the full union
    // therefore comes first.
    const cv::Mat candidates[7]
        = { unionMask, channelMasks[0], channelMasks[1], channelMasks[2], orOf(channelMasks[0], channelMasks[1]),
              orOf(channelMasks[0], channelMasks[2]), orOf(channelMasks[1], channelMasks[2]) };

    bool found = false;
    double bestError = 0;
    std::vector<cv::Point> best;
    for (const cv::Mat& candidate : candidates) {
        std::vector<std::vector<cv::Point>> contours;
        // Only outer outlines are taken, so a hole inside a blob does not compete as a blob of its
        // own.
        cv::findContours(cleanUp(candidate, iterations), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const auto& contour : contours) {
            double hu[7];
            cv::HuMoments(cv::moments(contour), hu);
            const double error = huError(hu);
            // The area test must precede the ranking: a contour without area has all-zero moments
            // and would score about 0.0036, better than an ideal disc.
            if (!(cv::contourArea(contour) > *circle_min_area))
                continue;
            // Strictly smaller: on equal errors the first kept contour wins.
            if (!found || error < bestError) {
                found = true;
                bestError = error;
                best = contour;
            }
        }
    }
    if (!found)
        return ReadingFailure { "no ink blob larger than the minimum circle area" };

    cv::Point2f centre;
    float radius = 0;
    cv::minEnclosingCircle(best, centre, radius);
    cv::Mat disc = cv::Mat::zeros(frame_BGR.size(), CV_8U);
    // Centre and radius lose their fractions, so a radius of 10.7 draws a disc of radius 10.
    cv::circle(disc, cv::Point(static_cast<int>(centre.x), static_cast<int>(centre.y)), static_cast<int>(radius),
        cv::Scalar(255), -1);
    return disc;
}

} // namespace Pexandro::lexicon
