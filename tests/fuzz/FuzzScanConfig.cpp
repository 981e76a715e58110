// Any bytes as the scan program's scanner_d.ini: parsed or refused with a reason.
#include "ScanConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const scanprogram::ScanConfig config
            = scanprogram::parseScanConfig(std::string(reinterpret_cast<const char*>(data), size));
        if (config.outputFolder.empty() || (config.resolution && *config.resolution < 1))
            std::abort();
    } catch (const scanprogram::ConfigError&) {
    }
    return 0;
}
