#pragma once

#include <string>

// Pictures the card module stamps on card images: Base64 text of PNG images, 8 bits
// per channel with an alpha channel that is opaque everywhere. Drawn once, on first use.
namespace Pexandro::misc {

// 128 x 128: a red (RGB 235, 91, 94) outlined warning triangle with an exclamation
// mark on white; the triangle spans the full width and rows 8 to 119.
[[nodiscard]] const std::string& exclam_img();

// 3000 x 164: a red (RGB 235, 91, 94) band with a white outlined warning triangle and
// the white caption "Ink residue found" at its right end (together columns 2077 to
// 2898, rows 27 to 129).
[[nodiscard]] const std::string& banner_wrn();

// 3000 x 164: a green (RGB 0, 177, 137) band with the white caption
// "Ink residue not found" at its right end (columns 2130 to 2898, rows 53 to 109).
[[nodiscard]] const std::string& banner_ok();

} // namespace Pexandro::misc
