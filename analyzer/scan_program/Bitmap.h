#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scanprogram {

// A scanned page: rows from the top, three bytes per pixel in the order red, green, blue.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The bytes of a 24-bit Windows bitmap of the page (BITMAPINFOHEADER, rows from the
// bottom, each padded to four bytes) whose header gives `dpi` as its resolution.
// Throws std::length_error for a page too large for the format.
[[nodiscard]] std::string bitmapFile(const Raster& page, int dpi);

} // namespace scanprogram
