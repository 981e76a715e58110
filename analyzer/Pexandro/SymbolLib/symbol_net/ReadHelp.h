#pragma once

#include "Pexandro/SymbolLib/symbol_net/SecondLook.h"

#include <ZXing/ReadBarcode.h>
#include <opencv2/core/matx.hpp>

#include <array>
#include <string>
#include <vector>

// Help for zxing-cpp on a box of a scan: the box turned upright, its contrast stretched
// and enlarged, and what zxing-cpp reads there mapped back to the scan.
namespace Pexandro::symbol_net::readhelp {

// The box as the reader gets it: `image` (one 8-bit plane) and the map from its pixels
// back to the pixels of the image the box was cut from.
struct PreparedBox {
    cv::Mat image;
    cv::Matx23d toSource;
};

// `box` of `source` (B, G, R) turned so that its sides run along the rows and columns,
// whatever lies beyond the source's edges repeated from the edge; prepared as `variant`
// says, its contrast stretched between the 1st and the 99th percentile of its values,
// then enlarged `scale` times.
[[nodiscard]] PreparedBox prepareBox(
    const cv::Mat& source, const cv::RotatedRect& box, ReadVariant variant, double scale);

// How much a box is enlarged for zxing-cpp: three times up to a side of 160 px, twice
// beyond.
[[nodiscard]] double enlargement(const cv::RotatedRect& box);

// The Data Matrix symbols zxing-cpp reads, trying hard and turned, in `image` (8 bits, one
// plane or B, G, R), those it could decode only.
[[nodiscard]] std::vector<ZXing::Result> readDataMatrix(const cv::Mat& image);

// A Data Matrix symbol that zxing-cpp read in a prepared box, placed in the source.
struct BoxRead {
    // The text without the leading FNC1; every other FNC1 as the group separator (29).
    std::string text;
    // The symbol begins with FNC1: its text is a GS1 element string.
    bool gs1 = false;
    // Finder corner (where the two solid edges meet), then the corner at the other end of
    // the bottom edge, then the other two, around the symbol.
    std::array<cv::Point2d, 4> corners;
    // Direction of the bottom edge, from the finder corner, in radians, counter-clockwise
    // as the source is viewed (rows growing downwards).
    [[nodiscard]] double angle() const;
};

// Every symbol zxing-cpp reads in `box`, in its order.
[[nodiscard]] std::vector<BoxRead> readBox(const PreparedBox& box);

// A decoded record as the detection pass makes it: "data", "origin" (a whole pixel as an
// integer, a half pixel as a real number), "angle", in this order.
[[nodiscard]] Json decodedRecord(Json data, double x, double y, double angle);

} // namespace Pexandro::symbol_net::readhelp
