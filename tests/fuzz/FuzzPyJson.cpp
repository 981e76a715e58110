// Any bytes as JSON text: parsing either fails cleanly or the value survives a
// write and a second parse unchanged.
#include "Pexandro/pyjson/PyJson.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
bool hasNaN(const Pexandro::pyjson::Json& v)
{
    if (v.is_number_float())
        return std::isnan(v.get<double>());
    if (v.is_array() || v.is_object())
        for (const auto& item : v)
            if (hasNaN(item))
                return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Pexandro::pyjson;
    Json value;
    try {
        value = loads(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const JsonError&) {
        return 0;
    }
    std::string text;
    try {
        text = dumps(value);
    } catch (const JsonError&) {
        return 0; // text that is not valid UTF-8
    }
    const Json again = loads(text);
    if (!hasNaN(value) && again != value)
        std::abort();
    return 0;
}
