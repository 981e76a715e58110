#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Pexandro::misc {

// The image file at `path` as an 8-bit three-channel B, G, R image, whatever its
// own format. Throws TException(TEvent::IsNotImage) when the file gives no image.
[[nodiscard]] cv::Mat load_image(std::string_view path);

// Writes `img` to the file `directory` + "." + `formatter` (the extension chooses the
// format, "jpg" for JPEG), scaled first to about `resize_area` pixels with its
// proportions kept (factor sqrt(resize_area / (w * h)), sides truncated, area
// interpolation) unless resize_area is 0. The file appears complete or not at all.
// Any failure throws TException(TEvent::createImgError): an image without channels
// to scale, an empty image, a negative area, a side that truncates to 0, a scaled
// picture of more than kMaxImagePixels (Pexandro/ImageBounds.h), an unknown format, a
// folder that does not exist or cannot be written.
void save_image(
    const cv::Mat& img, std::string_view directory, std::string_view formatter, std::int64_t resize_area = 0);

// Developer viewer: shows a three-channel image in a resizable window of a fifth of
// its size and waits for a key, then closes all windows. Throws
// std::invalid_argument for a single-channel image.
void show_pic(const std::string& wd_name, const cv::Mat& img);

// A copy of `img` with a black border of `px_border` pixels on every side.
[[nodiscard]] cv::Mat padding(const cv::Mat& img, int px_border = 50);

// An 8-bit copy of `img` (elements cast, not scaled) with the rectangle of `bound`
// (x, y, w, h, each truncated) drawn in B, G, R (255, 212, 45), 2 pixels wide.
// Throws std::invalid_argument unless `bound` has exactly four numbers.
[[nodiscard]] cv::Mat draw_rect(const cv::Mat& img, std::span<const double> bound);

} // namespace Pexandro::misc
