// Any bytes as the analyzer's INI configuration: parsing and every read either
// succeed or fail with the reader's own errors.
#include "Pexandro/miscellaneous/IniConfig.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Pexandro::misc;
    try {
        const ConfigParser config = ConfigParser::fromString(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const auto& section : config.sections()) {
            for (const auto& option : config.options(section)) {
                try {
                    (void)config.get(section, option);
                    (void)config.tryGetBoolean(section, option);
                    (void)config.tryGetInt(section, option);
                } catch (const IniError&) {
                }
            }
        }
    } catch (const IniError&) {
    }
    return 0;
}
