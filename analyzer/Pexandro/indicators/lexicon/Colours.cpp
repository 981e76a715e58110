/*
 * Converts and measures single colours given as blue, green, red doubles, and wraps several
 * contours in one hull. The functions share no state, so they can be called in any order.
 * bgr2hlvar computes in doubles with the two local helpers, while bgr2lab goes through a one-pixel
 * image so that OpenCV's own 8-bit conversion decides the rounding.
 */
#include "Pexandro/indicators/lexicon/lexicon.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Pexandro::lexicon {

namespace {

// Sample variance of three values, summed in the array library's order.
double sampleVariance(double a, double b, double c)
{
    const double mean = (((0. + a) + b) + c) / 3;
    const double da = a - mean;
    const double db = b - mean;
    const double dc = c - mean;
    return (((0. + da * da) + db * db) + dc * dc) / 2;
}

// x modulo m with the sign of m (floor modulo).
double floorMod(double x, double m)
{
    double mod = std::fmod(x, m);
    if (mod != 0.) {
        // std::fmod takes the sign of x: for x = -30 and m = 360 it gives -30, and adding m brings
        // that to 330.
        if ((m < 0) != (mod < 0))
            mod += m;
    } else {
        mod = std::copysign(0., m);
    }
    return mod;
}

} // namespace

HLVar bgr2hlvar(const Colour& color)
{
    const double B = color[0] / 255;
    const double G = color[1] / 255;
    const double R = color[2] / 255;

    HLVar out;
    // The divisor is the variance of a pure primary, 1/3, so such a colour gives exactly the top
    // of the scale, 1.
    out.Var = sampleVariance(B, G, R) / sampleVariance(1., 0., 0.);
    out.L = (std::min({ B, G, R }) + std::max({ B, G, R })) / 2;

    const double MAX = std::max({ R, G, B });
    const double MIN = std::min({ R, G, B });
    // This exit also keeps the divisions by MAX - MIN below from dividing by zero.
    if (MAX == MIN)
        return out; // hue 0, left as the integer 0
    out.hueDefined = true;
    // Each test on its own; a later one that holds overwrites the hue.
    if (R == MAX)
        out.H = floorMod(60 * (G - B) / (MAX - MIN) + 360, 360);
    if (G == MAX)
        out.H = 60 * (B - R) / (MAX - MIN) + 120;
    if (B == MAX)
        out.H = 60 * (R - G) / (MAX - MIN) + 240;
    return out;
}

std::array<std::uint8_t, 3> bgr2lab(const Colour& color)
{
    cv::Mat pixel(1, 1, CV_8UC3);
    auto& px = pixel.at<cv::Vec3b>(0, 0);
    for (int k = 0; k < 3; ++k) {
        const double v = color[static_cast<std::size_t>(k)];
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well; 255.9 passes and is cut to 255.
        if (!(v >= 0. && v < 256.))
            throw std::invalid_argument("bgr2lab: colour component outside 0..255");
        px[k] = static_cast<std::uint8_t>(v);
    }
    cv::Mat lab;
    cv::cvtColor(pixel, lab, cv::COLOR_BGR2Lab);
    const auto& l = lab.at<cv::Vec3b>(0, 0);
    return { l[0], l[1], l[2] };
}

std::array<double, 3> hsi_scale(double h, double s, double i)
{
    return { h / 2, s / 100 * 255, i / 100 * 255 };
}

std::vector<cv::Point> convex_hull(const std::vector<std::vector<cv::Point>>& contours)
{
    if (contours.empty())
        throw std::invalid_argument("convex_hull: no contour");
    std::vector<cv::Point> points;
    for (const auto& contour : contours)
        points.insert(points.end(), contour.begin(), contour.end());
    // A non-empty list can still hold only empty contours, which leave no point to wrap.
    if (points.empty())
        throw std::invalid_argument("convex_hull: contours without points");
    std::vector<cv::Point> hull;
    cv::convexHull(points, hull);
    return hull;
}

} // namespace Pexandro::lexicon
