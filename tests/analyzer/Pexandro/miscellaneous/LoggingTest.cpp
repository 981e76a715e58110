/*
 * Compares the C++ logging with Python's logging module: first the text a Formatter makes of one
 * record, then the files that a whole dictConfig setup writes for the same calls. The other tests
 * pin refused formats and configurations, the fallback to standard error and the moving of log
 * files into an output folder. Loggers are state of the whole process, set up by dictConfig and
 * reached through getLogger, so a test installs its own configuration first and calls
 * shutdownLogging before it reads its log files.
 */
#include "Pexandro/miscellaneous/Logging.h"

#include "OracleSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

namespace {

// Central European time with summer time, spelled out so no time-zone data is needed.
const char* const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The values repeat those the Python script puts into its LogRecord, so a change here needs the
// same change there. Only the creation time varies between calls.
LogRecord sampleRecord(double created)
{
    LogRecord r;
    r.name = "Pexandro.scan";
    r.levelno = LogLevel::Warning;
    r.levelname = "WARNING";
    // Both kinds of quote, a tab and two non-ASCII characters make %s, %r and %a give three
    // different texts.
    r.message = "It's \"q\" \u00f1\t\u20ac";
    r.created = created;
    // Cut to whole milliseconds, not rounded, as the script does: a fraction of .9996 gives 999,
    // where rounding would give 1000 and a fourth digit in the time.
    r.msecs = static_cast<double>(static_cast<long long>((created - static_cast<long long>(created)) * 1000));
    r.relativeCreated = 1234.5678;
    r.pathname = "/src/analyzer/Pexandro/main.cpp";
    r.filename = "main.cpp";
    r.module = "main";
    r.funcName = "run";
    r.lineno = 42;
    r.process = 4321;
    r.processName = "MainProcess";
    r.thread = 140234;
    r.threadName = "MainThread";
    return r;
}

// Puts the process into kZone for the length of a scope and restores the former zone in the
// destructor, so an assertion that leaves the test early does not leak the zone into later tests.
// tzset makes the C library take up each change of TZ.
struct ZoneGuard {
    ZoneGuard()
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (old)
            m_old = old;
        ::setenv("TZ", kZone, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        // An unset TZ has to be removed again: an empty value would not mean the same as none,
        // which is why m_had is kept beside m_old.
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    bool m_had = false;
    std::string m_old;
};

// A marker instead of a failure for a missing file lets two folders be compared even where a file
// was created in neither, or in only one.
std::string readAll(const std::filesystem::path& file)
{
    return std::filesystem::exists(file) ? testsupport::readFile(file) : std::string("<missing>");
}

} // namespace

TEST(LogFormatter, AgreesWithPythonFormatter)
{
    // asctime is local time, so the zone must be in place before the first format call. The script
    // sets the same zone for its own process.
    ZoneGuard zone;
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "%(asctime)s - %(name)s - %(levelname)s - %(message)s", "" },
        { "%(asctime)s %(message)s", "%d/%m/%Y %H:%M:%S" },
        { "[%(asctime)s] %(message)s", "%Y-%m-%dT%H:%M:%S%z %Z %a %b %j" },
        { "%(levelname)-8s|%(name)20s|%(name).3s|%(message)r|%(message)a|%(name)-15.4s|", "" },
        { "%(msecs)03d %(msecs)d %(created)f %(created)s %(relativeCreated).1f %(msecs)s %(relativeCreated)d", "" },
        { "%(lineno)05d %(lineno)+d %(lineno) d %(lineno)-6d| %(levelno)x %(levelno)#X %(levelno)#o %(lineno)08.3d "
          "%(lineno).4i %(lineno)u %(levelno)ld",
            "" },
        { "%(process)d %(thread)d %(threadName)s %(processName)s %(funcName)s %(module)s %(filename)s %(pathname)s",
            "" },
        { "100%% %(message)s %%(name)s", "" },
        { "%(created)e %(created)G %(msecs)g %(levelno)5.2f %(created)+.3E %(lineno)#g", "" },
        { "%(exc_info)s %(exc_text)s %(stack_info)r %(args)s %(msg)s", "" },
    };
    // The first time falls in winter and the second in summer time, with a fraction close to the
    // next second; the third is a whole second, midnight UTC on New Year's Day, which is 01:00 in
    // kZone.
    for (const double created : { 1700000000.123456, 1719999999.9996, 1704067200.0 }) {
        Json input = Json::array();
        // An empty date format stands for none given; the script turns it into None, which selects
        // Python's default with ",mmm" after the seconds.
        for (const auto& [fmt, datefmt] : cases)
            input.push_back({ fmt, datefmt, created, kZone });
        // LogRecord takes its times, process and thread from the running interpreter, so the
        // script overwrites them with fixed values. Formatter.format then fills in message and
        // asctime itself.
        const Json expected = oracle::python(R"(
import json, logging, os, sys, time
out = []
for fmt, datefmt, created, zone in json.load(sys.stdin):
    os.environ["TZ"] = zone
    time.tzset()
    r = logging.LogRecord("Pexandro.scan", logging.WARNING, "/src/analyzer/Pexandro/main.cpp", 42,
                          "It's \"q\" \u00f1\t\u20ac", None, None, func="run")
    r.created = created
    r.args = ()
    r.msecs = int((created - int(created)) * 1000) + 0.0
    r.relativeCreated = 1234.5678
    r.process, r.processName, r.thread, r.threadName = 4321, "MainProcess", 140234, "MainThread"
    out.append(logging.Formatter(fmt, datefmt or None).format(r))
print(json.dumps(out))
)",
            input);
        ASSERT_EQ(expected.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Formatter formatter(cases[i].first, cases[i].second);
            EXPECT_EQ(formatter.format(sampleRecord(created)), expected[i].get<std::string>()) << cases[i].first;
        }
    }
}

// The constructor checks the format, so a bad one shows up before a record is logged. Refused are
// formats without a named field, unknown names, conversions that do not fit the field's type (text
// as %d, a float as %x), a width taken from an argument, and unfinished references.
TEST(LogFormatter, RefusesFormatsItCannotFill)
{
    for (const char* fmt : { "no fields", "%(nope)s", "%(message)d", "%(created)x", "%(message)s %", "%s %(name)s",
             "%(message)*s", "%(message)y", "%(message" })
        EXPECT_THROW(Formatter { fmt }, LoggingConfigError) << fmt;
}

TEST(Logging, RoutingAgreesWithPythonDictConfig)
{
    testsupport::TempDir ours;
    testsupport::TempDir theirs;
    // The folder of the log files is the only thing in which the two configurations differ, so the
    // files can be compared one to one. The path is pasted into JSON text as it is and must hold
    // no quotes or backslashes.
    auto config = [](const std::filesystem::path& dir) {
        return Json::parse(R"({
          "version": 1,
          "formatters": {"plain": {"format": "%(name)s|%(levelname)s|%(message)s"},
                         "short": {"format": "%(levelname).1s %(message)s"}},
          "handlers": {
            "all": {"class": "logging.FileHandler", "filename": ")"
            + (dir / "all.log").string() + R"(", "formatter": "plain", "level": "DEBUG"},
            "warn": {"class": "logging.FileHandler", "filename": ")"
            + (dir / "warn.log").string() + R"(", "formatter": "short", "level": 30, "mode": "w"},
            "top": {"class": "logging.FileHandler", "filename": ")"
            + (dir / "root.log").string() + R"(", "encoding": "utf-8", "delay": true},
            "quiet": {"class": "logging.NullHandler"}
          },
          "loggers": {
            "cmpPexandro": {"level": "DEBUG", "handlers": ["all"], "propagate": false},
            "cmpResult": {"level": "INFO", "handlers": ["all", "warn"]},
            "cmpScanner": {"handlers": ["warn", "quiet"]},
            "cmpA": {"level": "ERROR"}
          },
          "root": {"level": "INFO", "handlers": ["top"]}
        })");
    };
    // Loggers taken before the configuration: a child of a configured one survives, the
    // others are disabled.
    const std::vector<std::string> before = { "cmpOld", "cmpA.b", "cmpResult.child" };
    // Each row is logger, numeric level, message, with "" for the root. The cmpPexandro rows stay
    // in all.log because it does not propagate. cmpA.b takes the level ERROR from cmpA, so its
    // warning is dropped, while the error of cmpA.b.c reaches root.log. cmpScanner has no level
    // and uses the root's INFO: its info line passes the logger, is held back by the warn handler
    // and still lands in root.log.
    const Json calls = Json::parse(R"([
      ["cmpPexandro", 10, "step one"], ["cmpPexandro", 20, "result: SAFE"], ["cmpPexandro.sub", 10, "sub debug"],
      ["cmpResult", 10, "not shown"], ["cmpResult", 20, "4.1.8, 0, Success"], ["cmpResult", 40, "4.1.8, 13, xml"],
      ["cmpResult.child", 20, "child info"], ["cmpScanner", 20, "scanner info"], ["cmpScanner", 40, " 21 | conn"],
      ["cmpA", 30, "a warning"], ["cmpA", 40, "a error"], ["cmpA.b", 30, "ab warning"], ["cmpA.b.c", 40, "abc error"],
      ["cmpOld", 50, "old critical"], ["", 10, "root debug"], ["", 20, "Develop Mode:  \tTrue"],
      ["cmpOther", 30, "other warning"], ["cmpOther", 15, "level fifteen"], ["cmpOther", 25, "level 25"]
    ])");

    const Json pythonInput = { config(theirs.path()), before, calls };
    const Json done = oracle::python(R"(
import json, logging, logging.config, sys
config, before, calls = json.load(sys.stdin)
for name in before:
    logging.getLogger(name)
logging.config.dictConfig(config)
for name, level, message in calls:
    logging.getLogger(name or None).log(level, message)
logging.shutdown()
print("true")
)",
        pythonInput);
    // The script prints its answer after logging.shutdown, so the files in theirs are complete
    // from here on.
    ASSERT_EQ(done, Json(true));

    // These loggers have to exist before dictConfig runs, since only loggers already known can be
    // disabled by it. cmpOld then stays silent even at level 50.
    for (const auto& name : before)
        (void)getLogger(name);
    dictConfig(config(ours.path()));
    for (const auto& call : calls)
        getLogger(call[0].get<std::string>()).log(call[1].get<int>(), call[2].get<std::string>());
    shutdownLogging();

    for (const char* file : { "all.log", "warn.log", "root.log" })
        EXPECT_EQ(readAll(ours / file), readAll(theirs / file)) << file;
    // The comparison above would also hold if both sides had written nothing, so one known line is
    // looked for.
    EXPECT_NE(readAll(ours / "all.log").find("cmpPexandro|DEBUG|step one\n"), std::string::npos);
}

// The root is set to DEBUG, so no logger level holds back the info line; it is the fallback for
// records without a handler that starts at WARNING. It writes the bare message and a line end.
TEST(Logging, WithoutHandlersWarningsGoToStandardError)
{
    dictConfig(Json::parse(R"({"version": 1, "disable_existing_loggers": false, "root": {"level": "DEBUG"}})"));
    testing::internal::CaptureStderr();
    getLogger("lonely").info("not for stderr");
    getLogger("lonely").warning("for stderr");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "for stderr\n");
}

TEST(Logging, RelocatedHandlersWriteIntoTheOutputFolder)
{
    testsupport::TempDir output;
    Json config = Json::parse(R"({
      "version": 1,
      "formatters": {"f": {"format": "%(asctime)s %(levelname)s %(name)s: %(message)s", "datefmt": "%Y"}},
      "handlers": {
        "main": {"class": "logging.FileHandler", "filename": "C:\\ProgramData\\Pexandro\\pexandro.log",
                 "formatter": "f"},
        "scanner": {"class": "logging.FileHandler", "filename": "logs/scanner.log", "level": "ERROR"},
        "drive": {"class": "logging.FileHandler", "filename": "C:drive.log"},
        "console": {"class": "logging.StreamHandler", "stream": "ext://sys.stdout", "level": "CRITICAL"}
      },
      "loggers": {"relScanner": {"handlers": ["scanner"]}},
      "root": {"level": "DEBUG", "handlers": ["main", "drive", "console"]}
    })");
    // Edits the configuration in place and must run before dictConfig, which opens the files. Only
    // the last part of each name is kept, with backslash, slash and a drive prefix all taken as
    // separators: "C:drive.log" becomes drive.log in the output folder.
    relocateLogFiles(config, output.path().string());
    EXPECT_EQ(config["handlers"]["main"]["filename"], (output / "pexandro.log").string());
    EXPECT_EQ(config["handlers"]["scanner"]["filename"], (output / "scanner.log").string());
    EXPECT_EQ(config["handlers"]["drive"]["filename"], (output / "drive.log").string());
    // A handler that writes to a stream has no file name and must not be given one.
    EXPECT_FALSE(config["handlers"]["console"].contains("filename"));

    dictConfig(config);
    getLogger().debug("settings echo");
    getLogger("relScanner").error(" 21 | ScannerConnectionError");
    shutdownLogging();
    // The year is taken in local time, as the "%Y" date format of the configuration is.
    const std::string year = std::to_string(1900 + [] {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        return local.tm_year;
    }());
    // The main handler hangs on the root and gets both records, the second by propagation from
    // relScanner. The scanner handler has no formatter and writes the message alone.
    EXPECT_EQ(testsupport::readFile(output / "pexandro.log"),
        year + " DEBUG root: settings echo\n" + year + " ERROR relScanner:  21 | ScannerConnectionError\n");
    EXPECT_EQ(testsupport::readFile(output / "scanner.log"), " 21 | ScannerConnectionError\n");
    EXPECT_TRUE(std::filesystem::exists(output / "drive.log"));
}

// Relocation throws if there is no "handlers" entry, and also if no handler writes to the
// analyzer's own log: here the only file is other.log.
TEST(Logging, RelocationNeedsHandlersAndTheAnalyzerLog)
{
    Json none = Json::parse(R"({"version": 1})");
    EXPECT_THROW(relocateLogFiles(none, "/tmp"), LoggingConfigError);
    Json other = Json::parse(R"({"version": 1, "handlers": {"h": {"class": "logging.FileHandler",
                                 "filename": "C:\\logs\\other.log"}}})");
    EXPECT_THROW(relocateLogFiles(other, "/tmp"), LoggingConfigError);
}

TEST(Logging, RefusedConfigurationsKeepTheCurrentOne)
{
    testsupport::TempDir dir;
    const std::string good = (dir / "good.log").string();
    dictConfig(Json::parse(R"({"version": 1, "handlers": {"h": {"class": "logging.FileHandler", "filename": ")" + good
        + R"("}}, "loggers": {"keep": {"level": "INFO", "handlers": ["h"], "propagate": false}}})"));

    // Two folders on this path do not exist. The handler must fail to open its file and not create
    // them, which is checked after the loop.
    const std::string missingFolder = (dir / "no" / "such" / "x.log").string();
    const std::vector<std::string> refused = {
        R"({"handlers": {}})",
        R"({"version": 2})",
        R"({"version": 1, "incremental": true})",
        R"({"version": 1, "handlers": {"h": {"class": "logging.handlers.SysLogHandler"}}})",
        R"({"version": 1, "handlers": {"h": {"class": "logging.StreamHandler", "stream": "ext://sys.stdin"}}})",
        R"({"version": 1, "handlers": {"h": {"class": "logging.StreamHandler", "formatter": "missing"}}})",
        R"({"version": 1, "handlers": {"h": {"class": "logging.StreamHandler", "maxBytes": 10}}})",
        R"({"version": 1, "handlers": {"h": {"class": "logging.StreamHandler", "level": "debug"}}})",
        R"({"version": 1, "handlers": {"h": {"class": "logging.FileHandler", "filename": ")" + missingFolder
            + R"("}}})",
        R"({"version": 1, "formatters": {"f": {"format": "%(nothing)s"}}})",
        R"({"version": 1, "formatters": {"f": {"format": "{message}", "style": "{"}}})",
        R"({"version": 1, "loggers": {"x": {"handlers": ["missing"]}}})",
        R"({"version": 1, "root": {"level": "LOUD"}})",
        R"({"version": 1, "filters": {"f": {"name": "x"}}})",
    };
    // Each text is refused for a single reason, such as a wrong or absent version, an unsupported
    // class, stream or style, a name that is not defined, an unknown option or a level in lower
    // case.
    for (const auto& text : refused)
        EXPECT_THROW(dictConfig(Json::parse(text)), LoggingConfigError) << text;
    EXPECT_FALSE(std::filesystem::exists(missingFolder));

    // The logger and the open file of the first configuration must still work after all the
    // refusals; a dictConfig that tore down the old setup before checking the new one would lose
    // this line.
    getLogger("keep").info("still configured");
    shutdownLogging();
    EXPECT_EQ(testsupport::readFile(good), "still configured\n");
}
