// Stand-in for the scanner vendor's calibration fetcher (docs/not-done.md).
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/scanner/DeviceProbe.h"
#include "Pexandro/scanner/scanner.h"
#include "installation/Installation.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// No correction on any channel: each polynomial is the constant 0.
constexpr const char* kNeutralCalibration = "[[0.0], [0.0], [0.0]]";

// Writes the content to a sibling file and renames it over the target, so a reader of the target's
// name doesn't meet a half-written file; false means the target was not replaced.
bool writeAtomically(const fs::path& target, const std::string& content)
{
    // The same folder keeps the rename within one filesystem, which it needs to succeed.
    const fs::path temporary = target.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        // Also catches a failed open or write, since the stream's error state persists; the block
        // then closes the file before the rename.
        if (!out.flush())
            return false;
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace

int main()
{
    // Started in the analyzer folder "main"; the installation settings lie beside the station.
    quorvel::setInstallationDefaultFolder(quorvel::applicationDir().parent_path());
    try {
        const fs::path output = quorvel::installation().dataDir();
        Pexandro::scanner::ScannerSystem system;
        // Without the variable, the probe that ScannerSystem starts with stays in place.
        if (const char* root = std::getenv("PEXANDRO_USB_DEVICES"))
            system.probe = std::make_shared<Pexandro::scanner::SysfsUsbProbe>(root);
        const Pexandro::scanner::Scanner scanner(output.string(), system);
        const fs::path file = output / (scanner.serial() + "_calibration_file.txt");
        // An existing calibration is kept as it is and counts as success; serial SN0042 gives
        // SN0042_calibration_file.txt.
        if (fs::exists(file))
            return 0;
        if (!writeAtomically(file, kNeutralCalibration)) {
            std::cerr << "Get_Pexandro_Calib: cannot write " << file.string() << '\n';
            return 1;
        }
        return 0;
    } catch (const Pexandro::TException& e) {
        std::cerr << "Get_Pexandro_Calib: " << e.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "Get_Pexandro_Calib: " << e.what() << '\n';
    }
    // Both handlers end here, so an exception caught above gives exit status 1.
    return 1;
}
