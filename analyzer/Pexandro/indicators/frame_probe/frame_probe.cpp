/*
 * Works out where a turned indicator lies in the scan and brings it upright. point_box turns
 * offsets with change_cartesian and truncates them to pixel points and an enclosing box; the
 * region that slice cuts with that box then goes through rotate_and_crop, which uses slice again
 * for its final cut. The functions share no state, and arguments they cannot handle end in
 * GeometryError.
 */
#include "Pexandro/indicators/frame_probe/frame_probe.h"

#include "Pexandro/ImageBounds.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace Pexandro::frame_probe {

namespace {

long long clampIndex(long long index, long long size)
{
    return std::clamp<long long>(index, 0, size);
}

} // namespace

int truncate(double value)
{
    // The bounds are exact doubles; anything strictly between them truncates into int.
    constexpr double kLow = static_cast<double>(std::numeric_limits<int>::min()) - 1.0;
    constexpr double kHigh = static_cast<double>(std::numeric_limits<int>::max()) + 1.0;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. Casting a double outside int would be undefined behaviour.
    if (!(value > kLow && value < kHigh))
        throw GeometryError("frame_probe: " + std::to_string(value) + " has no whole pixel position");
    return static_cast<int>(value);
}

Vec2 change_cartesian(const Vec2& off, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // With y pointing down, the offset (10, 0) at a quarter turn becomes (0, -10): a point to the
    // right moves up.
    return { off[0] * c + off[1] * s, -off[0] * s + off[1] * c };
}

PointBox point_box(std::span<const Vec2> dims, const Vec2& origin, double angle, std::span<const int> img_shape)
{
    if (dims.empty())
        throw GeometryError("frame_probe: point_box needs at least one offset");
    if (!img_shape.empty() && img_shape.size() != 3)
        throw GeometryError("frame_probe: the image shape must hold rows, columns and channels");

    PointBox result;
    result.points.reserve(dims.size());
    for (const Vec2& off : dims) {
        const Vec2 turned = change_cartesian(off, angle);
        result.points.push_back({ truncate(origin[0] + turned[0]), truncate(origin[1] + turned[1]) });
    }

    int xMin = result.points.front()[0], xMax = xMin;
    int yMin = result.points.front()[1], yMax = yMin;
    for (const Point& p : result.points) {
        xMin = std::min(xMin, p[0]);
        xMax = std::max(xMax, p[0]);
        yMin = std::min(yMin, p[1]);
        yMax = std::max(yMax, p[1]);
    }

    // Upper bounds equal to w or h stay, since the box's ends are exclusive. With w = 100, columns
    // 90 to 104 become 90 to 100 and count as clipped; 120 to 150 become 120 to 100, which slice
    // turns into an empty matrix.
    if (!img_shape.empty()) {
        const int h = img_shape[0];
        const int w = img_shape[1];
        if (xMin < 0) {
            xMin = 0;
            result.clipped = true;
        }
        if (yMin < 0) {
            yMin = 0;
            result.clipped = true;
        }
        if (xMax > w) {
            xMax = w;
            result.clipped = true;
        }
        if (yMax > h) {
            yMax = h;
            result.clipped = true;
        }
    }
    result.box = { yMin, yMax, xMin, xMax };
    return result;
}

cv::Mat slice(const cv::Mat& image, long long rowStart, long long rowStop, long long colStart, long long colStop)
{
    if (image.dims > 2)
        throw GeometryError("frame_probe: slice needs an image of rows and columns");
    const long long rows = image.rows;
    const long long cols = image.cols;
    rowStart = clampIndex(rowStart, rows);
    rowStop = clampIndex(rowStop, rows);
    colStart = clampIndex(colStart, cols);
    colStop = clampIndex(colStop, cols);
    if (rowStart >= rowStop || colStart >= colStop)
        return cv::Mat(0, 0, image.type());
    return image(cv::Range(static_cast<int>(rowStart), static_cast<int>(rowStop)),
        cv::Range(static_cast<int>(colStart), static_cast<int>(colStop)));
}

cv::Mat rotate_and_crop(const cv::Mat& frame, const Vec2& iq_dim, double angle)
{
    // The steps need rows, columns and channels; a one-channel picture has no third axis.
    if (frame.empty() || frame.dims != 2 || frame.channels() < 2)
        throw GeometryError("frame_probe: rotate_and_crop needs a non-empty colour frame");

    try {
        // A view into a bigger image would let copyMakeBorder take its border from the
        // surrounding pixels instead of black: work on a frame of its own.
        const cv::Mat source = frame.isSubmatrix() ? frame.clone() : frame;

        // Only the columns are widened. For 80 columns and a wanted width of 121, the pad of 20.5
        // truncates to 20 on each side, giving 120.
        int pad = truncate((iq_dim[1] - source.cols) / 2.0);
        if (pad < 0)
            pad = 0;
        // The indicator's width comes from its settings: the frame widened to it, and
        // the canvas that holds it turned, must stay pictures.
        if (!withinPixelBound(source.cols + 2.0 * pad, source.rows))
            throw GeometryError("frame_probe: the indicator is wider than any scan");
        cv::Mat imagePad;
        cv::copyMakeBorder(source, imagePad, 0, 0, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));

        const int height = imagePad.rows;
        const int width = imagePad.cols;
        const double cx = width / 2.0;
        const double cy = height / 2.0;

        // The sign is reversed because getRotationMatrix2D turns counter-clockwise for positive
        // degrees, and the lean by `angle` has to be undone.
        const double degrees = -angle * (180.0 / std::numbers::pi);
        cv::Mat rotM
            = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(cx), static_cast<float>(cy)), degrees, 1.0);

        // The canvas that holds the whole turned image, sized from the matrix itself.
        const double cosA = std::abs(rotM.at<double>(0, 0));
        const double sinA = std::abs(rotM.at<double>(0, 1));
        // A picture 200 wide and 100 high turned by 30 degrees needs 100 * 0.5 + 200 * 0.866 = 223
        // columns and 100 * 0.866 + 200 * 0.5 = 186 rows, both truncated.
        const int boundW = truncate(height * sinA + width * cosA);
        const int boundH = truncate(height * cosA + width * sinA);
        if (!withinPixelBound(boundW, boundH))
            throw GeometryError("frame_probe: the turned indicator is larger than any scan");

        // The matrix turns about the centre of the padded picture; this shift carries that centre
        // to the middle of the new canvas, where the cut below expects the indicator.
        rotM.at<double>(0, 2) += boundW / 2.0 - cx;
        rotM.at<double>(1, 2) += boundH / 2.0 - cy;

        cv::Mat rotated;
        cv::warpAffine(imagePad, rotated, rotM, cv::Size(boundW, boundH));

        const int h = rotated.rows;
        const int w = rotated.cols;
        // A canvas of 223 columns and a width of 120 give 51 to 171. A wanted size beyond the
        // canvas is clamped, leaving a result smaller than iq_dim.
        int xMin = truncate((w - iq_dim[1]) / 2.0);
        int xMax = truncate((w + iq_dim[1]) / 2.0);
        int yMin = truncate((h - iq_dim[0]) / 2.0);
        int yMax = truncate((h + iq_dim[0]) / 2.0);
        if (xMin < 0)
            xMin = 0;
        if (yMin < 0)
            yMin = 0;
        if (xMax > w)
            xMax = w;
        if (yMax > h)
            yMax = h;
        return slice(rotated, yMin, yMax, xMin, xMax).clone();
    } catch (const cv::Exception& e) {
        // A GeometryError thrown inside the try passes this handler untouched, being no
        // cv::Exception.
        throw GeometryError(std::string("frame_probe: image operation failed: ") + e.what());
    }
}

} // namespace Pexandro::frame_probe
