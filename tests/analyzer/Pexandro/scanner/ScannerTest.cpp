/*
 * Tests the scanner from the device search to the finished scan, without a real scanner.
 * Constructing a Scanner searches the given device lists for the configured name and keeps the
 * serial; check_drivers then copies the encrypted configuration into the program's folder and
 * writes its plain form beside it; scan runs the program, which leaves tmp.bmp in the output
 * folder. Device lists, the program path and the installation settings are replaced by the tests,
 * and the scanner's log is captured in a temporary file. Failures are compared by event code and,
 * in most tests, by the exact log lines.
 */
#include "Pexandro/scanner/scanner.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/Images.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "installation/Installation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include <sys/stat.h>

using namespace Pexandro;
using namespace Pexandro::scanner;
using Pexandro::pyjson::Json;
namespace fs = std::filesystem;

namespace {

// Both keys have 16 characters, which the Python helper encodes to 16 bytes, a key length that AES
// accepts.
const std::string kKey = "Qz4Lm8Rt2Vx6Nb0K";
const std::string kOtherKey = "Aa1Bb2Cc3Dd4Ee5F";

// Gives a fixed device list, or throws as a probe does whose list cannot be read.
class FakeProbe final : public DeviceProbe {
public:
    explicit FakeProbe(std::vector<PnPDevice> devices, bool fails = false)
        : m_devices(std::move(devices))
        , m_fails(fails)
    {
    }
    std::vector<PnPDevice> devices() const override
    {
        if (m_fails)
            throw DeviceProbeError("the device list is not readable");
        return m_devices;
    }

private:
    std::vector<PnPDevice> m_devices;
    bool m_fails;
};

// The arguments come in another order than the fields: the ID is second here but last in
// PnPDevice, so that the manufacturer can have a default.
PnPDevice device(std::optional<std::string> name, std::string id, std::string manufacturer = "Halvestra")
{
    return { std::move(name), std::move(manufacturer), std::move(id) };
}

// No SANE device: the search stays with the devices a test gives.
std::shared_ptr<const DeviceProbe> noSaneDevices()
{
    return std::make_shared<FakeProbe>(std::vector<PnPDevice> {});
}

// The default program path does not exist, so a test that is about the search alone cannot start
// anything by accident.
ScannerSystem withDevices(std::vector<PnPDevice> devices, std::string program = "/nonexistent/scan")
{
    return { .probe = std::make_shared<FakeProbe>(std::move(devices)),
        .sane = noSaneDevices(),
        .scan_program = std::move(program) };
}

ScannerSystem oneScanner(std::string program = "/nonexistent/scan")
{
    return withDevices({ device("Pexandro Scanner", "USB\\VID_1A2B&PID_0C0D\\SN01") }, std::move(program));
}

// The scanner's log, written as "LEVEL:message" lines into a temporary file.
class ScannerLog {
public:
    ScannerLog()
    {
        // The file name is left empty in the text and filled in below, because the temporary
        // folder is known only at run time.
        Json config = Json::parse(R"({"version": 1,
            "formatters": {"plain": {"format": "%(levelname)s:%(message)s"}},
            "handlers": {"file": {"class": "logging.FileHandler", "formatter": "plain", "filename": ""}},
            "loggers": {"scannerLogger": {"level": "DEBUG", "handlers": ["file"]}}})");
        config["handlers"]["file"]["filename"] = (m_dir / "scanner.log").string();
        misc::dictConfig(config);
    }
    // The body runs before m_dir is destroyed, so logging is shut down while the log's folder
    // still exists.
    ~ScannerLog() { misc::shutdownLogging(); }

    std::string text()
    {
        // Shutting logging down closes the file before it is read. Call text() after the action
        // under test, since it ends the capture.
        misc::shutdownLogging();
        // A log file that was never created counts as an empty log.
        return fs::exists(m_dir / "scanner.log") ? testsupport::readFile(m_dir / "scanner.log") : std::string();
    }

private:
    testsupport::TempDir m_dir;
};

// Returns the code of the event that the action throws, or 0 when it throws none. Exceptions of
// other types pass through and fail the test.
int eventOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const TException& e) {
        return e.code();
    }
    return 0;
}

// The analyzer's encrypted-file form, made by an outside implementation: the JSON
// string of `text` ("text"), or `text` itself as the plaintext ("raw").
void encryptWithPython(
    const fs::path& out, const std::string& text, const std::string& form = "text", const std::string& key = kKey)
{
    // The file is the Base64 of a random 16-byte IV followed by the AES-CFB ciphertext with 8-bit
    // segments. In the "text" form json.dumps wraps the text in quotes and escapes it; "raw" lets
    // a test store a JSON value that is not a text. The plaintext must be ASCII after that step,
    // or the script fails.
    const auto result = testsupport::runPython(R"(
import base64, json, os, sys
from Cryptodome.Cipher import AES
key, form, out = sys.argv[1:4]
text = sys.stdin.read()
plain = json.dumps(text) if form == "text" else text
iv = os.urandom(16)
cipher = AES.new(key.encode(), AES.MODE_CFB, iv=iv, segment_size=8)
with open(out, "w") as f:
    f.write(base64.b64encode(iv + cipher.encrypt(plain.encode("ascii"))).decode())
)",
        { key, form, out.string() }, text);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

} // namespace

TEST(ScannerSearch, TakesTheFirstDeviceNamedExactlyAsTheScanner)
{
    // An event of 0 means that the scanner is found. For the failing cases the expected serial is
    // empty, because the constructor throws before the local variable is set.
    struct Case {
        const char* what;
        std::vector<PnPDevice> devices;
        int event;
        std::string serial;
    };
    // The serial is the third part of the ID between backslashes, so "a\b\third\fourth" gives
    // "third". The name must match to the last character, and the first match decides: an empty
    // serial there is an error even if a later device has a good one.
    const std::vector<Case> cases = {
        { "the scanner", { device("Pexandro Scanner", "USB\\VID_1A2B&PID_0C0D\\SN01") }, 0, "SN01" },
        { "nameless devices are passed over",
            { device(std::nullopt, "USB\\VID_0000&PID_0000\\X"), device("Pexandro Scanner", "USB\\V&P\\SN02") }, 0,
            "SN02" },
        { "the first of two",
            { device("Pexandro Scanner", "USB\\V&P\\FIRST"), device("Pexandro Scanner", "USB\\V&P\\SECOND") }, 0,
            "FIRST" },
        { "the third part, not the last", { device("Pexandro Scanner", "a\\b\\third\\fourth") }, 0, "third" },
        { "a trailing blank", { device("Pexandro Scanner ", "USB\\V&P\\SN01") }, 21, "" },
        { "other letter case", { device("pexandro scanner", "USB\\V&P\\SN01"), device("PEXANDRO SCANNER", "a\\b\\c") },
            21, "" },
        { "an empty serial", { device("Pexandro Scanner", "USB\\VID_1A2B&PID_0C0D\\") }, 21, "" },
        { "an empty serial is not passed over for a later device",
            { device("Pexandro Scanner", "USB\\V&P\\"), device("Pexandro Scanner", "USB\\V&P\\SN03") }, 21, "" },
        { "an ID of two parts", { device("Pexandro Scanner", "USB\\VID_1A2B&PID_0C0D") }, 21, "" },
        { "no devices", {}, 21, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each case keeps the messages of one case out of the next.
        ScannerLog log;
        std::string serial;
        const int event = eventOf([&] {
            const Scanner scanner("/data/out", withDevices(c.devices));
            serial = scanner.serial();
            EXPECT_EQ(scanner.error_code(), 0);
        });
        EXPECT_EQ(event, c.event);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(log.text(), c.event ? "ERROR: 21 | ScannerConnectionError\n" : "");
    }
}

// The probe's DeviceProbeError does not reach the caller; it becomes the same event and log line
// as an empty list.
TEST(ScannerSearch, AnUnreadableDeviceListCountsAsNoScanner)
{
    ScannerLog log;
    const int event = eventOf([] {
        Scanner("/data/out",
            { .probe = std::make_shared<FakeProbe>(std::vector<PnPDevice> {}, true),
                .sane = noSaneDevices(),
                .scan_program = {} });
    });
    EXPECT_EQ(event, 21);
    EXPECT_EQ(log.text(), "ERROR: 21 | ScannerConnectionError\n");
}

TEST(SysfsUsbProbe, ListsUsbDevicesWithWindowsStyleIds)
{
    testsupport::TempDir sys;
    // Builds one entry of a sysfs device tree: a folder with one small file per attribute. The
    // values end in a newline, which must not show up in the results.
    const auto makeDevice
        = [&](const std::string& entry, const std::vector<std::pair<std::string, std::string>>& attrs) {
              fs::create_directories(sys / entry);
              for (const auto& [name, value] : attrs)
                  testsupport::writeFile(sys / entry / name, value);
          };
    makeDevice("usb1",
        { { "idVendor", "1d6b\n" }, { "idProduct", "0002\n" }, { "product", "xHCI Host Controller\n" },
            { "manufacturer", "Linux xhci-hcd\n" }, { "serial", "0000:00:14.0\n" } });
    makeDevice("1-2", { { "idVendor", "04b8\n" }, { "idProduct", "01a2\n" } });
    // An interface entry of the device 1-1. It has a product name but no vendor or product ID, and
    // it must not be listed as a device.
    makeDevice("1-1:1.0", { { "bInterfaceClass", "ff\n" }, { "product", "Pexandro Scanner\n" } });
    makeDevice("1-1",
        { { "idVendor", "0a1b\n" }, { "idProduct", "c2d3\n" }, { "product", "Pexandro Scanner\n" },
            { "manufacturer", "Halvestra\n" }, { "serial", "PX00417\n" } });

    const SysfsUsbProbe probe(sys.path());
    const auto devices = probe.devices();
    // Four entries give three devices. They come sorted by entry name, 1-1, 1-2, usb1, although
    // they were created in another order.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, std::optional<std::string>("Pexandro Scanner"));
    EXPECT_EQ(devices[0].manufacturer, "Halvestra");
    // The hexadecimal IDs are put in upper case: 0a1b and c2d3 become 0A1B and C2D3.
    EXPECT_EQ(devices[0].deviceID, "USB\\VID_0A1B&PID_C2D3\\PX00417");
    EXPECT_EQ(devices[1].name, std::nullopt);
    // Without a serial file the ID still ends in its backslash, which leaves the third part empty.
    EXPECT_EQ(devices[1].deviceID, "USB\\VID_04B8&PID_01A2\\");
    EXPECT_EQ(devices[2].deviceID, "USB\\VID_1D6B&PID_0002\\0000:00:14.0");

    // The same tree is now read through a Scanner, which shows that the probe's ID has the form
    // from which the serial is taken.
    const Scanner scanner("/data/out",
        { .probe = std::make_shared<SysfsUsbProbe>(sys.path()), .sane = noSaneDevices(), .scan_program = {} });
    EXPECT_EQ(scanner.serial(), "PX00417");

    // A system without a USB bus has no devices; a root that cannot be listed fails.
    EXPECT_TRUE(SysfsUsbProbe(sys / "missing").devices().empty());
    testsupport::writeFile(sys / "plain-file", "");
    EXPECT_THROW((void)SysfsUsbProbe(sys / "plain-file").devices(), DeviceProbeError);
}

namespace {

// Counts how often its list is asked for.
class CountingProbe final : public DeviceProbe {
public:
    explicit CountingProbe(std::vector<PnPDevice> devices)
        : m_devices(std::move(devices))
    {
    }
    std::vector<PnPDevice> devices() const override
    {
        ++calls;
        return m_devices;
    }
    // Mutable because devices() is const and still has to count.
    mutable int calls = 0;

private:
    std::vector<PnPDevice> m_devices;
};

// SANE configured with the `test` backend alone, for this process (SANE reads the
// variable when it starts).
class SaneTestBackend {
public:
    SaneTestBackend()
    {
        testsupport::writeFile(m_dir / "dll.conf", "test\n");
        // The earlier value is copied into a string, since the pointer from getenv may no longer
        // hold after setenv. The destructor puts it back, or removes the variable if there was
        // none.
        if (const char* old = std::getenv("SANE_CONFIG_DIR"))
            m_old = old;
        ::setenv("SANE_CONFIG_DIR", m_dir.path().c_str(), 1);
    }
    ~SaneTestBackend()
    {
        if (m_old)
            ::setenv("SANE_CONFIG_DIR", m_old->c_str(), 1);
        else
            ::unsetenv("SANE_CONFIG_DIR");
    }
    [[nodiscard]] std::string dir() const { return m_dir.path().string(); }

private:
    testsupport::TempDir m_dir;
    std::optional<std::string> m_old;
};

// Sets the scanner's name for the whole process while the object lives. The destructor installs
// default settings, not those in force before, so two of these should not be nested.
class ScannerNameSetting {
public:
    explicit ScannerNameSetting(const std::string& name)
    {
        quorvel::InstallationSettings settings;
        settings.set("ScannerName", name);
        quorvel::setInstallationForTesting(settings);
    }
    ~ScannerNameSetting() { quorvel::setInstallationForTesting(quorvel::InstallationSettings()); }
};

} // namespace

TEST(ScannerSearch, SaneIsAskedOnlyWhenNoUsbDeviceIsTheScanner)
{
    const PnPDevice saneScanner = device("Pexandro Scanner", "SANE\\test\\test-0", "Noname");
    {
        // The test keeps its own shared pointer to the probe, so the count can be read after the
        // scanner has used it.
        auto sane = std::make_shared<CountingProbe>(std::vector<PnPDevice> { saneScanner });
        const Scanner scanner("/data/out",
            { .probe
                = std::make_shared<FakeProbe>(std::vector<PnPDevice> { device("Pexandro Scanner", "USB\\V&P\\SN01") }),
                .sane = sane,
                .scan_program = {} });
        EXPECT_EQ(scanner.serial(), "SN01");
        EXPECT_EQ(sane->calls, 0);
    }
    // No scanner among the USB devices, or no USB list at all: SANE's list is next.
    for (const bool usbFails : { false, true }) {
        // In the first round the USB list holds just a keyboard; in the second the USB probe
        // throws. Both lead to one request to SANE.
        auto sane = std::make_shared<CountingProbe>(std::vector<PnPDevice> { saneScanner });
        const Scanner scanner("/data/out",
            { .probe = std::make_shared<FakeProbe>(
                  std::vector<PnPDevice> { device("USB Keyboard", "USB\\V&P\\1") }, usbFails),
                .sane = sane,
                .scan_program = {} });
        EXPECT_EQ(scanner.serial(), "test-0");
        EXPECT_EQ(sane->calls, 1);
    }
}

TEST(ScannerSearch, TheScannerNameIsAnInstallationSetting)
{
    EXPECT_EQ(quorvel::InstallationSettings().scannerName(), "Pexandro Scanner");
    const std::vector<PnPDevice> devices { device("Pexandro Scanner", "USB\\V&P\\SN01"),
        device("Noname frontend-tester", "SANE\\test\\test-1") };
    // Has to exist before the Scanner is constructed, because the search by name happens in the
    // constructor.
    ScannerNameSetting name("Noname frontend-tester");
    const Scanner scanner("/data/out", withDevices(devices));
    // The first device bears the default name and is passed over, so the setting replaces the
    // default and is not added to it.
    EXPECT_EQ(scanner.serial(), "test-1");
    ScannerLog log;
    EXPECT_EQ(eventOf([&] { Scanner("/data/out", withDevices({ devices[0] })); }), 21);
}

// The test backend's devices as `scanimage -L` lists them, SANE's own front end.
TEST(SaneDeviceProbe, ListsSanesDevicesAsScanimageDoes)
{
    // Must come before the first use of SANE in this test, both here and in the child process.
    SaneTestBackend backend;
    // The format prints the device name, the vendor and the model with bars between them. The
    // variable is handed over through env, so scanimage sees the same single backend.
    const auto listed
        = testsupport::run({ "/usr/bin/env", "SANE_CONFIG_DIR=" + backend.dir(), "scanimage", "-f", "%d|%v|%m%n" });
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::vector<PnPDevice> expected;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        // A line such as "test:0|Noname|frontend-tester" gives the name "Noname frontend-tester"
        // and the serial "test-0", with the colon turned into a hyphen.
        const auto bar = line.find('|');
        const auto bar2 = line.find('|', bar + 1);
        const std::string vendor = line.substr(bar + 1, bar2 - bar - 1);
        std::string serial = line.substr(0, bar);
        std::replace(serial.begin(), serial.end(), ':', '-');
        expected.push_back(device(vendor + " " + line.substr(bar2 + 1), "SANE\\test\\" + serial, vendor));
    }
    ASSERT_EQ(expected.size(), 2u) << listed.out;

    const auto devices = SaneDeviceProbe().devices();
    ASSERT_EQ(devices.size(), expected.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].name, expected[i].name);
        EXPECT_EQ(devices[i].manufacturer, expected[i].manufacturer);
        EXPECT_EQ(devices[i].deviceID, expected[i].deviceID);
    }

    // Found by that name, the scanner's serial is the SANE device name.
    ScannerNameSetting name("Noname frontend-tester");
    // A null sane probe makes the scanner ask SANE itself, as the serial found below shows.
    const Scanner scanner("/data/out",
        { .probe = std::make_shared<FakeProbe>(std::vector<PnPDevice> {}), .sane = nullptr, .scan_program = {} });
    EXPECT_EQ(scanner.serial(), "test-0");
    // The part before the colon becomes the second part of the ID. In the third, colon, backslash,
    // underscore and slash all turn into hyphens; a backslash left there would cut the serial
    // short when the ID is split.
    EXPECT_EQ(SaneDeviceProbe::deviceId("net:host\\x_y/dev"), "SANE\\net\\net-host-x-y-dev");
}

// Lays out a small installation: base/bin with the encrypted scanner.ini, the program's folder and
// the output folder. Tests change one of these and then call check.
class CheckDrivers : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir / "base" / "bin");
        fs::create_directories(m_dir / "driver");
        fs::create_directories(m_dir / "out");
        storeIni(kIni);
    }

    void storeIni(const std::string& text, const std::string& form = "text", const std::string& key = kKey)
    {
        encryptWithPython(m_dir / "base" / "bin" / "scanner.ini", text, form, key);
    }

    int check(const std::string& output, const std::string& driver)
    {
        // A matching scanner is always supplied, so the search succeeds and the code returned
        // comes from check_drivers.
        return eventOf([&] {
            Scanner scanner(output, oneScanner());
            scanner.check_drivers((m_dir / "base").string(), driver, kKey);
        });
    }
    int check() { return check(out(), (m_dir / "driver").string()); }

    std::string out() const { return (m_dir / "out").string(); }
    fs::path driverFile(const char* name) const { return m_dir / "driver" / name; }

    // Each line tests one rule of the replacement: two occurrences in one line, a backslash
    // spelling and another letter case that must both stay, and a last line without a line end.
    static constexpr const char* kIni = "[Scan]\n"
                                        "OutputFolder=C:/ProgramData/quorvel\n"
                                        "Copy=C:/ProgramData/quorvel/sub;C:/ProgramData/quorvel\n"
                                        "Windows=C:\\ProgramData\\quorvel\n"
                                        "Upper=C:/ProgramData/Quorvel\n"
                                        "Last=no line end";

    testsupport::TempDir m_dir;
};

TEST_F(CheckDrivers, CopiesAndWritesTheProgramsConfiguration)
{
    ScannerLog log;
    ASSERT_EQ(check(), 0);
    // The encrypted file is copied byte for byte; the replacements are made only in the plain
    // scanner_d.ini.
    EXPECT_EQ(testsupport::readFile(driverFile("scanner.ini")),
        testsupport::readFile(m_dir / "base" / "bin" / "scanner.ini"));
    // "C:/ProgramData/quorvel" is replaced wherever it occurs, so "Copy" becomes the output folder
    // with "/sub", a semicolon, and the output folder again. Line ends become CRLF, and none is
    // added to the last line.
    EXPECT_EQ(testsupport::readFile(driverFile("scanner_d.ini")),
        "[Scan]\r\nOutputFolder=" + out() + "\r\nCopy=" + out() + "/sub;" + out()
            + "\r\nWindows=C:\\ProgramData\\quorvel\r\nUpper=C:/ProgramData/Quorvel\r\nLast=no line end");
    EXPECT_EQ(log.text(), "");
    // Nothing but the two files is left in the program's folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir / "driver"))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "scanner.ini", "scanner_d.ini" }));

    // A second call replaces both.
    storeIni("[Scan]\nOutputFolder=C:/ProgramData/quorvel\n");
    ASSERT_EQ(check(), 0);
    EXPECT_EQ(testsupport::readFile(driverFile("scanner.ini")),
        testsupport::readFile(m_dir / "base" / "bin" / "scanner.ini"));
    EXPECT_EQ(testsupport::readFile(driverFile("scanner_d.ini")), "[Scan]\r\nOutputFolder=" + out() + "\r\n");
}

TEST_F(CheckDrivers, ReportsEachFailureInItsOrder)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string output;
        std::string driver;
        int event;
        std::string logged;
    };
    const std::string driver = (m_dir / "driver").string();
    const auto noDriverFolder = [&] { fs::remove_all(m_dir / "driver"); };
    // The first case has two faults at once, and 23 rather than 25 shows that scanner.ini is
    // looked for before the program's folder. An empty text logs two events, 27 and then 26, but
    // the caller gets 26. A line break in the output folder is refused, as it would put a line of
    // its own into the configuration.
    const std::vector<Case> cases = {
        { "no bin\\scanner.ini and no program folder",
            [&] {
                fs::remove(m_dir / "base" / "bin" / "scanner.ini");
                noDriverFolder();
            },
            out(), driver, 23, "ERROR: 23 | ScannerFileNotFound\n" },
        { "no program folder", noDriverFolder, out(), driver, 25, "ERROR: 25 | DriversNotFound\n" },
        { "an empty program folder text", [] {}, out(), "", 25, "ERROR: 25 | DriversNotFound\n" },
        { "the program folder is a file",
            [&] {
                noDriverFolder();
                testsupport::writeFile(m_dir / "driver", "a file");
            },
            out(), driver, 24, "ERROR: 24 | CopyFileError\n" },
        { "scanner.ini cannot be replaced", [&] { fs::create_directories(driverFile("scanner.ini") / "x"); }, out(),
            driver, 24, "ERROR: 24 | CopyFileError\n" },
        { "another key", [&] { storeIni(kIni, "text", kOtherKey); }, out(), driver, 26, "ERROR: 26 | DecryptError\n" },
        { "not Base64 at all",
            [&] { testsupport::writeFile(m_dir / "base" / "bin" / "scanner.ini", "not *** base64"); }, out(), driver,
            26, "ERROR: 26 | DecryptError\n" },
        { "a map instead of a text", [&] { storeIni(R"({"OutputFolder": "C:/ProgramData/quorvel"})", "raw"); }, out(),
            driver, 26, "ERROR: 26 | DecryptError\n" },
        { "an empty text", [&] { storeIni(""); }, out(), driver, 26,
            "ERROR: 27 | DecryptEmptyError\nERROR: 26 | DecryptError\n" },
        { "an output folder with a line break", [] {}, out() + "\nExitCode=3", driver, 26,
            "ERROR: 26 | DecryptError\n" },
        { "scanner_d.ini cannot be replaced", [&] { fs::create_directories(driverFile("scanner_d.ini") / "x"); }, out(),
            driver, 24, "ERROR: 24 | CopyFileError\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework calls SetUp once per test, so it is called again to rebuild the
        // installation that the previous case damaged.
        SetUp();
        c.arrange();
        ScannerLog log;
        EXPECT_EQ(check(c.output, c.driver), c.event);
        EXPECT_EQ(log.text(), c.logged);
        fs::remove_all(m_dir.path());
        // The temporary folder itself is put back empty, ready for the next SetUp.
        fs::create_directories(m_dir.path());
    }
}

// The program's folder that this user may not write into (an installation's program
// folder, here reached through a link) is named where it really is; a copy that fails
// for another cause names no folder.
TEST_F(CheckDrivers, AFolderThatMayNotBeWrittenIsNamedWhereItIs)
{
    fs::create_directory_symlink(m_dir / "driver", m_dir / "linked");
    // Returns the folder event, or nothing when the call succeeds or throws an event without a
    // folder. The more specific type has to be caught first.
    const auto folderEventOf = [&](const std::string& driver) -> std::optional<TFolderException> {
        try {
            Scanner scanner(out(), oneScanner());
            scanner.check_drivers((m_dir / "base").string(), driver, kKey);
        } catch (const TFolderException& e) {
            return e;
        } catch (const TException&) {
            return std::nullopt; // an event that names no folder
        }
        return std::nullopt;
    };
    {
        // The block limits how long the folder refuses writing; the second half of the test needs
        // it writable again.
        testsupport::RefusingFolder refusing(m_dir / "driver");
        ScannerLog log;
        const std::optional<TFolderException> refused = folderEventOf((m_dir / "linked").string());
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->code(), TEvent::CopyFileError.code());
        // The driver path was given through the link, but the event names the link's target.
        EXPECT_EQ(refused->folder(), fs::canonical(m_dir / "driver").string());
        EXPECT_EQ(refused->setting(), "[Paths] SCANNER_DRIVER");
        EXPECT_FALSE(refused->reason().empty());
        EXPECT_EQ(log.text(), "ERROR: 24 | CopyFileError\n");
    }
    // The refused copy left no file behind.
    EXPECT_FALSE(fs::exists(driverFile("scanner.ini")));

    // A folder with something in it stands where the file should go, so the copy fails although
    // the program's folder can be written. The event code is the same, but no folder is named.
    fs::create_directories(driverFile("scanner.ini") / "x");
    EXPECT_EQ(check(), TEvent::CopyFileError.code());
    EXPECT_FALSE(folderEventOf((m_dir / "linked").string()).has_value());
}

TEST_F(CheckDrivers, AFailedDecryptionKeepsTheEarlierPlainFile)
{
    // A first good run creates the plain file that the failing runs below must leave alone.
    ASSERT_EQ(check(), 0);
    const std::string earlier = testsupport::readFile(driverFile("scanner_d.ini"));
    storeIni(kIni, "text", kOtherKey);
    // The copy is made before the decryption, so this failure still replaces scanner.ini but not
    // scanner_d.ini.
    EXPECT_EQ(check(), 26);
    EXPECT_EQ(testsupport::readFile(driverFile("scanner_d.ini")), earlier);
    // The undecryptable copy is there all the same.
    EXPECT_EQ(testsupport::readFile(driverFile("scanner.ini")),
        testsupport::readFile(m_dir / "base" / "bin" / "scanner.ini"));
    storeIni("");
    EXPECT_EQ(check(), 26);
    // An empty text decrypts without trouble but is refused before the plain file is touched.
    EXPECT_EQ(testsupport::readFile(driverFile("scanner_d.ini")), earlier);
}

// The installation keeps its file for the group to read only (0640). The copy in the
// program's folder is replaced at every scan by whichever user scans: it is made as a new
// file of that folder is, like scanner_d.ini beside it, not with the installation's mode.
TEST_F(CheckDrivers, TheCopyIsMadeAsANewFileNotWithTheInstallationsMode)
{
    fs::permissions(m_dir / "base" / "bin" / "scanner.ini", fs::perms(0640));
    // With this mask a new file gets 0666 less 007, which is 0660. That differs from the
    // installation's 0640, so a copied mode would be noticed.
    const mode_t mask = ::umask(007);
    const int event = check();
    ::umask(mask);
    // Checked only after the mask is restored, because a fatal assertion returns at once and would
    // leave the changed mask to later tests.
    ASSERT_EQ(event, 0);
    for (const char* name : { "scanner.ini", "scanner_d.ini" }) {
        struct stat st { };
        ASSERT_EQ(::stat(driverFile(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
    }
}

// Adds programs to run to the CheckDrivers layout. They are placed in the program's folder and
// have to exist before scan is called.
class Scan : public CheckDrivers {
protected:
    // The stand-in program, installed in the program folder as the vendor's is.
    fs::path installStandIn()
    {
        const fs::path program = m_dir / "driver" / "Pexandro_calib_scan";
        fs::copy_file(SCAN_STAND_IN, program, fs::copy_options::overwrite_existing);
        return program;
    }

    fs::path shellProgram(const std::string& body)
    {
        const fs::path program = m_dir / "driver" / "scan.sh";
        testsupport::writeFile(program, "#!/bin/sh\n" + body);
        // Without the execute permission the script could not be started.
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    fs::path tmpBmp() const { return m_dir / "out" / "tmp.bmp"; }
};

TEST_F(Scan, RunsTheProgramThatLeavesTheImage)
{
    storeIni("[Scan]\nOutputFolder=C:/ProgramData/quorvel\nRunLog=C:/ProgramData/quorvel/runs.txt\n");
    const fs::path program = installStandIn();
    ScannerLog log;
    Scanner scanner(out(), oneScanner(program.string()));
    scanner.check_drivers((m_dir / "base").string(), (m_dir / "driver").string(), kKey);
    testsupport::writeFile(tmpBmp(), "an image of an earlier scan");
    scanner.scan();
    EXPECT_EQ(scanner.error_code(), 0);
    EXPECT_EQ(log.text(), "INFO: 0 | Success\n");

    // The earlier image was gone before the program started; the program got no
    // arguments and left the fixture.
    EXPECT_EQ(testsupport::readFile(m_dir / "out" / "runs.txt"), "args=0 stale=no\n");
    const cv::Mat image = misc::load_image(tmpBmp().string());
    ASSERT_EQ(image.size(), cv::Size(4, 3));
    // Matrices are indexed by row and then column, with the channels in the order blue, green,
    // red. At x = 2 and y = 1 the pixel is (90, 80, 200).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.at<cv::Vec3b>(y, x), cv::Vec3b(10 + 40 * x, 20 + 60 * y, 200)) << x << "," << y;

    // Each call runs the program again.
    scanner.scan();
    // The second line says stale=no as well, although the first scan left an image, so the old
    // image is removed before each run.
    EXPECT_EQ(testsupport::readFile(m_dir / "out" / "runs.txt"), "args=0 stale=no\nargs=0 stale=no\n");
}

TEST_F(Scan, IgnoresTheExitStatusAndAMissingImage)
{
    // The script records that it ran and then fails, without writing an image.
    const fs::path program = shellProgram("echo ran >> '" + (m_dir / "out" / "runs.txt").string() + "'\nexit 1\n");
    testsupport::writeFile(tmpBmp(), "an image of an earlier scan");
    ScannerLog log;
    Scanner scanner(out(), oneScanner(program.string()));
    // A program that started counts as a success whatever its exit status.
    EXPECT_EQ(eventOf([&] { scanner.scan(); }), 0);
    EXPECT_EQ(scanner.error_code(), 0);
    EXPECT_EQ(log.text(), "INFO: 0 | Success\n");
    EXPECT_EQ(testsupport::readFile(m_dir / "out" / "runs.txt"), "ran\n");
    // The image loading then reports the missing scan.
    EXPECT_FALSE(fs::exists(tmpBmp()));
    // The old image was removed before the run, so the failed scan shows up here as event 12 and
    // not as an outdated picture.
    EXPECT_EQ(eventOf([&] { (void)misc::load_image(tmpBmp().string()); }), 12);
}

TEST_F(Scan, AProgramThatCannotRunIsScanError)
{
    const fs::path notExecutable = m_dir / "driver" / "not-executable";
    testsupport::writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    // This file may be executed, but the interpreter named in its first line does not exist, so
    // starting it fails all the same.
    const fs::path noInterpreter = m_dir / "driver" / "no-interpreter";
    testsupport::writeFile(noInterpreter, "#!/nonexistent/sh\nexit 0\n");
    fs::permissions(noInterpreter, fs::perms::owner_all);

    // Four ways in which a start can fail: no such file, a folder, no execute permission and no
    // interpreter. Unlike a bad exit status, these are reported.
    for (const fs::path& program : { m_dir / "driver" / "missing", m_dir / "driver", notExecutable, noInterpreter }) {
        SCOPED_TRACE(program.string());
        ScannerLog log;
        Scanner scanner(out(), oneScanner(program.string()));
        EXPECT_EQ(eventOf([&] { scanner.scan(); }), 2);
        EXPECT_EQ(log.text(), "ERROR: 2 | ScanError\n");
    }
}

TEST_F(Scan, TheProgramPathIsAnInstallationSetting)
{
    // The default is a relative path.
    EXPECT_EQ(quorvel::InstallationSettings().scanProgram(), "scanner_driver/Pexandro_calib_scan");

    const fs::path marker = m_dir / "out" / "ran";
    const fs::path program = shellProgram("touch '" + marker.string() + "'\n");
    quorvel::InstallationSettings settings;
    settings.set("ScanProgram", program.string());
    quorvel::setInstallationForTesting(settings);
    // An empty program path makes the scanner take the one from the installation settings; the
    // marker file proves that the script from the setting was run.
    Scanner scanner(out(), oneScanner(""));
    scanner.scan();
    // The settings hold for the whole process, so the defaults are put back before the result is
    // checked.
    quorvel::setInstallationForTesting(quorvel::InstallationSettings());
    EXPECT_TRUE(fs::exists(marker));
}
