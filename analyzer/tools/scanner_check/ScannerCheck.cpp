/*
 * Drives a scanner through one full check: calibration, drivers, then a scan. run() reads the
 * settings, makes a ScannerUnderCheck and calls its steps in that order, logging each one before
 * it starts. ScannerUnderCheck enforces part of the order itself, as its driver check and scan go
 * through bound(), which refuses until load_calibration() has given the scanner its output folder.
 */
#include "tools/scanner_check/ScannerCheck.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/Folders.h"
#include "Pexandro/miscellaneous/IniConfig.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "Pexandro/miscellaneous/WinPath.h"
#include "tools/support/FileConfig.h"
#include "tools/support/ToolSettings.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace Pexandro::tools::scanner_check {

// The first scanner gets an empty output folder and is replaced in load_calibration(), which needs
// m_system again. m_system must be declared before m_scanner, because members are initialised in
// declaration order.
ScannerUnderCheck::ScannerUnderCheck(scanner::ScannerSystem system)
    : m_system(std::move(system))
    , m_scanner(std::string(), m_system)
{
}

misc::Calibration ScannerUnderCheck::load_calibration(const std::string& output_path)
{
    // The scanner object takes its output folder when it is made; the device is looked
    // up again with it.
    m_scanner = scanner::Scanner(output_path, m_system);
    // Set before the calibration is read: the scanner already has its folder, so bound() accepts
    // it even if the read then throws.
    m_bound = true;
    return misc::load_calibration(output_path, m_scanner.serial());
}

scanner::Scanner& ScannerUnderCheck::bound()
{
    // A logic_error marks a wrong call order; the TException handler in run() does not catch it.
    if (!m_bound)
        throw std::logic_error("the scanner has no output folder before its calibration is loaded");
    return m_scanner;
}

void ScannerUnderCheck::check_drivers(std::string_view base_path, std::string_view driver_path, std::string_view key)
{
    bound().check_drivers(base_path, driver_path, key);
}

void ScannerUnderCheck::scan()
{
    bound().scan();
}

void run(const Options& options)
{
    std::ostream& out = options.out != nullptr ? *options.out : std::cout;
    const std::filesystem::path folder = options.folder.empty() ? misc::toFsPath(misc::module_path()) : options.folder;

    // Loggers made before keep working: the scanner module logs through its own.
    fileConfig(misc::join_paths(folder.string(), "log.conf"), false);
    misc::Logger& logger = misc::getLogger(kLoggerName);
    const misc::ConfigParser config = readToolConfig(misc::join_paths(folder.string(), "config.ini"));

    // Without a value for this key the check goes ahead.
    if (config.tryGetBoolean("DEFAULT", "BY_PASS_SCANNER").value_or(false))
        return;
    // Declared outside the try block because the handler needs it for the folder advice. It is
    // still empty if making the scanner fails.
    std::string output;
    try {
        logger.debug("NEW SCANNER");
        ScannerUnderCheck scanner(options.system);
        output = config.get("DEFAULT", "OUTPUT");
        logger.debug("Output: " + output);
        logger.debug("LOAD CALIBRATION SCANNER");
        (void)scanner.load_calibration(output);
        const std::string base = config.get("DEFAULT", "BASE");
        logger.debug("Path pexandro: " + base);
        const std::string driver = config.get("DEFAULT", "SCANNER_DRIVER");
        logger.debug("Drivers Scanner: " + driver);
        logger.debug("CHECK DRIVERS SCANNER");
        scanner.check_drivers(base, driver, config.get("Crypto", "SECRET_KEY"));
        logger.debug("Scanning");
        scanner.scan();
    } catch (const TException& e) {
        out << e.code() << ' ' << e.description() << '\n';
        // Caught by reference, so the error keeps its real type and the cast can find the folder
        // details.
        if (const auto* folder = dynamic_cast<const TFolderException*>(&e)) {
            const std::filesystem::path data = misc::toFsPath(output);
            out << misc::unwritable_folder_advice(
                folder->folder(), folder->setting(), folder->reason(), misc::group_of(data), misc::resolved_path(data))
                << '\n';
        }
        out.flush();
        logger.error(" " + std::string(kVersion) + " | " + std::to_string(e.code()) + " | " + e.type());
    }
}

} // namespace Pexandro::tools::scanner_check
