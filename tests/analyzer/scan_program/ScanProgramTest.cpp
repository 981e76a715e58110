// The scan program against SANE's `test` backend, with `scanimage` (SANE's own front end)
// as the reference for every picture and Debian's OpenCV reading both files.
#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// tmp.bmp against scanimage's picture: the bitmap header read field by field, the pixels
// compared after OpenCV read both files (a 16-bit reference is taken at its high byte).
constexpr const char* kOracle = R"(
import json, struct, sys
import cv2, numpy as np
bmp, ref = sys.argv[1], sys.argv[2]
data = open(bmp, "rb").read()
magic, size, _, offset = struct.unpack("<2sIII", data[:14])
hsize, w, h, planes, bpp, comp, isize, xppm, yppm = struct.unpack("<IiiHHIIii", data[14:46])
out = {"magic": magic.decode("latin-1"), "size_field": size, "file_size": len(data), "offset": offset,
       "header": hsize, "width": w, "height": h, "bpp": bpp, "compression": comp, "xppm": xppm, "yppm": yppm}
img = cv2.imread(bmp, cv2.IMREAD_UNCHANGED)
r = cv2.imread(ref, cv2.IMREAD_UNCHANGED)
if r.dtype == np.uint16:
    r = (r >> 8).astype(np.uint8)
if r.ndim == 2:
    r = cv2.cvtColor(r, cv2.COLOR_GRAY2BGR)
out["ref_width"], out["ref_height"] = int(r.shape[1]), int(r.shape[0])
out["same_pixels"] = bool(img is not None and img.shape == r.shape and (img == r).all())
out["distinct_colours"] = int(len(np.unique(img.reshape(-1, 3), axis=0))) if img is not None else 0
if len(sys.argv) > 3:  # the Grid picture: squares of 10 mm, white first
    step = float(sys.argv[3]) / 25.4 * 10
    cells = []
    for row in range(2):
        for col in range(2):
            y, x = int((row + 0.5) * step), int((col + 0.5) * step)
            cells.append(int(img[y, x].mean()))
    out["grid_cells"] = cells
print(json.dumps(out))
)";

class ScanProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_sane);
        fs::create_directories(m_program);
        fs::create_directories(m_out);
        testsupport::writeFile(m_sane / "dll.conf", "test\n");
        fs::copy_file(SCAN_PROGRAM, program());
    }

    [[nodiscard]] fs::path program() const { return m_program / "Pexandro_calib_scan"; }
    [[nodiscard]] fs::path image() const { return m_out / "tmp.bmp"; }
    [[nodiscard]] fs::path logFile() const { return m_out / "scan.log"; }

    // scanner_d.ini with the given [Scan] keys (the output folder and log file added) and
    // device options.
    void configure(const std::string& scanKeys, const std::string& deviceOptions = {})
    {
        std::string text = "[Scan]\r\n" + scanKeys + "OutputFolder = " + m_out.string()
            + "\r\nLogFile = " + logFile().string() + "\r\n";
        if (!deviceOptions.empty())
            text += "[Device options]\r\n" + deviceOptions;
        testsupport::writeFile(m_program / "scanner_d.ini", text);
    }

    // A front end of SANE's (this program or scanimage) run with a time limit. SANE's test
    // device now and then never ends a page: it cancels its reader thread while that thread
    // frees its buffer, the heap's lock stays taken, and the front end waits in its join for
    // good. Seen in scanimage and in this program alike, on three-pass scans of a loaded
    // machine, about one in five hundred. A run that its time limit ends is made once more and
    // says so; a second one that does not end is a failure like any other exit.
    static testsupport::CommandResult runSaneFrontEnd(const std::vector<std::string>& command)
    {
        std::vector<std::string> argv { "timeout", "-k", "5", "60" };
        argv.insert(argv.end(), command.begin(), command.end());
        testsupport::CommandResult r = testsupport::run(argv);
        if (r.exitCode == kTimedOut || r.exitCode == kKilledAfterTimeOut) {
            std::cout << "SANE's test device did not end the page within 60 s (exit " << r.exitCode
                      << "); scanning once more\n";
            r = testsupport::run(argv);
        }
        return r;
    }
    static constexpr int kTimedOut = 124; // timeout(1): the command ended on its signal
    static constexpr int kKilledAfterTimeOut = 128 + SIGKILL;

    testsupport::CommandResult scan(const fs::path& saneDir = {})
    {
        return runSaneFrontEnd({ "/usr/bin/env", "SANE_CONFIG_DIR=" + (saneDir.empty() ? m_sane : saneDir).string(),
            m_noLeakCheck, program().string() });
    }

    // scanimage's picture for the same device and options.
    fs::path reference(const std::vector<std::string>& options)
    {
        std::vector<std::string> argv { "/usr/bin/env", "SANE_CONFIG_DIR=" + m_sane.string(), "scanimage", "-d",
            "test:0", "--format=pnm", "-o", (m_tmp / "reference.pnm").string() };
        argv.insert(argv.end(), options.begin(), options.end());
        const auto r = runSaneFrontEnd(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return m_tmp / "reference.pnm";
    }

    nlohmann::json compare(const fs::path& ref, const std::string& gridDpi = {})
    {
        std::vector<std::string> args { image().string(), ref.string() };
        if (!gridDpi.empty())
            args.push_back(gridDpi);
        const auto r = testsupport::runPython(kOracle, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }

    [[nodiscard]] std::vector<std::string> outputEntries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_out))
            if (e.path() != logFile())
                names.push_back(e.path().filename().string());
        return names;
    }

    static int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

    testsupport::TempDir m_tmp;
    // The sanitizer build checks no leaks at the program's exit here: SANE's test device
    // frees the buffers of its reader thread only as that thread ends, which races the
    // program's exit (a cancelled or broken-off page leaves 64 KiB, and the exit-time leak
    // check can deadlock with the ending thread). SANE has unloaded the device by then, so
    // no suppression could name it. Address and undefined-behaviour checks stay on.
    const std::string m_noLeakCheck = testsupport::withoutLeakCheckAtExit();
    fs::path m_sane = m_tmp / "sane";
    fs::path m_program = m_tmp / "scanner_driver";
    fs::path m_out = m_tmp / "out";
};

} // namespace

TEST_F(ScanProgram, ScansAsScanimageDoesAtTheRequestedResolution)
{
    struct Case {
        const char* what;
        std::string keys;
        std::string options; // [Device options]
        std::vector<std::string> scanimage;
        int dpi;
        double widthMm, heightMm;
    };
    const std::vector<Case> cases = {
        { "colour pattern",
            "Device = test:0\r\nResolution = 50\r\nMode = Color\r\nLeft = 0\r\nTop = 0\r\n"
            "Width = 40\r\nHeight = 30\r\n",
            "test-picture = Color pattern\r\n",
            { "--mode", "Color", "--resolution", "50", "-l", "0", "-t", "0", "-x", "40", "-y", "30", "--test-picture",
                "Color pattern" },
            50, 40, 30 },
        { "grey, an area away from the corner",
            "Device = test:0\r\nResolution = 75\r\nMode = Gray\r\nLeft = 10\r\n"
            "Top = 5\r\nWidth = 30\r\nHeight = 20\r\n",
            "test-picture = Color pattern\r\n",
            { "--mode", "Gray", "--resolution", "75", "-l", "10", "-t", "5", "-x", "30", "-y", "20", "--test-picture",
                "Color pattern" },
            75, 30, 20 },
        { "16-bit colour", "Device = auto\r\nResolution = 60\r\nMode = Color\r\nWidth = 25\r\nHeight = 25\r\n",
            "depth = 16\r\ntest-picture = Color pattern\r\n",
            { "--mode", "Color", "--depth", "16", "--resolution", "60", "-x", "25", "-y", "25", "--test-picture",
                "Color pattern" },
            60, 25, 25 },
        { "colour in three passes", "Resolution = 60\r\nMode = Color\r\nWidth = 25\r\nHeight = 25\r\n",
            "three-pass = yes\r\nthree-pass-order = GBR\r\ntest-picture = Color pattern\r\n",
            { "--mode", "Color", "--three-pass=yes", "--three-pass-order", "GBR", "--resolution", "60", "-x", "25",
                "-y", "25", "--test-picture", "Color pattern" },
            60, 25, 25 },
        { "line art", "Resolution = 100\r\nMode = Gray\r\nWidth = 30\r\nHeight = 30\r\n",
            "depth = 1\r\ntest-picture = Grid\r\n",
            { "--mode", "Gray", "--depth", "1", "--resolution", "100", "-x", "30", "-y", "30", "--test-picture",
                "Grid" },
            100, 30, 30 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(image());
        configure(c.keys, c.options);
        const auto r = scan();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json got = compare(reference(c.scanimage),
            c.options.find("Grid") != std::string::npos ? std::to_string(c.dpi) : std::string());
        EXPECT_EQ(got["magic"], "BM");
        EXPECT_EQ(got["bpp"], 24);
        EXPECT_EQ(got["compression"], 0);
        EXPECT_EQ(got["header"], 40);
        EXPECT_EQ(got["size_field"], got["file_size"]);
        // The requested resolution, in the pixels per metre the format counts.
        EXPECT_EQ(got["xppm"], std::lround(c.dpi / 0.0254));
        EXPECT_EQ(got["yppm"], std::lround(c.dpi / 0.0254));
        EXPECT_EQ(got["width"], got["ref_width"]);
        EXPECT_EQ(got["height"], got["ref_height"]);
        EXPECT_NEAR(got["width"].get<double>(), c.widthMm * c.dpi / 25.4, 1.0);
        EXPECT_NEAR(got["height"].get<double>(), c.heightMm * c.dpi / 25.4, 1.0);
        EXPECT_TRUE(got["same_pixels"].get<bool>());
        EXPECT_GT(got["distinct_colours"].get<int>(), 1);
        if (got.contains("grid_cells")) { // white and black squares in turn
            EXPECT_EQ(got["grid_cells"], nlohmann::json::parse("[255, 0, 0, 255]"));
        }
        EXPECT_EQ(outputEntries(), std::vector<std::string> { "tmp.bmp" });
        // One line, here and in the log file.
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("scanned test:0 at " + std::to_string(c.dpi) + " dpi: "), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::readFile(logFile()).substr(24), r.err.substr(24));
        fs::remove(logFile());
    }
}

TEST_F(ScanProgram, EachFailureHasItsExitCodeAndOneLogLine)
{
    testsupport::TempDir emptySane;
    testsupport::writeFile(emptySane / "dll.conf", "");
    testsupport::TempDir pnmSane;
    testsupport::writeFile(pnmSane / "dll.conf", "pnm\n");
    const fs::path page = m_tmp / "page.ppm";
    testsupport::writeFile(page, "P6\n30 40\n255\n" + std::string(30 * 40 * 3, '\x80'));
    struct Case {
        const char* what;
        std::string keys;
        std::string options;
        int exitCode;
        std::string logged;
        fs::path sane = {};
        bool noConfig = false;
    };
    const std::vector<Case> cases = {
        { "no configuration", "", "", 1, "cannot read ", {}, true },
        { "an unknown key", "Resoluton = 300\r\n", "", 1, "line 2: unknown key Resoluton" },
        { "a resolution that is no number", "Resolution = high\r\n", "", 1, "line 2: Resolution must be" },
        { "no device at all", "", "", 2, "no scanner: SANE lists no device", emptySane.path() },
        { "no such device", "Device = test:7\r\n", "", 2, "no scanner test:7: " },
        { "busy", "Device = test:0\r\n", "read-return-value = SANE_STATUS_DEVICE_BUSY\r\n", 3,
            "scanner test:0 is busy" },
        { "cancelled by the device", "Device = test:0\r\n", "read-return-value = SANE_STATUS_CANCELLED\r\n", 4,
            "the scan on test:0 was cancelled" },
        { "a resolution the device does not have", "Resolution = 5000\r\n", "", 6,
            "scanner test:0 refuses Resolution = 5000: it takes 1200 instead" },
        { "a mode the device does not have", "Mode = Fancy\r\n", "", 6,
            "scanner test:0 refuses Mode = Fancy: not one of its values" },
        { "an option the device does not have", "", "brightness = 5\r\n", 6,
            "scanner test:0 refuses brightness = 5: it has no option brightness" },
        { "an area beyond the device", "Width = 500\r\n", "", 6, "scanner test:0 refuses Width = 500: it takes" },
        { "a jammed feeder", "", "read-return-value = SANE_STATUS_JAMMED\r\n", 7,
            "the scan on test:0 failed (reading): Document feeder jammed" },
        // SANE's file device told to end the page at once: a part of a page is no scan.
        { "a page cut short", "Device = pnm:0\r\n", "filename = " + page.string() + "\r\nstatus-eof = yes\r\n", 7,
            "the scan on pnm:0 ended after 0 of 40 lines", pnmSane.path() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure(c.keys, c.options);
        if (c.noConfig)
            fs::remove(m_program / "scanner_d.ini");
        const auto r = scan(c.sane);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
        // No image, and no temporary file left behind.
        EXPECT_EQ(outputEntries(), std::vector<std::string> {});
        if (c.exitCode != 1) { // only a usable configuration names the log file
            EXPECT_EQ(testsupport::readFile(logFile()).substr(24), r.err.substr(24));
        }
        fs::remove(logFile());
    }

    // An output folder that cannot take the image is found before the scanner moves.
    testsupport::writeFile(
        m_program / "scanner_d.ini", "[Scan]\nOutputFolder = " + (m_tmp / "missing").string() + "\n");
    const auto r = scan();
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("cannot write " + (m_tmp / "missing" / "tmp.bmp").string() + ": No such file or directory"),
        std::string::npos)
        << r.err;
    // Arguments are refused: the program takes everything from its configuration.
    EXPECT_EQ(testsupport::run({ program().string(), "--help" }).exitCode, 1);
}

TEST_F(ScanProgram, AStopRequestCancelsTheScanAndLeavesNothing)
{
    // A slow scan: the device waits 0.2 s before each of its 64 KiB blocks (about six).
    configure("Device = test:0\r\nResolution = 100\r\nMode = Color\r\n",
        "read-delay = yes\r\nread-delay-duration = 200000\r\n");
    const std::string sane = "SANE_CONFIG_DIR=" + m_sane.string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(
            "/usr/bin/env", "env", sane.c_str(), m_noLeakCheck.c_str(), program().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until the scan writes its temporary image name, and a little more.
    for (int i = 0; i < 200 && outputEntries().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGTERM);
    // A cancel that hangs in the device fails here instead of holding the whole test run.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the program did not end within 60 s of its stop request";
    }
    ASSERT_EQ(ended, pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(outputEntries(), std::vector<std::string> {});
    EXPECT_NE(testsupport::readFile(logFile()).find("the scan on test:0 was cancelled"), std::string::npos);
}

TEST_F(ScanProgram, RemovesOnlyItsOwnTemporaryImagesOfEarlierRuns)
{
    const std::vector<std::string> ours { ".tmp.bmp.0a1b2c.tmp", ".tmp.bmp.ffffff.tmp" };
    const std::vector<std::string> others { ".tmp.bmp.0A1B2C.tmp", ".tmp.bmp.0a1b2.tmp", "tmp.bmp.0a1b2c.tmp",
        ".tmp.bmp.0a1b2c.tmp.bak", "notes.txt" };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& name : ours)
        testsupport::writeFile(m_out / name, "left by a killed run");
    for (const auto& name : others)
        testsupport::writeFile(m_out / name, "not the program's");
    for (const auto& name : ours)
        fs::last_write_time(m_out / name, old);
    for (const auto& name : others)
        fs::last_write_time(m_out / name, old);
    configure("Resolution = 30\r\nWidth = 10\r\nHeight = 10\r\n");
    ASSERT_EQ(scan().exitCode, 0);
    std::vector<std::string> left = outputEntries();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = others;
    expected.push_back("tmp.bmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}
