#pragma once

#include <opencv2/core/mat.hpp>

#include <array>
#include <span>
#include <stdexcept>
#include <vector>

// Plane geometry of an indicator relative to its Data Matrix code: turning offsets,
// placing a box around the code and cutting the indicator upright out of the scan.
// Image coordinates: x is the column (to the right), y the row (downward). A positive
// angle turns counter-clockwise as the image is displayed.
namespace Pexandro::frame_probe {

using Vec2 = std::array<double, 2>; // [x, y] or [dx, dy], real
using Point = std::array<int, 2>; // [x, y], whole pixels
using Box = std::array<int, 4>; // [y_min, y_max, x_min, x_max]: rows first

// A malformed argument (wrong element count, empty input, a value without a whole
// pixel position) or a failing image operation.
class GeometryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PointBox {
    bool clipped = false; // a bound of `box` was moved onto the image's edge
    std::vector<Point> points; // never held inside the image
    Box box {};
};

// `off` turned by `angle` (radians), not rounded.
[[nodiscard]] Vec2 change_cartesian(const Vec2& off, double angle);

// Places `dims` (offsets in the indicator's upright frame) around `origin` at `angle`.
// Each point is truncated toward zero. With `img_shape` (rows, columns, channels) the
// box is held inside the image; an empty `img_shape` means none.
[[nodiscard]] PointBox point_box(
    std::span<const Vec2> dims, const Vec2& origin, double angle, std::span<const int> img_shape = {});

// Turns `frame` back upright by `angle` and cuts the rectangle `iq_dim` (rows, columns)
// from the centre of the turned image. `frame` is not changed. GeometryError when the
// frame widened to `iq_dim`, or the canvas of the turned frame, would exceed
// kMaxImagePixels (Pexandro/ImageBounds.h).
[[nodiscard]] cv::Mat rotate_and_crop(const cv::Mat& frame, const Vec2& iq_dim, double angle);

// Rows [rowStart, rowStop) and columns [colStart, colStop) of `image`, as array slicing
// does it: the ends are held to the image (a negative index becomes 0, it does not
// count from the end) and a range whose start is not below its stop is empty; an empty
// result is an empty matrix. The result shares the pixels of `image`.
[[nodiscard]] cv::Mat slice(
    const cv::Mat& image, long long rowStart, long long rowStop, long long colStart, long long colStop);

// `value` truncated toward zero; GeometryError when it is no number or lies outside int.
[[nodiscard]] int truncate(double value);

} // namespace Pexandro::frame_probe
