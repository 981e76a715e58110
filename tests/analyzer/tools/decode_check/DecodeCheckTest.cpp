/*
 * Checks decode_check at two levels: in process, through decode_check::run with lambdas as
 * readers, and as a program started in an analyzer folder of its own. The in-process tests share
 * Bench, which lays out a tool folder and a scan, runs the check and turns what escapes it into a
 * string. Its recording reader keeps what it was handed, so a test compares the arguments, the log
 * file and the printed text after one call. The program tests choose the reader module and the
 * scan through environment variables and judge by exit status, streams and log. Log lines are
 * compared as LEVEL|message.
 */
#include "tools/decode_check/DecodeCheck.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/IniConfig.h"
#include "Pexandro/miscellaneous/Logging.h"

#include "ToolTestKit.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

using namespace Pexandro;
using namespace Pexandro::tools;
using decode_check::Reader;
using pyjson::Json;
namespace fs = std::filesystem;

namespace {

// What the reader was handed.
struct Seen {
    int calls = 0;
    std::optional<cv::Size> scan; // none: no image
    dtmx::Section section;
};

// Starts in a state where the check succeeds; a test then spoils one thing before calling check().
// Readers made by recording() hold a pointer to the Bench, so it has to outlive them and stay
// where it is.
struct Bench {
    Bench()
    {
        fs::create_directories(tool);
        testsupport::writeFile(tool / "log.conf", toolkit::logConf(logFile()));
        // NOTE refers to a key of its own section and to one of DEFAULT, so "fast and 7" proves
        // both lookups. The settings stay in memory until check() writes them, which lets a test
        // replace them first.
        config.set("DEFAULT", "LEVEL", "7").set("Dtmx", "MODE", "fast").set("Dtmx", "NOTE", "%(mode)s and %(level)s");
        // cv::Mat takes rows before columns while cv::Size takes width first: this 30 by 40
        // picture is seen later as cv::Size(40, 30).
        cv::imwrite(scan.string(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(10, 20, 30)));
    }

    Reader recording(Json result = "read nothing")
    {
        return [this, result](const cv::Mat* image, const dtmx::Section& section) {
            ++seen.calls;
            // The size is copied out because nothing here says that the image outlives the call.
            seen.scan = image ? std::optional<cv::Size>(image->size()) : std::nullopt;
            EXPECT_TRUE(!image || image->type() == CV_8UC3);
            seen.section = section;
            return result;
        };
    }

    // Runs the check; the name of what escaped it, if anything.
    std::string check(const Reader& reader, bool writeConfig = true)
    {
        // Passing false leaves the tool folder without a config.ini, which is how the missing file
        // is tested.
        if (writeConfig)
            testsupport::writeFile(tool / "config.ini", config.text());
        std::string threw;
        try {
            decode_check::run({ tool, scan, reader, &out });
        } catch (const misc::IniLookupError&) {
            // The two named types are caught ahead of std::runtime_error, so they are told apart
            // by name even if they derive from it; other runtime errors are told by their message.
            threw = "IniLookupError";
        } catch (const misc::LoggingConfigError&) {
            threw = "LoggingConfigError";
        } catch (const std::runtime_error& e) {
            threw = e.what();
        }
        // Logging is ended after a caught failure too, before lines() reads the file and before
        // another Bench sets up logging to a file of its own.
        misc::shutdownLogging();
        return threw;
    }

    std::vector<std::string> lines() const { return toolkit::logLines(logFile(), "decode_check"); }
    fs::path logFile() const { return root / "check.log"; }

    // Has to stay above tool and scan: members are initialised in the order of declaration, and
    // both paths are built from it.
    testsupport::TempDir root;
    fs::path tool = root / "tool";
    fs::path scan = root / "scan.bmp";
    toolkit::Ini config;
    Seen seen;
    std::ostringstream out;
};

// A white scan holding one Data Matrix code drawn by dmtxwrite at (60, 100), its text
// GS1-encoded (group separators as FNC1).
cv::Mat scanWithCode(const std::string& text, int& codeRows)
{
    cv::Mat scan(400, 400, CV_8UC3, cv::Scalar(255, 255, 255));
    testsupport::TempDir dir;
    const std::string file = (dir / "code.png").string();
    // Modules and margin are 6 pixels each, and 29 is the decimal value of the \x1d separator in
    // the labels.
    const auto r = testsupport::run({ "dmtxwrite", "-d", "6", "-m", "6", "-G", "29", "-o", file }, text);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat code = cv::imread(file, cv::IMREAD_COLOR);
    // The Rect view shares the scan's pixels, and copyTo writes into them because size and type
    // agree; IMREAD_COLOR is what makes the code three-channel like the scan. At (60, 100) a code
    // may be at most 340 wide and 300 high, or the view is out of range.
    code.copyTo(scan(cv::Rect(60, 100, code.cols, code.rows)));
    // Counts the margin above and below the symbol as well.
    codeRows = code.rows;
    return scan;
}

} // namespace

TEST(DecodeCheck, HandsTheReaderTheScanAndItsSectionAndLogsTheResult)
{
    Bench b;
    EXPECT_EQ(b.check(b.recording(Json { { "codes", Json::array({ "0108470001234561" }) } })), "");
    EXPECT_EQ(b.seen.calls, 1);
    EXPECT_EQ(b.seen.scan, cv::Size(40, 30));
    // The section's own keys, then DEFAULT's, with their references resolved.
    EXPECT_EQ(b.seen.section, (dtmx::Section { { "mode", "fast" }, { "note", "fast and 7" }, { "level", "7" } }));
    EXPECT_EQ(b.lines(), std::vector<std::string> { R"(DEBUG|{"codes": ["0108470001234561"]})" });
    // The result goes to the log alone; the output stream stays free for reader events.
    EXPECT_EQ(b.out.str(), "");

    // A text result is logged as it is.
    Bench text;
    EXPECT_EQ(text.check(text.recording("two codes")), "");
    EXPECT_EQ(text.lines(), std::vector<std::string> { "DEBUG|two codes" });
}

TEST(DecodeCheck, AnUnreadableScanReachesTheReaderAsNoImage)
{
    for (const char* what : { "missing", "not an image" }) {
        SCOPED_TRACE(what);
        Bench b;
        // Removed in both cases; the second then puts a file there that starts like a bitmap but
        // has no picture in it.
        fs::remove(b.scan);
        if (std::string(what) == "not an image")
            testsupport::writeFile(b.scan, "BM but nothing more");
        EXPECT_EQ(b.check(b.recording()), "");
        EXPECT_EQ(b.seen.calls, 1);
        EXPECT_EQ(b.seen.scan, std::nullopt);
        EXPECT_EQ(b.lines(), std::vector<std::string> { "DEBUG|read nothing" });
    }
}

TEST(DecodeCheck, AReaderEventIsPrintedOnceAndNothingIsLogged)
{
    Bench b;
    const Reader raising = [](const cv::Mat*, const dtmx::Section&) -> Json { throw TException(TEvent::IsNotImage); };
    // The empty string means that run() returned normally: the event was turned into the printed
    // line.
    EXPECT_EQ(b.check(raising), "");
    EXPECT_EQ(b.out.str(), "TEvent.IsNotImage\n");
    EXPECT_TRUE(b.lines().empty());

    // Any other failure of the reader is not caught.
    Bench other;
    const Reader failing = [](const cv::Mat*, const dtmx::Section&) -> Json { throw std::runtime_error("broken"); };
    EXPECT_EQ(other.check(failing), "broken");
    EXPECT_EQ(other.out.str(), "");
    EXPECT_TRUE(other.lines().empty());
}

TEST(DecodeCheck, WithoutItsSettingsSectionOrLoggingTheCheckFails)
{
    Bench noSection;
    // DEFAULT is still present, so this shows that its keys do not stand in for a missing Dtmx
    // section.
    noSection.config = toolkit::Ini().set("DEFAULT", "LEVEL", "7").set("Other", "MODE", "x");
    EXPECT_EQ(noSection.check(noSection.recording()), "IniLookupError");
    EXPECT_EQ(noSection.seen.calls, 0);
    EXPECT_TRUE(noSection.lines().empty());

    Bench noConfig;
    // A missing config.ini ends in the same error as a file without the section.
    EXPECT_EQ(noConfig.check(noConfig.recording(), false), "IniLookupError");
    EXPECT_EQ(noConfig.seen.calls, 0);

    Bench noLogging;
    // The settings are valid here, so the failure comes from log.conf, and still before the reader
    // is called.
    fs::remove(noLogging.tool / "log.conf");
    EXPECT_EQ(noLogging.check(noLogging.recording()), "LoggingConfigError");
    EXPECT_EQ(noLogging.seen.calls, 0);
}

// The program in an analyzer folder of its own, with its default reader module.
TEST(DecodeCheckProgram, ReadsTheCodesOfTheTestScanWithItsDefaultReader)
{
    toolkit::AnalyzerCopy analyzer;
    const fs::path log = analyzer.root / "check.log";
    testsupport::writeFile(analyzer.app / "log.conf", toolkit::logConf(log));
    // An empty section is enough for the default reader, but it has to exist.
    testsupport::writeFile(analyzer.app / "config.ini", "[Dtmx]\n");
    fs::create_directories(analyzer.app / "devtools" / "decode_check");
    // The literals are split because a hex escape takes as many hex digits as follow it:
    // "\x1d0108" would be read as one oversized character.
    const std::string label = "\x1d"
                              "0108470009876543"
                              "\x1d"
                              "21SN77";
    int codeRows = 0;
    const cv::Mat scan = scanWithCode(label, codeRows);
    ASSERT_TRUE(cv::imwrite((analyzer.app / "devtools" / "decode_check" / "test_scan.bmp").string(), scan));

    auto r = analyzer.run("decode_check");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto lines = toolkit::logLines(log, "decode_check");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(lines[0].starts_with("DEBUG|")) << lines[0];
    // Drops the six characters of "DEBUG|", whose presence was asserted just before.
    const Json codes = Json::parse(lines[0].substr(6));
    ASSERT_EQ(codes.size(), 1u);
    // The leading separator is gone from the text, while the one between the two fields remains.
    EXPECT_EQ(codes[0]["text"],
        "0108470009876543\x1d"
        "21SN77");
    // Field 01 takes the 14 digits after its prefix and field 21 the rest after the separator.
    EXPECT_EQ(codes[0]["data"], Json::parse(R"({"GTIN_01": ["01", "08470009876543"], "SERIAL_21": ["21", "SN77"]})"));
    // The finder corner is the symbol's bottom-left one, past its one-module quiet zone.
    EXPECT_NEAR(codes[0]["corner"][0].get<double>(), 66, 2);
    // The drawing starts at row 100 and its last 6 rows are margin: a code of 132 rows would put
    // the corner at 226. The column is likewise 60 + 6 = 66.
    EXPECT_NEAR(codes[0]["corner"][1].get<double>(), 100 + codeRows - 6, 2);
    EXPECT_EQ(codes[0]["angle"], 0);

    // Without an image the default reader raises its event.
    fs::remove(analyzer.app / "devtools" / "decode_check" / "test_scan.bmp");
    r = analyzer.run("decode_check");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "TEvent.IsNotImage\n");
}

TEST(DecodeCheckProgram, TakesTheReaderAndTheScanFromItsSettings)
{
    toolkit::AnalyzerCopy analyzer;
    const fs::path log = analyzer.root / "check.log";
    testsupport::writeFile(analyzer.app / "log.conf", toolkit::logConf(log));
    testsupport::writeFile(analyzer.app / "config.ini", "[Dtmx]\nkind = stand-in\n");
    fs::create_directories(analyzer.app / "scans");
    ASSERT_TRUE(cv::imwrite((analyzer.app / "scans" / "mine.bmp").string(), cv::Mat(12, 34, CV_8UC3)));
    const std::string module = std::string("PEXANDRO_DTMX_MODULE=") + DTMX_STAND_IN;

    // A relative scan path is taken from the analyzer folder.
    auto r = analyzer.run("decode_check", { module, "PEXANDRO_DECODE_SCAN=scans/mine.bmp" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(toolkit::logLines(log, "decode_check"),
        std::vector<std::string> { R"(DEBUG|{"scan": [12, 34, 3], "section": {"kind": "stand-in"}})" });

    testsupport::writeFile(analyzer.app / "config.ini", "[Dtmx]\nraise = CalibrationNotFound\n");
    r = analyzer.run("decode_check", { module });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "TEvent.CalibrationNotFound\n");

    // An error of the reader's own ends the program with a failure status.
    testsupport::writeFile(analyzer.app / "config.ini", "[Dtmx]\nfail = the reader broke\n");
    r = analyzer.run("decode_check", { module });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("decode_check: the reader broke\n"), std::string::npos) << r.err;

    // A reader that cannot be loaded ends it before logging is set up.
    fs::remove(log);
    // With the old log removed, a log file found afterwards could only come from this run.
    r = analyzer.run("decode_check", { "PEXANDRO_DTMX_MODULE=" + (analyzer.root / "nowhere.so").string() });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot be loaded"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(log));
    // This library exists but does not export the entry function, which gives a different message
    // from a file that cannot be loaded.
    r = analyzer.run(
        "decode_check", { "PEXANDRO_DTMX_MODULE=" + (analyzer.app / "libpexandro_exceptions.so").string() });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("has no pexandro_dtmx_get_dtmx"), std::string::npos) << r.err;
}
