#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace scanprogram {

// What one scan is asked to be, from "scanner_d.ini":
//
//   [Scan]
//   Device = auto            a SANE device name as `scanimage -L` lists it, or auto (the first)
//   Resolution = 300         dots per inch; absent: the device's own
//   Mode = Color             the device's scan mode (Color, Gray or Lineart for most
//                            devices); absent: the device's own
//   Left = 0                 scan area in millimetres from the top-left corner; a side not
//   Top = 0                  given keeps the device's own
//   Width = 210
//   Height = 297
//   OutputFolder = /var/lib/quorvel/   where "tmp.bmp" goes
//   LogFile = /var/lib/quorvel/scan.log   optional: log lines are appended there too
//
//   [Device options]
//   name = value             further options of the device, by their SANE names
//
// Sections and keys are compared without regard to case; ";" and "#" begin a comment
// line. A key that is not one of these, a second value for a key, a value that is not
// a number where one is needed, and a missing OutputFolder make the file unusable.
struct ScanConfig {
    std::string device = "auto";
    std::optional<int> resolution;
    std::optional<std::string> mode;
    std::optional<double> left, top, width, height;
    std::string outputFolder;
    std::string logFile;
    std::vector<std::pair<std::string, std::string>> deviceOptions;
};

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ConfigError naming the line at fault.
[[nodiscard]] ScanConfig parseScanConfig(const std::string& text);

} // namespace scanprogram
