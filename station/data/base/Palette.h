#pragma once

#include <cstdint>

namespace quorvel {

// The station's palette (red, green, blue).
struct Rgb {
    std::uint8_t r, g, b;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb ColorCrimson { 214, 43, 116 };
inline constexpr Rgb ColorAmber { 255, 208, 79 };
inline constexpr Rgb ColorGreen { 43, 168, 90 };
inline constexpr Rgb ColorSteelBlue { 70, 130, 180 };
inline constexpr Rgb ColorPurple { 155, 63, 173 };
inline constexpr Rgb ColorOrange { 232, 111, 47 };
inline constexpr Rgb ColorBrick { 192, 64, 0 };
inline constexpr Rgb ColorCream { 255, 255, 225 };
inline constexpr Rgb ColorSilver { 192, 192, 192 };
inline constexpr Rgb ColorPaleBlue { 214, 239, 252 };

} // namespace quorvel
