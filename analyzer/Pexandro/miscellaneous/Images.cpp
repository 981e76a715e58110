/*
 * Loads, scales, saves, shows, pads and marks OpenCV images. Loading and saving report their
 * failures as TException events, while the display and drawing helpers throw std::invalid_argument
 * for input of the wrong shape. Saving runs through scaled() first, then writes a temporary file
 * and renames it. The functions leave the caller's pixels unchanged and hand back results in
 * matrices of their own.
 */
#include "Pexandro/miscellaneous/Images.h"

#include "Pexandro/ImageBounds.h"
#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/WinPath.h"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace Pexandro::misc {

namespace fs = std::filesystem;

cv::Mat load_image(std::string_view path)
{
    cv::Mat image;
    try {
        // imread answers a missing or undecodable file with an empty matrix but can also throw;
        // both cases end in the same empty check. IMREAD_COLOR gives three channels in blue,
        // green, red order.
        image = cv::imread(toFsPath(path).string(), cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        image.release();
    }
    if (image.empty())
        throw TException(TEvent::IsNotImage);
    return image;
}

namespace {

cv::Mat scaled(const cv::Mat& img, std::int64_t resize_area)
{
    // Returned before the shape checks, so a single-channel image can still be saved at its own
    // size.
    if (resize_area == 0)
        return img;
    // Scaling needs an image of height x width x channels.
    if (img.dims != 2 || img.channels() < 2)
        throw std::invalid_argument("the image has no channel dimension");
    // 64-bit sides keep w * h from overflowing an int, as 70000 x 70000 would.
    const std::int64_t w = img.cols;
    const std::int64_t h = img.rows;
    if (w == 0 || h == 0)
        throw std::invalid_argument("the image is empty");
    if (resize_area < 0)
        throw std::invalid_argument("the resize area is negative");
    // Both sides share one factor, which keeps the proportions up to truncation: 4000 x 3000 with
    // an area of 3000000 gives k = 0.5 and 2000 x 1500.
    const double k = std::sqrt(static_cast<double>(resize_area) / static_cast<double>(w * h));
    const double newWidth = std::trunc(static_cast<double>(w) * k);
    const double newHeight = std::trunc(static_cast<double>(h) * k);
    if (newWidth < 1 || newHeight < 1)
        throw std::invalid_argument("the scaled image would have no pixels");
    // Each side alone may fit an int while their product asks for exabytes.
    if (!withinPixelBound(newWidth, newHeight))
        throw std::invalid_argument("the scaled image would have more pixels than any scan");
    cv::Mat out;
    cv::resize(img, out, cv::Size(static_cast<int>(newWidth), static_cast<int>(newHeight)), 0, 0, cv::INTER_AREA);
    return out;
}

} // namespace

// `directory` is the whole path without its extension: "out/scan" with "png" is saved as
// "out/scan.png". Errors from scaling, encoding and renaming alike reach the caller as
// createImgError.
void save_image(const cv::Mat& img, std::string_view directory, std::string_view formatter, std::int64_t resize_area)
{
    fs::path temporary;
    try {
        const cv::Mat image = scaled(img, resize_area);
        const fs::path target = toFsPath(std::string(directory) + "." + std::string(formatter));
        // Written under a name of its own that keeps the extension (which picks the
        // encoder), then renamed, so the station never reads half an image.
        temporary = target;
        std::string tag;
        // Each random byte gives one hex digit from its low four bits, so the tag has six.
        for (const char c : crypt::randomBytes(6))
            tag += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
        // The temporary file stays in the target's folder, so the rename does not cross file
        // systems. For "scan.png" it is named like ".scan.png.3fa09c.png".
        temporary.replace_filename("." + target.filename().string() + "." + tag + "." + std::string(formatter));
        if (!cv::imwrite(temporary.string(), image))
            throw std::runtime_error("the image writer failed");
        fs::rename(temporary, target);
    } catch (const std::exception&) {
        if (!temporary.empty()) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        }
        throw TException(TEvent::createImgError);
    }
}

// Blocks until a key is pressed, then closes every HighGUI window of the process, not just this
// one. A 3000 x 2000 image opens in a 600 x 400 window.
void show_pic(const std::string& wd_name, const cv::Mat& img)
{
    if (img.dims != 2 || img.channels() < 2)
        throw std::invalid_argument("show_pic needs an image of height x width x channels");
    const int h = img.rows;
    const int w = img.cols;
    cv::namedWindow(wd_name, cv::WINDOW_KEEPRATIO);
    cv::resizeWindow(wd_name, static_cast<int>(w / 5.0), static_cast<int>(h / 5.0));
    cv::imshow(wd_name, img);
    cv::waitKey(0);
    cv::destroyAllWindows();
}

// Adds a zero-valued frame on all four sides: 100 x 50 with a border of 10 becomes 120 x 70.
cv::Mat padding(const cv::Mat& img, int px_border)
{
    cv::Mat out;
    cv::copyMakeBorder(img, out, px_border, px_border, px_border, px_border, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

namespace {

// numpy's astype(uint8): the value truncated toward zero, of which the low 8 bits stay.
cv::Mat castTo8Bit(const cv::Mat& img)
{
    // A clone, because draw_rect draws on the result and must not touch the caller's image.
    if (img.depth() == CV_8U)
        return img.clone();
    cv::Mat real;
    img.convertTo(real, CV_64F); // exact for every integer depth OpenCV has
    cv::Mat out(real.rows, real.cols, CV_MAKETYPE(CV_8U, real.channels()));
    // Both matrices are freshly allocated and therefore continuous, so one index can run over all
    // rows and channels.
    const auto* values = real.ptr<double>();
    auto* bytes = out.ptr<unsigned char>();
    for (std::size_t i = 0; i < real.total() * static_cast<std::size_t>(real.channels()); ++i) {
        const double v = values[i];
        // 300.7 becomes 300 and is stored as 44; -1.5 becomes -1 and is stored as 255. NaN,
        // infinities and values too large for a long long become 0, since casting them is
        // undefined.
        const long long whole = std::isfinite(v) && std::fabs(v) < 9.0e18 ? static_cast<long long>(v) : 0;
        bytes[i] = static_cast<unsigned char>(static_cast<unsigned long long>(whole) & 0xFF);
    }
    return out;
}

} // namespace

cv::Mat draw_rect(const cv::Mat& img, std::span<const double> bound)
{
    if (bound.size() != 4)
        throw std::invalid_argument("a rectangle is four numbers: x, y, w, h");
    cv::Mat out = castTo8Bit(img);
    // Fractions are cut off before the corners are added: x = 10.9 and w = 5.9 put the right edge
    // at 15, not 16.
    const int x = static_cast<int>(bound[0]);
    const int y = static_cast<int>(bound[1]);
    const int w = static_cast<int>(bound[2]);
    const int h = static_cast<int>(bound[3]);
    cv::rectangle(out, cv::Point(x, y), cv::Point(x + w, y + h), cv::Scalar(255, 212, 45), 2);
    return out;
}

} // namespace Pexandro::misc
