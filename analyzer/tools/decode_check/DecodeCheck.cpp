/*
 * Runs a caller-supplied reader once on one picture and logs its answer. run() applies the logging
 * configuration before it asks for its logger, reads the settings, tries to load the picture and
 * then calls the reader. sectionView() turns the settings section into plain pairs for that call,
 * and resultText() shapes the returned value for the log.
 */
#include "tools/decode_check/DecodeCheck.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/IniConfig.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "Pexandro/miscellaneous/WinPath.h"
#include "tools/support/FileConfig.h"
#include "tools/support/ToolSettings.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace Pexandro::tools::decode_check {

namespace {

// The section's keys and values as the reader sees them; IniLookupError when the
// configuration has no such section.
dtmx::Section sectionView(const misc::ConfigParser& config, std::string_view name)
{
    if (!config.has_section(name))
        throw misc::IniLookupError("config.ini has no section [" + std::string(name) + "]");
    dtmx::Section section;
    for (const std::string& key : config.options(name))
        section.emplace_back(key, config.get(name, key));
    return section;
}

} // namespace

std::string resultText(const pyjson::Json& result)
{
    // Dumping a text as JSON would add quotes and escapes, so AB is logged as AB and not as "AB".
    return result.is_string() ? result.get<std::string>() : pyjson::dumps(result);
}

void run(const Options& options)
{
    // Checked first, so that a missing reader fails before logging is reconfigured or a file is
    // read.
    if (!options.get_dtmx)
        throw std::invalid_argument("the decode check needs a reader");
    std::ostream& out = options.out != nullptr ? *options.out : std::cout;
    const std::filesystem::path folder = options.folder.empty() ? misc::toFsPath(misc::module_path()) : options.folder;

    fileConfig(misc::join_paths(folder.string(), "log.conf"), false);
    misc::Logger& logger = misc::getLogger(kLoggerName);
    const misc::ConfigParser config = readToolConfig(misc::join_paths(folder.string(), "config.ini"));

    // An unreadable scan reaches the reader as no image.
    cv::Mat scan;
    std::error_code error;
    // The error_code overload gives false for a missing or unreachable path instead of throwing.
    if (std::filesystem::is_regular_file(options.scan, error)) {
        try {
            scan = cv::imread(options.scan.string(), cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
            // Leaves the same empty picture as a missing file, so one scan.empty() test covers
            // both.
            scan.release();
        }
    }
    try {
        const pyjson::Json result = options.get_dtmx(scan.empty() ? nullptr : &scan, sectionView(config, "Dtmx"));
        logger.debug(resultText(result));
    } catch (const TException& e) {
        out << e.what() << '\n';
        out.flush();
    }
}

} // namespace Pexandro::tools::decode_check
