#include "tools/scanner_check/ScannerCheck.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/IniConfig.h"
#include "Pexandro/miscellaneous/Logging.h"

#include "ToolTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>

using namespace Pexandro;
using namespace Pexandro::tools::scanner_check;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "Hq5Tz1Wc8Lm3Xe7R";

class FakeProbe final : public scanner::DeviceProbe {
public:
    explicit FakeProbe(std::vector<scanner::PnPDevice> devices)
        : m_devices(std::move(devices))
    {
    }
    std::vector<scanner::PnPDevice> devices() const override
    {
        ++calls;
        return m_devices;
    }
    mutable std::atomic<int> calls = 0;

private:
    std::vector<scanner::PnPDevice> m_devices;
};

// A workstation with the scanner SN01, the stand-in scan program in its folder, the
// encrypted scan-program configuration and the calibration fetcher's file.
struct Bench {
    Bench()
    {
        for (const fs::path& dir : { tool, base / "bin", output, driver })
            fs::create_directories(dir);
        fs::copy_file(SCAN_STAND_IN, driver / "scan_program");
        toolkit::encrypt("[Scan]\nOutputFolder=C:/ProgramData/quorvel\nRunLog=" + runLog().string() + "\n",
            base / "bin" / "scanner.ini", kKey, false);
        testsupport::writeFile(output / "SN01_calibration_file.txt", "[[0.0], [0.0], [0.0]]");
        config.set("DEFAULT", "BY_PASS_SCANNER", "false")
            .set("DEFAULT", "OUTPUT", output.string())
            .set("DEFAULT", "BASE", base.string())
            .set("DEFAULT", "SCANNER_DRIVER", driver.string())
            .set("Crypto", "SECRET_KEY", kKey);
    }

    // Runs the check with the current files; "threw" tells what escaped it.
    struct Outcome {
        std::string out;
        std::vector<std::string> lines; // the tool's own log lines
        std::string log; // the whole log
        std::string threw;
    };
    Outcome check(bool writeConfig = true)
    {
        testsupport::writeFile(tool / "log.conf", toolkit::logConf(logFile()));
        if (writeConfig)
            testsupport::writeFile(tool / "config.ini", config.text());
        std::ostringstream out;
        Outcome outcome;
        try {
            run({ tool, { .probe = probe, .sane = noSane, .scan_program = (driver / "scan_program").string() }, &out });
        } catch (const misc::IniLookupError&) {
            outcome.threw = "IniLookupError";
        } catch (const misc::IniValueError&) {
            outcome.threw = "IniValueError";
        } catch (const misc::LoggingConfigError&) {
            outcome.threw = "LoggingConfigError";
        }
        misc::shutdownLogging();
        outcome.out = out.str();
        outcome.lines = toolkit::logLines(logFile(), "scanner_check");
        outcome.log = fs::exists(logFile()) ? testsupport::readFile(logFile()) : std::string();
        return outcome;
    }

    fs::path logFile() const { return root / "check.log"; }
    fs::path runLog() const { return root / "scan_runs.log"; }
    int scans() const
    {
        if (!fs::exists(runLog()))
            return 0;
        const std::string text = testsupport::readFile(runLog());
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    testsupport::TempDir root;
    fs::path tool = root / "tool";
    fs::path base = root / "base";
    fs::path output = root / "out";
    fs::path driver = root / "driver";
    toolkit::Ini config;
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>(
        std::vector<scanner::PnPDevice> { { "Pexandro Scanner", "Halvestra", "USB\\VID_1A2B&PID_0C0D\\SN01" } });
    // The workstation's SANE devices stay out of the search.
    std::shared_ptr<FakeProbe> noSane = std::make_shared<FakeProbe>(std::vector<scanner::PnPDevice> {});
};

const std::vector<std::string> allSteps(const Bench& b)
{
    return { "DEBUG|NEW SCANNER", "DEBUG|Output: " + b.output.string(), "DEBUG|LOAD CALIBRATION SCANNER",
        "DEBUG|Path pexandro: " + b.base.string(), "DEBUG|Drivers Scanner: " + b.driver.string(),
        "DEBUG|CHECK DRIVERS SCANNER", "DEBUG|Scanning" };
}

std::vector<std::string> firstSteps(const Bench& b, std::size_t count)
{
    const auto all = allSteps(b);
    return { all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count) };
}

} // namespace

TEST(ScannerCheck, RunsEveryScannerStepInOrder)
{
    Bench b;
    const auto outcome = b.check();
    EXPECT_EQ(outcome.threw, "");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.lines, allSteps(b));
    // The scan program got its configuration, pointed at the output folder, and ran once.
    EXPECT_NE(
        testsupport::readFile(b.driver / "scanner_d.ini").find("OutputFolder=" + b.output.string()), std::string::npos);
    EXPECT_EQ(b.scans(), 1);
    EXPECT_TRUE(fs::exists(b.output / "tmp.bmp"));
    EXPECT_EQ(outcome.log.find(kKey), std::string::npos);
}

TEST(ScannerCheck, ByPassStopsBeforeAnyScannerAccess)
{
    for (const char* word : { "true", "yes", "on", "1", "TRUE" }) {
        SCOPED_TRACE(word);
        Bench b;
        b.config.set("DEFAULT", "BY_PASS_SCANNER", word);
        const auto outcome = b.check();
        EXPECT_EQ(outcome.threw, "");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.log, "");
        EXPECT_EQ(b.probe->calls, 0);
        EXPECT_EQ(b.scans(), 0);
    }
}

TEST(ScannerCheck, AnEventIsPrintedAndLoggedAndEndsTheCheck)
{
    struct Case {
        const char* what;
        std::function<void(Bench&)> arrange;
        int code;
        std::size_t stepsLogged;
    };
    const std::vector<Case> cases = {
        { "no scanner connected",
            [](Bench& b) { b.probe = std::make_shared<FakeProbe>(std::vector<scanner::PnPDevice> {}); }, 21, 1 },
        { "no calibration file", [](Bench& b) { fs::remove(b.output / "SN01_calibration_file.txt"); }, 22, 3 },
        { "no scan-program configuration", [](Bench& b) { fs::remove(b.base / "bin" / "scanner.ini"); }, 23, 6 },
        { "the scan program's folder missing", [](Bench& b) { fs::remove_all(b.driver); }, 25, 6 },
        { "a wrong key", [](Bench& b) { b.config.set("Crypto", "SECRET_KEY", "Aa1Bb2Cc3Dd4Ee5F"); }, 26, 6 },
        { "the scan program cannot be started", [](Bench& b) { fs::remove(b.driver / "scan_program"); }, 2, 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        c.arrange(b);
        const auto outcome = b.check();
        const TEvent* event = TEvent::byCode(c.code);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(outcome.threw, "");
        EXPECT_EQ(outcome.out, std::to_string(c.code) + " " + std::string(event->description()) + "\n");
        auto expected = firstSteps(b, c.stepsLogged);
        expected.push_back("ERROR| 4.0 | " + std::to_string(c.code) + " | " + std::string(event->type()));
        EXPECT_EQ(outcome.lines, expected);
        if (c.code != 2) {
            EXPECT_EQ(b.scans(), 0);
        }
        EXPECT_EQ(outcome.log.find("Aa1Bb2Cc3Dd4Ee5F"), std::string::npos);
        EXPECT_EQ(outcome.log.find(kKey), std::string::npos);
    }
}

TEST(ScannerCheck, AMissingSettingEndsTheCheckAtTheFirstStepThatNeedsIt)
{
    struct Case {
        const char* section;
        const char* key;
        std::size_t stepsLogged;
    };
    for (const Case& c : { Case { "DEFAULT", "OUTPUT", 1 }, Case { "DEFAULT", "BASE", 3 },
             Case { "DEFAULT", "SCANNER_DRIVER", 4 }, Case { "Crypto", "SECRET_KEY", 6 } }) {
        SCOPED_TRACE(c.key);
        Bench b;
        b.config.erase(c.section, c.key);
        const auto outcome = b.check();
        EXPECT_EQ(outcome.threw, "IniLookupError");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.lines, firstSteps(b, c.stepsLogged));
    }

    // Without config.ini nothing says bypass: the check starts and needs OUTPUT.
    Bench b;
    const auto outcome = b.check(false);
    EXPECT_EQ(outcome.threw, "IniLookupError");
    EXPECT_EQ(outcome.lines, firstSteps(b, 1));
    EXPECT_EQ(b.probe->calls, 1);
}

TEST(ScannerCheck, ABadBypassValueOrLoggingConfigurationIsNotCaught)
{
    Bench b;
    b.config.set("DEFAULT", "BY_PASS_SCANNER", "maybe");
    auto outcome = b.check();
    EXPECT_EQ(outcome.threw, "IniValueError");
    EXPECT_EQ(outcome.log, "");
    EXPECT_EQ(b.probe->calls, 0);

    Bench broken;
    testsupport::writeFile(broken.tool / "config.ini", broken.config.text());
    testsupport::writeFile(broken.tool / "log.conf", "[loggers]\nkeys=root\n");
    std::ostringstream out;
    EXPECT_THROW(run({ broken.tool, { .probe = broken.probe, .sane = broken.noSane, .scan_program = {} }, &out }),
        misc::LoggingConfigError);
    EXPECT_EQ(broken.probe->calls, 0);
}

TEST(ScannerCheck, CalibrationNeedsTheOutputFolderBoundFirst)
{
    Bench b;
    ScannerUnderCheck scanner(
        { .probe = b.probe, .sane = b.noSane, .scan_program = (b.driver / "scan_program").string() });
    EXPECT_EQ(scanner.serial(), "SN01");
    EXPECT_THROW(scanner.scan(), std::logic_error);
    const misc::Calibration calibration = scanner.load_calibration(b.output.string());
    EXPECT_EQ(calibration.scanner_id, "SN01");
    EXPECT_EQ(calibration.value, pyjson::Json::parse("[[0.0], [0.0], [0.0]]"));
    scanner.check_drivers(b.base.string(), b.driver.string(), kKey);
    scanner.scan();
    EXPECT_EQ(b.scans(), 1);
}

// The program in an analyzer folder of its own, on this workstation, which has no
// Pexandro scanner.
TEST(ScannerCheckProgram, ReadsItsFilesBesideTheModules)
{
    toolkit::AnalyzerCopy analyzer;
    const fs::path log = analyzer.root / "check.log";
    testsupport::writeFile(analyzer.app / "log.conf", toolkit::logConf(log));

    toolkit::Ini config;
    config.set("DEFAULT", "BY_PASS_SCANNER", "yes");
    testsupport::writeFile(analyzer.app / "config.ini", config.text());
    auto r = analyzer.run("scanner_check");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(toolkit::logLines(log, "scanner_check").empty());

    config.set("DEFAULT", "BY_PASS_SCANNER", "no");
    testsupport::writeFile(analyzer.app / "config.ini", config.text());
    // SANE with no backend, whatever this machine has installed or plugged in.
    fs::create_directories(analyzer.root / "sane");
    testsupport::writeFile(analyzer.root / "sane" / "dll.conf", "");
    const std::string noSane = "SANE_CONFIG_DIR=" + (analyzer.root / "sane").string();
    r = analyzer.run("scanner_check", { noSane });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "21 " + std::string(TEvent::ScannerConnectionError.description()) + "\n");
    EXPECT_EQ(toolkit::logLines(log, "scanner_check"),
        (std::vector<std::string> { "DEBUG|NEW SCANNER", "ERROR| 4.0 | 21 | ScannerConnectionError" }));

    // An error that is no analyzer event ends the program with a failure status.
    fs::remove(analyzer.app / "log.conf");
    r = analyzer.run("scanner_check");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("scanner_check: the logging configuration"), std::string::npos) << r.err;

    r = analyzer.run("scanner_check", {}, { "--help" });
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: scanner_check"), std::string::npos);
}
