#pragma once

#include <cstdint>

// The largest picture that any stage of the analyzer makes or reads back. Settings and
// files give sizes in millimetres, areas and shapes; before one of them becomes an
// allocation it is held to these bounds, so that a wrong value is refused with the
// stage's own error instead of asking the allocator for more than the machine has.
namespace Pexandro {

// 2^28 pixels (16384 x 16384): about twice an A4 page scanned at 1200 dpi
// (9921 x 14031) and forty times the analyzer's own scans (about 3000 x 2200). No scan,
// and no part of one, needs more.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 28;

// The elements of a stored picture: a colour (three-channel) picture at the bound.
inline constexpr std::int64_t kMaxImageElements = 3 * kMaxImagePixels;

// Whether a picture of `width` x `height` pixels stays within kMaxImagePixels. The
// sides may be any real numbers (they are often products of settings); a negative or
// not-a-number side never fits.
[[nodiscard]] constexpr bool withinPixelBound(double width, double height)
{
    return width >= 0 && height >= 0 && width * height <= static_cast<double>(kMaxImagePixels);
}

} // namespace Pexandro
