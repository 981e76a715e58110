#pragma once

#include "tools/decode_check/DtmxModule.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string_view>

// The decode check: runs an outside Data Matrix reader (get_dtmx of the module
// "dtmx") on one test scan and logs what it returns. From the plain files "log.conf"
// (INI logging layout) and "config.ini" of its folder, it hands the reader the scan
// and the settings section "Dtmx", and logs the reader's result at debug level on the
// logger "decode_check". A TException from the reader goes to the output as one line
// and ends the check normally.
namespace Pexandro::tools::decode_check {

inline constexpr std::string_view kLoggerName = "decode_check";

using Reader = std::function<pyjson::Json(const cv::Mat* scan, const dtmx::Section& section)>;

struct Options {
    // Holds "log.conf" and "config.ini"; empty: the analyzer's folder (misc::module_path()).
    std::filesystem::path folder;
    std::filesystem::path scan; // the test scan, read as a colour image
    Reader get_dtmx; // the reader under test
    std::ostream* out = nullptr; // null: standard output
};

// Runs the check once. Everything but a TException from the reader (a logging
// configuration that cannot be applied, a config.ini without a "Dtmx" section, any
// other failure of the reader) reaches the caller as its own error.
void run(const Options& options);

// The text a result is logged as: a text as it is, any other value as JSON.
[[nodiscard]] std::string resultText(const pyjson::Json& result);

} // namespace Pexandro::tools::decode_check
