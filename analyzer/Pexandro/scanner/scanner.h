#pragma once

#include "Pexandro/scanner/DeviceProbe.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace Pexandro {
class TEvent;
}

namespace Pexandro::scanner {

// What the scanner access needs of the workstation; empty members take the
// installation's own.
struct ScannerSystem {
    std::shared_ptr<const DeviceProbe> probe; // null: SysfsUsbProbe of the system
    // Asked only when no device of `probe` is the scanner; null: SaneDeviceProbe.
    std::shared_ptr<const DeviceProbe> sane;
    // The vendor scan program; empty: the installation setting ScanProgram. A
    // relative path is taken from the analyzer's folder.
    std::string scan_program;
};

// The scanner, for one analyzer run. Every event it raises is logged just before,
// at error level on the logger "scannerLogger", as " <code> | <name>"; a finished
// scan logs Success the same way at info level.
class Scanner {
public:
    // The device names that count as the scanner, compared as whole texts with case.
    // The installation setting ScannerName replaces it (a SANE device's vendor and
    // model, for instance); its default is this name.
    static constexpr std::array<std::string_view, 1> _scanners = { "Pexandro Scanner" };

    // Finds the scanner among the devices: the first whose name is the scanner's,
    // among the USB devices and then, when none is, among SANE's devices. Throws
    // TException(ScannerConnectionError) when there is none, when its serial (the
    // third part of its device ID) is empty, or when the devices cannot be listed.
    // `output_path` is the analyzer's output folder, kept as given.
    explicit Scanner(std::string output_path);
    Scanner(std::string output_path, ScannerSystem system);

    // The scanner's serial; it names the scanner's calibration file.
    [[nodiscard]] const std::string& serial() const { return m_serial; }
    // Always 0: the status a finished scan reports.
    [[nodiscard]] int error_code() const { return m_error_code; }

    // Hands the scan program its configuration: copies the encrypted
    // "bin\scanner.ini" of `base_path` into the program's folder `driver_path` as
    // "scanner.ini", decrypts the copy with `key`, replaces every
    // "C:/ProgramData/quorvel" in the INI text by the output folder and writes the
    // result there as "scanner_d.ini" with CR LF line ends. Throws TException:
    // ScannerFileNotFound (nothing at bin\scanner.ini), DriversNotFound (nothing at
    // driver_path), CopyFileError (the copy, or writing scanner_d.ini, failed; as a
    // TFolderException naming the folder when this user may not write into it),
    // DecryptError (the copy does not decrypt to a text, or decrypts to an empty
    // one after logging DecryptEmptyError; or the output folder holds a line break,
    // which would break the INI text).
    void check_drivers(std::string_view base_path, std::string_view driver_path, std::string_view key);

    // Removes a "tmp.bmp" left in the output folder by an earlier scan, then runs
    // the scan program without arguments and waits, without time limit, until it
    // ends; its exit status is not looked at. The program leaves the new
    // "tmp.bmp" in the output folder. Throws TException(ScanError) when the old
    // image cannot be removed or the program cannot be started or waited for.
    void scan();

private:
    void usb_scan();
    [[noreturn]] static void raiseEvent(const TEvent& event);
    // Raises `event` for a failed write into the folder `driver_path`.
    [[noreturn]] static void raiseWriteEvent(const TEvent& event, std::string_view driver_path);

    std::string m_output_path;
    std::shared_ptr<const DeviceProbe> m_probe;
    std::shared_ptr<const DeviceProbe> m_sane;
    std::string m_scanner_name;
    std::string m_scan_program;
    std::string m_name;
    std::string m_manufacturer;
    std::string m_serial;
    int m_error_code = 0;
    std::string m_exc_path;
    std::string m_config;
};

} // namespace Pexandro::scanner
