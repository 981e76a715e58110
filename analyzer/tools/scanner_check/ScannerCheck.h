#pragma once

#include "Pexandro/miscellaneous/Calibration.h"
#include "Pexandro/scanner/scanner.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The scanner check: drives the analyzer's scanner access on its own, without
// detection and indicator reading. From the plain files "log.conf" (INI logging
// layout) and "config.ini" of its folder:
//
//   [DEFAULT] BY_PASS_SCANNER  INI boolean; true: stop at once (missing: false)
//             OUTPUT           the output folder: calibration file, scanned image
//             BASE             the analyzer's base folder, holding bin/scanner.ini
//             SCANNER_DRIVER   the scan program's folder
//   [Crypto]  SECRET_KEY       the analyzer's key (never logged or printed)
//
// it finds the scanner, loads its calibration from OUTPUT, installs the scan
// program's configuration and runs one scan, logging a debug line on the logger
// "scanner_check" before each step. An analyzer event ends the check: its code and
// description go to the output as one line (followed by one naming the folder and what
// to do, when the event's cause is a folder that may not be written), and
// " 4.0 | <code> | <name>" to the log at error level.
namespace Pexandro::tools::scanner_check {

inline constexpr std::string_view kLoggerName = "scanner_check";
inline constexpr std::string_view kVersion = "4.0";

// The scanner as the check drives it: found first, then bound to the output folder
// when its calibration is loaded from there.
class ScannerUnderCheck {
public:
    // Finds the scanner; TException(ScannerConnectionError) when there is none.
    explicit ScannerUnderCheck(scanner::ScannerSystem system = {});

    [[nodiscard]] const std::string& serial() const { return m_scanner.serial(); }

    // Binds the scanner to the output folder `output_path` and reads its calibration
    // file "<serial>_calibration_file.txt" there. TException(CalibrationNotFound)
    // without it, TException(ScannerConnectionError) when the scanner has gone.
    misc::Calibration load_calibration(const std::string& output_path);

    // Scanner::check_drivers and Scanner::scan with the output folder bound by
    // load_calibration; std::logic_error before it.
    void check_drivers(std::string_view base_path, std::string_view driver_path, std::string_view key);
    void scan();

private:
    scanner::Scanner& bound();

    scanner::ScannerSystem m_system;
    scanner::Scanner m_scanner;
    bool m_bound = false;
};

struct Options {
    // Holds "log.conf" and "config.ini"; empty: the analyzer's folder (misc::module_path()).
    std::filesystem::path folder;
    scanner::ScannerSystem system; // empty members: the workstation's own
    std::ostream* out = nullptr; // null: standard output
};

// Runs the check once. Returns normally after an analyzer event has been reported;
// anything else (a missing key, a BY_PASS_SCANNER that is no INI boolean, a logging
// configuration that cannot be applied) reaches the caller as its own error.
void run(const Options& options = {});

} // namespace Pexandro::tools::scanner_check
