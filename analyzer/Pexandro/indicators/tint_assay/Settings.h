#pragma once

// Typed access to an indicator model's settings map, for the readings of this
// module only. Every failure is a SettingsError naming the key.

#include "Pexandro/indicators/tint_assay/tint_assay.h"

#include <array>
#include <optional>
#include <string_view>

namespace Pexandro::tint_assay::settings {

using Triple = std::array<double, 3>;

[[nodiscard]] const Json& required(const Json& params, std::string_view key);
// A number (integer or real; not a truth value).
[[nodiscard]] double number(const Json& params, std::string_view key);
// A whole number written as such.
[[nodiscard]] long long integer(const Json& params, std::string_view key);
// A truth value; a number counts as true when it is not 0.
[[nodiscard]] bool truth(const Json& params, std::string_view key);
// A number, or no value when the key is absent or null.
[[nodiscard]] std::optional<double> optionalNumber(const Json& params, std::string_view key);
// [low, high], each a triple of numbers.
[[nodiscard]] std::array<Triple, 2> limitPair(const Json& params, std::string_view key);

} // namespace Pexandro::tint_assay::settings
