#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pexandro::misc {

// The scanner's calibration as load_calibration finds it.
struct Calibration {
    pyjson::Json value; // the calibration file's JSON value, passed on untouched
    std::string scanner_id; // the file name up to its first "_"
};

// Reads "<serial>_calibration_file.txt" in the output folder `output_path`, or, with
// an empty serial, the first entry of the folder listing whose name ends with
// "calibration_file.txt" (case-sensitive). A missing folder or file throws
// TException(TEvent::CalibrationNotFound); so does a serial that is not a plain
// file-name part (holding "/", "\" or ":", or being "." or ".."). Other failures (a
// path that names a file, a file that cannot be read, content that is not JSON)
// reach the caller as std::filesystem::filesystem_error, std::runtime_error or
// pyjson::JsonError.
[[nodiscard]] Calibration load_calibration(std::string_view output_path, std::string_view serial = {});

// Scanner colour correction of an 8-bit image whose first three channels are blue,
// green, red: each channel value v becomes v + P(v), clipped to 0..255 and truncated,
// where P is the polynomial of poly[2] for blue, poly[1] for green, poly[0] for red,
// coefficients from the highest power down, evaluated in double precision by Horner's
// rule (a NaN sum becomes 0). Returns a new three-channel image; `img` is unchanged.
// Throws std::invalid_argument for a poly with fewer than three coefficient lists,
// a coefficient that is no number, or an image that is not 8-bit with 3+ channels.
[[nodiscard]] cv::Mat correct(const cv::Mat& img, const pyjson::Json& poly);
[[nodiscard]] cv::Mat correct(const cv::Mat& img, const std::vector<std::vector<double>>& poly);

} // namespace Pexandro::misc
