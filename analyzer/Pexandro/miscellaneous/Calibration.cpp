/*
 * Finds a scanner's calibration file, parses it as JSON, and applies its colour polynomials to an
 * image. load_calibration settles on a file name, either built from the serial or found in the
 * folder listing, and only then checks and reads the file. The JSON form of correct validates the
 * lists and hands them to the vector form, which turns each polynomial into a 256-entry table. No
 * state is kept between calls, so the tables are rebuilt for each image.
 */
#include "Pexandro/miscellaneous/Calibration.h"

#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/WinPath.h"

#include <opencv2/core.hpp>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Pexandro::misc {

using pyjson::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = "calibration_file.txt";

bool isNotFound(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory;
}

// The first listed entry named like a calibration file; empty when there is none.
std::string findCalibrationFile(const fs::path& folder)
{
    // The error_code overloads keep the listing from throwing by itself, so a missing folder can
    // be told from one that exists but cannot be listed.
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        if (isNotFound(error))
            throw TException(TEvent::CalibrationNotFound);
        throw fs::filesystem_error("cannot list the output folder", folder, error);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // listing were complete; the check after it tells the two cases apart.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            return name;
    }
    if (error)
        throw fs::filesystem_error("cannot list the output folder", folder, error);
    return {};
}

// A separator or ".." would let the joined path leave the output folder, a colon can name a drive
// on Windows, and a NUL would cut the name short in system calls.
bool isPlainNamePart(std::string_view serial)
{
    return serial != "." && serial != ".." && serial.find_first_of("/\\:") == std::string_view::npos
        && serial.find('\0') == std::string_view::npos;
}

} // namespace

Calibration load_calibration(std::string_view output_path, std::string_view serial)
{
    const fs::path folder = toFsPath(output_path);
    std::string fileName;
    if (serial.empty()) {
        fileName = findCalibrationFile(folder);
        // No match: nothing to open, whatever else the folder holds.
        if (fileName.empty())
            throw TException(TEvent::CalibrationNotFound);
    } else {
        // The serial comes from the device; it names a file in the output folder only.
        if (!isPlainNamePart(serial))
            throw TException(TEvent::CalibrationNotFound);
        // Serial "A12" gives "A12_calibration_file.txt".
        fileName = std::string(serial) + "_" + std::string(kSuffix);
    }

    const fs::path file = folder / fileName;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // A missing file may show as an error code or only as the type not_found, so both are tested.
    // Any other status error is left for the read below to meet.
    if (isNotFound(error) || (!error && status.type() == fs::file_type::not_found))
        throw TException(TEvent::CalibrationNotFound);
    if (fs::is_directory(status))
        throw fs::filesystem_error(
            "the calibration file is a folder", file, std::make_error_code(std::errc::is_a_directory));

    Calibration calibration;
    calibration.value = pyjson::loads(crypt::readTextFile(file));
    // The suffix itself holds a "_", so the search cannot fail. "A12_calibration_file.txt" gives
    // "A12", and a bare "calibration_file.txt" gives "calibration".
    calibration.scanner_id = fileName.substr(0, fileName.find('_'));
    return calibration;
}

namespace {

std::vector<std::vector<double>> coefficients(const Json& poly)
{
    // Lists after the third are ignored.
    if (!poly.is_array() || poly.size() < 3)
        throw std::invalid_argument("the colour calibration needs three coefficient lists");
    std::vector<std::vector<double>> out;
    for (std::size_t c = 0; c < 3; ++c) {
        if (!poly[c].is_array())
            throw std::invalid_argument("a colour calibration polynomial is not a list of numbers");
        std::vector<double> channel;
        for (const Json& k : poly[c]) {
            if (!k.is_number() && !k.is_boolean())
                throw std::invalid_argument("a colour calibration coefficient is not a number");
            // A boolean counts as 1 or 0, as it does in Python arithmetic.
            channel.push_back(k.is_boolean() ? (k.get<bool>() ? 1.0 : 0.0) : k.get<double>());
        }
        out.push_back(std::move(channel));
    }
    return out;
}

// The corrected value of every possible 8-bit input: the image then needs one table
// look-up per pixel and channel.
cv::Mat correctionTable(const std::vector<double>& coeffs)
{
    cv::Mat table(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) {
        // With coefficients {0.5, -3} and v = 100, y goes 0, 0.5, 47, and the corrected value is
        // 147. An empty list leaves y at 0, so the channel stays as it was.
        double y = 0;
        for (const double k : coeffs)
            y = y * v + k;
        double corrected = v + y;
        if (std::isnan(corrected))
            corrected = 0;
        // Clipping has to come before the cast, because converting a double outside the range of
        // unsigned char is undefined.
        corrected = std::min(255.0, std::max(0.0, corrected));
        table.at<unsigned char>(v) = static_cast<unsigned char>(corrected); // truncation
    }
    return table;
}

} // namespace

cv::Mat correct(const cv::Mat& img, const std::vector<std::vector<double>>& poly)
{
    // Checked here too, since callers can reach this overload without passing through
    // coefficients().
    if (poly.size() < 3)
        throw std::invalid_argument("the colour calibration needs three coefficient lists");
    if (img.depth() != CV_8U || img.channels() < 3 || img.dims != 2)
        throw std::invalid_argument("colour correction needs an 8-bit image with three channels");
    std::vector<cv::Mat> planes;
    cv::split(img, planes);
    // Drops a fourth channel such as alpha, so the merged result has three.
    planes.resize(3);
    // Channel 0 is blue and takes poly[2]; channel 2 is red and takes poly[0].
    for (int c = 0; c < 3; ++c) {
        cv::Mat out;
        cv::LUT(planes[c], correctionTable(poly[2 - c]), out);
        planes[c] = out;
    }
    cv::Mat result;
    cv::merge(planes, result);
    return result;
}

cv::Mat correct(const cv::Mat& img, const Json& poly)
{
    return correct(img, coefficients(poly));
}

} // namespace Pexandro::misc
