// Pexandro_calib_scan: scans one page with SANE for the analyzer. It takes no arguments;
// it reads "scanner_d.ini" from its own folder (ScanConfig.h), leaves the page as the
// 24-bit bitmap "tmp.bmp" in the configured output folder and ends with one of the
// codes of SaneScan.h, writing one log line either way.
#include "Bitmap.h"
#include "SaneScan.h"
#include "ScanConfig.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using scanprogram::Outcome;

namespace {

constexpr const char* kConfigName = "scanner_d.ini";
constexpr const char* kImageName = "tmp.bmp";
// Temporary names: ".tmp.bmp.<6 hexadecimal digits>.tmp".
constexpr const char* kTemporaryPrefix = ".tmp.bmp.";
constexpr const char* kTemporarySuffix = ".tmp";

std::string g_logFile;

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", text, static_cast<int>(ms));
    return out;
}

// One line to standard error and, when the configuration names one, to the log file.
void logLine(const std::string& text)
{
    const std::string line = timestamp() + " " + text + "\n";
    std::fputs(line.c_str(), stderr);
    if (!g_logFile.empty()) {
        std::ofstream out(g_logFile, std::ios::app | std::ios::binary);
        out << line;
    }
}

int finish(Outcome outcome, const std::string& text)
{
    logLine(text);
    return static_cast<int>(outcome);
}

fs::path programFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path("/") : exe.parent_path();
}

// Paths of the configuration are taken from the program's folder, never the working one.
fs::path resolved(const fs::path& folder, const std::string& path)
{
    const fs::path p(path);
    return p.is_absolute() ? p : folder / p;
}

bool isTemporaryName(const std::string& name)
{
    const std::size_t prefix = std::strlen(kTemporaryPrefix);
    const std::size_t suffix = std::strlen(kTemporarySuffix);
    if (name.size() != prefix + 6 + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0
        || name.compare(prefix + 6, suffix, kTemporarySuffix) != 0)
        return false;
    for (std::size_t i = prefix; i < prefix + 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Temporary images that a killed earlier run left, and only those older than this run.
void removeLeftovers(const fs::path& folder, fs::file_time_type startedAt)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code e;
        if (isTemporaryName(name) && it->is_regular_file(e) && fs::last_write_time(it->path(), e) < startedAt)
            fs::remove(it->path(), e);
    }
}

// A new temporary file in `folder`, open for writing; -1 (errno set) when none can be made.
int createTemporary(const fs::path& folder, fs::path& name)
{
    static const char* digits = "0123456789abcdef";
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[3] = {};
        std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(random), sizeof random);
        std::string tag;
        for (const unsigned char b : random) {
            tag += digits[b >> 4];
            tag += digits[b & 15];
        }
        name = folder / (kTemporaryPrefix + tag + kTemporarySuffix);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Stop requests are taken by a thread of their own: with the signals blocked everywhere
// else, a backend that resets their handlers for its reader (SANE's test backend does) does
// not turn a stop into a kill.
void watchStopSignals()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const int s : { SIGTERM, SIGINT, SIGHUP })
        sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops] {
        int received = 0;
        if (sigwait(&stops, &received) == 0)
            scanprogram::cancelScan();
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    (void)argv;
    const fs::file_time_type startedAt = fs::file_time_type::clock::now();
    if (argc > 1)
        return finish(Outcome::BadConfiguration,
            "Pexandro_calib_scan takes no arguments: it reads scanner_d.ini from its own folder");

    const fs::path folder = programFolder();
    const fs::path configFile = folder / kConfigName;
    scanprogram::ScanConfig config;
    {
        std::ifstream in(configFile, std::ios::binary);
        if (!in)
            return finish(Outcome::BadConfiguration,
                "cannot read " + configFile.string() + ": " + std::strerror(errno ? errno : ENOENT));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            config = scanprogram::parseScanConfig(text);
        } catch (const scanprogram::ConfigError& e) {
            return finish(Outcome::BadConfiguration, configFile.string() + " " + e.what());
        }
    }
    if (!config.logFile.empty())
        g_logFile = resolved(folder, config.logFile).string();
    const fs::path output = resolved(folder, config.outputFolder);
    const fs::path image = output / kImageName;

    removeLeftovers(output, startedAt);
    // The output folder is checked before the scanner moves.
    fs::path temporary;
    const int fd = createTemporary(output, temporary);
    if (fd < 0)
        return finish(Outcome::CannotWrite, "cannot write " + image.string() + ": " + std::strerror(errno));

    watchStopSignals();
    // A device whose reader ends while the scan is cancelled must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    const auto discard = [&] {
        ::close(fd);
        std::error_code ignored;
        fs::remove(temporary, ignored);
    };
    scanprogram::ScannedPage page;
    std::string bytes;
    try {
        page = scanprogram::scanPage(config);
        bytes = scanprogram::bitmapFile(page.raster, page.dpi);
    } catch (const scanprogram::ScanFailure& e) {
        discard();
        return finish(e.outcome(), e.what());
    } catch (const std::length_error& e) {
        discard();
        return finish(Outcome::ScanFailed, std::string("the scan cannot be kept: ") + e.what());
    } catch (const std::bad_alloc&) {
        discard();
        return finish(Outcome::ScanFailed, "the scan does not fit in memory");
    }

    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        discard();
        return finish(Outcome::CannotWrite, "cannot write " + image.string() + ": " + std::strerror(error));
    }
    ::close(fd);
    std::error_code renamed;
    fs::rename(temporary, image, renamed);
    if (renamed) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return finish(Outcome::CannotWrite, "cannot write " + image.string() + ": " + renamed.message());
    }
    return finish(Outcome::Scanned,
        "scanned " + page.device + " at " + std::to_string(page.dpi) + " dpi: " + std::to_string(page.raster.width)
            + " x " + std::to_string(page.raster.height) + " pixels into " + image.string());
}
