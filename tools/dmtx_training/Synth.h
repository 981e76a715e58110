#pragma once

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Synthetic scans of indicator strips carrying GS1 Data Matrix codes, with the exact
// placement of every code, for training and measuring the candidate classifier.
namespace dmtxsynth {

// The generators' random draws, wholly determined by the seed.
class Rng {
public:
    explicit Rng(std::uint64_t seed)
        : m_engine(seed)
    {
    }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_engine); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_engine); }
    bool chance(double p) { return uniform(0, 1) < p; }
    std::uint64_t next() { return m_engine(); }
    template <class T> void shuffle(std::vector<T>& v) { std::shuffle(v.begin(), v.end(), m_engine); }

private:
    std::mt19937_64 m_engine;
};

struct PlantedSymbol {
    std::string text; // the element string as encoded, group separators as 29
    std::string gtin; // the 14 digits of field 01
    std::string encoder; // "libdmtx", "zint" or "zxing"
    std::array<cv::Point2d, 4> corners; // finder corner first, then around the symbol
    cv::Point2d centre;
    double side = 0.0; // pixels
    double angle = 0.0; // radians, counter-clockwise: direction of the bottom edge
    int rows = 0; // modules
    int cols = 0;
    double module = 0.0; // pixels per module
};

// The (identifier, value) pairs of a GS1 element string as it was built, split by our own
// knowledge of its fields (01, 11 and 17 fixed, 10 and 21 up to a group separator).
std::vector<std::pair<std::string, std::string>> gs1Fields(const std::string& text);

struct Scan {
    cv::Mat image; // B, G, R
    std::vector<PlantedSymbol> symbols;
    // The middles of the look-alikes drawn as Data Matrix borders with random modules: codes
    // in all but their data, which no reader can read.
    std::vector<cv::Point2d> fakeCodes;
    // The middles of the other symbols drawn: checkerboards, QR, Aztec and PDF417 codes.
    std::vector<cv::Point2d> otherSymbols;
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

// Page size and resolution of the sheets that the flatbed scanner gives.
inline constexpr int kSheetWidth = 3000;
inline constexpr int kSheetHeight = 2200;

// Hard: modules of 2.5 to 14 px, some rectangular codes (12x26, 16x36 ...), some codes
// near the right or bottom edge, for training. Typical: square codes of 4 to 12 px
// modules anywhere on the sheet, as production labels are.
// Short: the hard mix with short texts (GTIN and expiry, GTIN alone, plain text), whose
// symbols are the small ones (10x10 to 16x16).
// Damaged: the print damage that loses codes: modules of 2.5 to 3.5 px for nearly half
// of the codes (3.5 to 10 px for the rest), dead printhead lines across a code, voids,
// heavy dot gain, grey, cream and coloured cards, faint print blurred up to 1.3 modules,
// rectangular symbols, codes touching any edge of the sheet.
enum class SheetMix { Hard, Typical, Short, Damaged };

// One whole sheet, 3000 x 2200 px at 24 px/mm, wholly determined by `seed` and `mix`: 1
// to 12 GS1 codes (libdmtx with FNC1, as dmtxwrite makes them, or `zint --gs1`), most
// with a variable-length lot followed by other fields, at any angle, with blur, low
// contrast, print spread and glare; among 1D barcodes, QR codes, printed text, grids
// and logos.
Scan makeSheet(std::uint64_t seed, SheetMix mix = SheetMix::Hard);

// A GS1 element string with a valid GTIN check digit: 01, 17 and 10 (and sometimes 11
// or 21), with a group separator after each variable-length field that is not last.
std::string gs1Payload(std::uint64_t seed, std::string* gtin);

// The module grid libdmtx makes of `text` (a leading 29 is FNC1, as with dmtxwrite -G 29):
// CV_8UC1, 1 = dark, no quiet zone, the solid L along the left column and the bottom row.
cv::Mat libdmtxModules(const std::string& text);
// The same of the libdmtx symbol size `size` (DmtxSymbol10x10 ... DmtxSymbol16x48).
cv::Mat libdmtxModules(const std::string& text, int size);

// The module grid of a zint symbol (CV_8UC1, 1 = dark, no quiet zone) that `arguments`
// ask for ("-b 58 -d 'text'": a QR code, 97 a micro QR code, 92 an Aztec code, 55 a
// PDF417 symbol), as `zint --dump` gives it.
cv::Mat zintModules(const std::string& arguments);

} // namespace dmtxsynth
