#include "Pexandro/scanner/scanner.h"

#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/Folders.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "Pexandro/miscellaneous/WinPath.h"
#include "installation/Installation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

namespace Pexandro::scanner {

namespace fs = std::filesystem;

namespace {

// The folder name that the stored scan-program configuration uses for the output folder.
constexpr std::string_view kPlaceholder = "C:/ProgramData/quorvel";

void logEvent(int level, const TException& event)
{
    misc::getLogger("scannerLogger").log(level, " " + std::to_string(event.code()) + " | " + event.type());
}

bool pathExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// Writes `target` through a temporary file beside it, so the scan program never
// reads half a file and a failed write leaves the earlier file as it was.
void replaceFile(const fs::path& target, const std::function<void(const fs::path&)>& write)
{
    std::string tag;
    for (const char c : crypt::randomBytes(6))
        tag += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
    fs::path temporary = target;
    temporary.replace_filename("." + target.filename().string() + "." + tag + ".tmp");
    try {
        write(temporary);
        fs::rename(temporary, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

void writeBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
}

std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    std::string bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    if (in.bad())
        throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    return bytes;
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from);
    return out;
}

std::string withCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Starts `program` without arguments and without a shell and waits for its end;
// false when it cannot be started or waited for.
bool runAndWait(const std::string& program)
{
    std::string argv0 = program;
    char* argv[] = { argv0.data(), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

std::shared_ptr<const DeviceProbe> systemProbe()
{
    return std::make_shared<SysfsUsbProbe>();
}

std::shared_ptr<const DeviceProbe> saneProbe()
{
    return std::make_shared<SaneDeviceProbe>();
}

} // namespace

Scanner::Scanner(std::string output_path)
    : Scanner(std::move(output_path), ScannerSystem {})
{
}

Scanner::Scanner(std::string output_path, ScannerSystem system)
    : m_output_path(std::move(output_path))
    , m_probe(system.probe ? std::move(system.probe) : systemProbe())
    , m_sane(system.sane ? std::move(system.sane) : saneProbe())
    , m_scanner_name(quorvel::installation().scannerName())
    , m_scan_program(system.scan_program.empty() ? quorvel::installation().scanProgram() : system.scan_program)
{
    usb_scan();
    if (m_serial.empty())
        raiseEvent(TEvent::ScannerConnectionError);
}

void Scanner::raiseEvent(const TEvent& event)
{
    const TException exception(event);
    logEvent(misc::LogLevel::Error, exception);
    throw exception;
}

void Scanner::raiseWriteEvent(const TEvent& event, std::string_view driver_path)
{
    // A folder that may not be written is a fault of the installation that the site can
    // mend, unlike a full disk or a damaged file: the event then names the folder.
    const fs::path folder = misc::toFsPath(driver_path);
    if (const std::optional<std::string> reason = misc::unwritable_reason(folder)) {
        const TFolderException exception(event, misc::resolved_path(folder), "[Paths] SCANNER_DRIVER", *reason);
        logEvent(misc::LogLevel::Error, exception);
        throw exception;
    }
    raiseEvent(event);
}

void Scanner::usb_scan()
{
    for (const auto& probe : { m_probe, m_sane }) {
        std::vector<PnPDevice> devices;
        try {
            devices = probe->devices();
        } catch (const DeviceProbeError&) {
            // Nothing could be looked at there: the next list may still hold the scanner.
            continue;
        }
        for (const PnPDevice& device : devices) {
            if (!device.name || *device.name != m_scanner_name)
                continue;
            m_name = *device.name;
            m_manufacturer = device.manufacturer;
            // The third backslash-separated part, not the last; an ID of fewer parts
            // carries no serial.
            std::size_t start = 0;
            for (int part = 0; part < 2 && start != std::string::npos; ++part) {
                const std::size_t slash = device.deviceID.find('\\', start);
                start = slash == std::string::npos ? slash : slash + 1;
            }
            if (start != std::string::npos)
                m_serial = device.deviceID.substr(start, device.deviceID.find('\\', start) - start);
            return;
        }
    }
}

void Scanner::check_drivers(std::string_view base_path, std::string_view driver_path, std::string_view key)
{
    m_exc_path = std::string(base_path);

    const fs::path base_ini_path = misc::toFsPath(misc::join_paths(base_path, "bin\\scanner.ini"));
    if (!pathExists(base_ini_path))
        raiseEvent(TEvent::ScannerFileNotFound);

    const fs::path driver_ini_path = misc::toFsPath(misc::join_paths(driver_path, "scanner.ini"));
    const fs::path driver_ini_tmp_path = misc::toFsPath(misc::join_paths(driver_path, "scanner_d.ini"));
    // An empty folder text names no folder (not the analyzer's own).
    if (driver_path.empty() || !pathExists(misc::toFsPath(driver_path)))
        raiseEvent(TEvent::DriversNotFound);

    try {
        // The bytes alone: a copy of the installation's file would also take its mode,
        // read-only for the group, and the next user of the data folder could not replace it.
        const std::string bytes = readBytes(base_ini_path);
        replaceFile(driver_ini_path, [&](const fs::path& temporary) { writeBytes(temporary, bytes); });
    } catch (const std::exception&) {
        raiseWriteEvent(TEvent::CopyFileError, driver_path);
    }

    std::string text;
    try {
        crypt::Crypt crypt { std::string(key) };
        crypt.loadCrypted(driver_ini_path, key);
        const crypt::Decrypted& decrypted = crypt.getDecrypted();
        if (decrypted.absent())
            raiseEvent(TEvent::DecryptEmptyError);
        if (decrypted.kind != crypt::Decrypted::Kind::Json || !decrypted.json.is_string())
            throw crypt::CryptError("scanner.ini does not hold a text");
        text = decrypted.json.get<std::string>();
    } catch (const std::exception&) {
        raiseEvent(TEvent::DecryptError);
    }

    // The output folder goes into the INI text as a value; a line break in it
    // would end that line and start one of its own.
    if (m_output_path.find_first_of("\r\n") != std::string::npos)
        raiseEvent(TEvent::DecryptError);
    m_config = replaceAll(std::move(text), kPlaceholder, m_output_path);

    try {
        const std::string bytes = withCrLf(m_config);
        replaceFile(driver_ini_tmp_path, [&](const fs::path& temporary) { writeBytes(temporary, bytes); });
    } catch (const std::exception&) {
        raiseWriteEvent(TEvent::CopyFileError, driver_path);
    }
}

void Scanner::scan()
{
    // An image left by an earlier scan must not pass for this one when the scan
    // program leaves none.
    const fs::path stale = misc::toFsPath(misc::join_paths(m_output_path, "tmp.bmp"));
    std::error_code error;
    const fs::file_status status = fs::symlink_status(stale, error);
    if (!error && fs::exists(status) && !fs::is_directory(status)) {
        if (!fs::remove(stale, error) && error)
            raiseEvent(TEvent::ScanError);
    }

    if (!runAndWait(misc::toFsPath(m_scan_program).string()))
        raiseEvent(TEvent::ScanError);
    logEvent(misc::LogLevel::Info, TException(TEvent::Success));
}

} // namespace Pexandro::scanner
