// The decode check, started by hand in the analyzer folder
// (docs/developer.md, "The analyzer and its tools").
#include "Pexandro/miscellaneous/Logging.h"
#include "tools/decode_check/DecodeCheck.h"
#include "tools/support/ToolSettings.h"

#include <exception>
#include <iostream>
#include <optional>

namespace {

constexpr const char* kSettings
    = "log.conf and config.ini are read from the analyzer folder; environment:\n"
      "  PEXANDRO_DECODE_SCAN   the test scan (default devtools/decode_check/test_scan.bmp)\n"
      "  PEXANDRO_DTMX_MODULE   the reader module (default libpexandro_dtmx.so)\n"
      "relative paths are taken from the analyzer folder\n";

} // namespace

int main(int argc, char** argv)
{
    using namespace Pexandro;
    if (!tools::noArguments(argc, argv, "decode_check", kSettings))
        return 2;
    int status = 0;
    // Outlives the handler below: an error the reader raised may need its code.
    std::optional<tools::dtmx::Module> reader;
    try {
        // The reader is loaded first: without it there is nothing to check.
        reader.emplace(tools::settingPath("PEXANDRO_DTMX_MODULE", "libpexandro_dtmx.so"));
        tools::decode_check::Options options;
        options.scan = tools::settingPath("PEXANDRO_DECODE_SCAN", "devtools/decode_check/test_scan.bmp");
        options.get_dtmx = reader->get_dtmx();
        tools::decode_check::run(options);
    } catch (const std::exception& error) {
        std::cerr << "decode_check: " << error.what() << '\n';
        status = 1;
    }
    misc::shutdownLogging();
    return status;
}
