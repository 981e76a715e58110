/*
 * Builds a complete 24-bit bitmap file in memory from an RGB page whose first row is the top one.
 * bitmapFile first checks the page's size, then appends the headers field by field through put16
 * and put32, and last the pixel rows from the bottom up. The order of the appends is the layout of
 * the file, so no field may be moved or left out.
 */
#include "Bitmap.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace scanprogram {

namespace {

// Low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

std::string bitmapFile(const Raster& page, int dpi)
{
    constexpr std::uint64_t kHeaders = 14 + 40;
    // Rows are rounded up to a multiple of four bytes: 5 pixels are 15 bytes and take 16.
    const std::uint64_t stride = (static_cast<std::uint64_t>(page.width) * 3 + 3) / 4 * 4;
    const std::uint64_t imageBytes = stride * static_cast<std::uint64_t>(page.height);
    // The whole file's size must fit its 32-bit header field, and the pixel data must match width
    // and height, since the loops below index it without further checks.
    if (page.width <= 0 || page.height <= 0 || kHeaders + imageBytes > std::numeric_limits<std::uint32_t>::max()
        || page.rgb.size() != static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height) * 3)
        throw std::length_error("a page of " + std::to_string(page.width) + " x " + std::to_string(page.height)
            + " pixels does not fit a bitmap file");
    // Pixels per metre, as the format counts resolution.
    const auto perMetre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));

    std::string out;
    out.reserve(static_cast<std::size_t>(kHeaders + imageBytes));
    out += "BM";
    put32(out, static_cast<std::uint32_t>(kHeaders + imageBytes));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(kHeaders));
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(page.width));
    put32(out, static_cast<std::uint32_t>(page.height)); // positive: rows from the bottom
    put16(out, 1);
    put16(out, 24);
    put32(out, 0); // no compression
    put32(out, static_cast<std::uint32_t>(imageBytes));
    put32(out, perMetre);
    put32(out, perMetre);
    put32(out, 0);
    put32(out, 0);

    const std::size_t rowBytes = static_cast<std::size_t>(page.width) * 3;
    const std::string padding(static_cast<std::size_t>(stride) - rowBytes, '\0');
    for (int y = page.height - 1; y >= 0; --y) {
        const std::uint8_t* row = page.rgb.data() + static_cast<std::size_t>(y) * rowBytes;
        for (int x = 0; x < page.width; ++x) {
            // The raster holds red first, the file blue first.
            out += static_cast<char>(row[3 * x + 2]);
            out += static_cast<char>(row[3 * x + 1]);
            out += static_cast<char>(row[3 * x]);
        }
        out += padding;
    }
    return out;
}

} // namespace scanprogram
