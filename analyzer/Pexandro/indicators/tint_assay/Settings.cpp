/*
 * Turns entries of a JSON settings map into typed C++ values, checking the type before each
 * conversion so that a bad value ends in a SettingsError instead of the JSON library's own
 * exception. Mandatory settings share one lookup that refuses a missing key; the optional reader
 * does its own lookup. No state is kept between calls.
 */
#include "Pexandro/indicators/tint_assay/Settings.h"

#include <climits>
#include <string>

namespace Pexandro::tint_assay::settings {

namespace {

[[noreturn]] void fail(std::string_view key, std::string_view what)
{
    throw SettingsError("setting \"" + std::string(key) + "\" " + std::string(what));
}

double asNumber(const Json& value, std::string_view key)
{
    if (!value.is_number())
        fail(key, "is not a number");
    return value.get<double>();
}

} // namespace

// The reference points into `params`, so it is valid only while that object lives unchanged.
const Json& required(const Json& params, std::string_view key)
{
    if (!params.is_object())
        throw SettingsError("the indicator settings are not a map");
    const auto it = params.find(std::string(key));
    if (it == params.end())
        fail(key, "is missing");
    return *it;
}

double number(const Json& params, std::string_view key)
{
    return asNumber(required(params, key), key);
}

long long integer(const Json& params, std::string_view key)
{
    const Json& value = required(params, key);
    // Accepts signed and unsigned storage, but a float such as 20.0 is refused even though it is
    // whole.
    if (!value.is_number_integer())
        fail(key, "is not an integer");
    // An unsigned 9223372036854775808 would otherwise turn negative in the conversion below.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
        fail(key, "is too large");
    return value.get<long long>();
}

bool truth(const Json& params, std::string_view key)
{
    const Json& value = required(params, key);
    if (value.is_boolean())
        return value.get<bool>();
    // Any non-zero number counts as true, so 0.5 does too.
    if (value.is_number())
        return value.get<double>() != 0.;
    fail(key, "is not a truth value");
}

std::optional<double> optionalNumber(const Json& params, std::string_view key)
{
    if (!params.is_object())
        throw SettingsError("the indicator settings are not a map");
    const auto it = params.find(std::string(key));
    // An explicit null means the same as an absent key, whereas `number` refuses it.
    if (it == params.end() || it->is_null())
        return std::nullopt;
    return asNumber(*it, key);
}

std::array<Triple, 2> limitPair(const Json& params, std::string_view key)
{
    const Json& value = required(params, key);
    if (!value.is_array() || value.size() != 2)
        fail(key, "is not a pair [low, high]");
    std::array<Triple, 2> out {};
    for (std::size_t k = 0; k < 2; ++k) {
        const Json& triple = value[k];
        if (!triple.is_array() || triple.size() != 3)
            fail(key, "does not hold two triples");
        for (std::size_t j = 0; j < 3; ++j)
            out[k][j] = asNumber(triple[j], key);
    }
    return out;
}

} // namespace Pexandro::tint_assay::settings
