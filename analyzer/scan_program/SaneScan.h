#pragma once

#include "Bitmap.h"
#include "ScanConfig.h"

#include <stdexcept>
#include <string>

namespace scanprogram {

// The scan program's exit codes.
enum class Outcome : int {
    Scanned = 0,
    BadConfiguration = 1, // scanner_d.ini missing, unreadable or not usable
    NoDevice = 2, // SANE lists no device, or the named one cannot be opened
    DeviceBusy = 3,
    Cancelled = 4, // by the device, or the program was asked to stop
    CannotWrite = 5, // the output folder or tmp.bmp cannot be written
    SettingsRefused = 6, // the device lacks an option asked for or does not take its value
    ScanFailed = 7, // any other failure of the device (jam, no paper, I/O error, ...)
};

class ScanFailure : public std::runtime_error {
public:
    ScanFailure(Outcome outcome, const std::string& what)
        : std::runtime_error(what)
        , m_outcome(outcome)
    {
    }
    [[nodiscard]] Outcome outcome() const { return m_outcome; }

private:
    Outcome m_outcome;
};

struct ScannedPage {
    Raster raster;
    std::string device; // the SANE name of the device that scanned it
    int dpi = 0; // the resolution it was scanned at
};

// Opens the device, applies the configuration and scans one page. Throws ScanFailure.
[[nodiscard]] ScannedPage scanPage(const ScanConfig& config);

// Asks a scan under way to stop: the device is cancelled at the next block it sends.
// Safe from any thread and from a signal handler.
void cancelScan() noexcept;

} // namespace scanprogram
