/*
 * Judges a washer indicator by counting the pixels whose HLS values fall inside a configured
 * range. washing_iq reads and checks its settings before it converts the zone, masks the range and
 * compares the count with the limit. The contours only serve to frame an "UNSAFE" area.
 */
#include "Pexandro/indicators/tint_assay/Settings.h"
#include "Pexandro/indicators/tint_assay/tint_assay.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>

namespace Pexandro::tint_assay {

namespace {

// A limit triple as 8-bit values; fractions are dropped, values outside the
// 8-bit range are refused rather than wrapped.
cv::Scalar eightBit(const settings::Triple& t)
{
    cv::Scalar out;
    for (int k = 0; k < 3; ++k) {
        const double v = t[static_cast<std::size_t>(k)];
        // Negated so that NaN is refused too.
        if (!(v >= 0. && v <= 255.))
            throw SettingsError("setting \"hls_magenta_lims\" holds a value outside 0..255");
        out[k] = std::trunc(v);
    }
    return out;
}

} // namespace

WasherReading washing_iq(const cv::Mat& ink_zone, const Json& params)
{
    if (ink_zone.empty() || ink_zone.type() != CV_8UC3)
        throw std::invalid_argument("washing_iq: the ink zone must be a non-empty 8-bit image of three channels");

    const auto limits = settings::limitPair(params, "hls_magenta_lims");
    const cv::Scalar lower = eightBit(limits[0]);
    const cv::Scalar upper = eightBit(limits[1]);
    const double minCantMagenta = settings::number(params, "lims");

    cv::Mat frame_aux_HLS;
    // For 8-bit images OpenCV stores hue as degrees halved, so 300 degrees is 150 in the limits.
    cv::cvtColor(ink_zone, frame_aux_HLS, cv::COLOR_BGR2HLS);
    cv::Mat MASK_MAGENTA;
    cv::inRange(frame_aux_HLS, lower, upper, MASK_MAGENTA);
    const int cant_magenta = cv::countNonZero(MASK_MAGENTA);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(MASK_MAGENTA, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);

    WasherReading reading;
    // The count must exceed the limit: with 500, a count of 500 is "SAFE" and 501 "UNSAFE".
    if (cant_magenta > minCantMagenta) {
        reading.result = "UNSAFE";
        // A negative limit lets a count of 0 get here, without any contour.
        if (!contours.empty())
            reading.boundRect = cv::boundingRect(lexicon::convex_hull(contours));
    } else {
        reading.result = "SAFE";
    }
    reading.exportDict = Json::object();
    reading.exportDict["INK_COUNT:"] = cant_magenta;
    return reading;
}

} // namespace Pexandro::tint_assay
