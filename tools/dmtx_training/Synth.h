#pragma once

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Synthetic scans of indicator strips carrying GS1 Data Matrix codes, with the exact
// placement of every code, for training and measuring the candidate classifier.
namespace dmtxsynth {

struct PlantedSymbol {
    std::string text; // the element string as encoded, group separators as 29
    std::string gtin; // the 14 digits of field 01
    std::string encoder; // "libdmtx", "zint" or "zxing"
    std::array<cv::Point2d, 4> corners; // finder corner first, then around the symbol
    cv::Point2d centre;
    double side = 0.0; // pixels
    double angle = 0.0; // radians, counter-clockwise: direction of the bottom edge
};

struct Scan {
    cv::Mat image; // B, G, R
    std::vector<PlantedSymbol> symbols;
};

// Share of scans whose codes lie square to the scan's axes (a quarter turn, exactly or
// within kNearAxisDegrees); the others lie at any angle.
inline constexpr double kSquareScanShare = 0.55;
inline constexpr double kNearAxisDegrees = 4.0;

// One scan, wholly determined by `seed`: 1 to 4 codes of 40 to 300 px on strips beside
// ink patches and text, square to the axes or at any angle, with look-alike clutter
// (squares, frames, text blocks, checkerboards, QR/Aztec/PDF417 codes, fake Data Matrix
// borders), then uneven light, colour cast, blur, noise and JPEG artefacts.
Scan makeScan(std::uint64_t seed);

// A GS1 element string with a valid GTIN check digit: 01, 17 and 10 (and sometimes 11
// or 21), with a group separator after each variable-length field that is not last.
std::string gs1Payload(std::uint64_t seed, std::string* gtin);

} // namespace dmtxsynth
