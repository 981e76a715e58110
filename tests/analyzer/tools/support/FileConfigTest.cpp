#include "tools/support/FileConfig.h"

#include "Pexandro/miscellaneous/Logging.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

using namespace Pexandro;
namespace fs = std::filesystem;

namespace {

// Logs the same calls through misc's loggers and through Python's logging after
// each side has applied the configuration file; "pre" and "app.child" exist before.
const char* const kPythonSide = R"(
import logging, logging.config, sys
conf, disable = sys.argv[1], sys.argv[2] == "1"
pre, child = logging.getLogger("pre"), logging.getLogger("app.child")
try:
    logging.config.fileConfig(conf, disable_existing_loggers=disable)
except Exception as e:
    print("refused:", type(e).__name__, e)
    sys.exit(3)
logging.getLogger().debug("r-debug")
logging.getLogger().warning("r-warn")
logging.getLogger("app").info("a-info")
logging.getLogger("app").warning("a-warn")
child.debug("c-debug")
child.error("c-error")
pre.warning("p-warn")
logging.getLogger("other").info("o-info")
logging.shutdown()
)";

// Every file of `dir` but the configuration, with its content.
std::map<std::string, std::string> logFiles(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "log.conf")
            files[entry.path().filename().string()] = testsupport::readFile(entry.path());
    return files;
}

// The configuration with "{dir}" standing for the folder its log files go to.
std::string withDir(std::string text, const fs::path& dir)
{
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir.string());
    return text;
}

struct Case {
    const char* what;
    const char* conf;
    bool disable;
};

} // namespace

TEST(FileConfig, LogsAsPythonsFileConfigDoes)
{
    const std::vector<Case> cases = {
        { "root only, default levels and formatter",
            R"([loggers]
keys=root
[handlers]
keys=all
[formatters]
keys=
[logger_root]
handlers=all
[handler_all]
class=FileHandler
args=('{dir}/all.log',)
)",
            false },
        { "named logger without propagation, handler levels, kwargs, references",
            R"([DEFAULT]
folder={dir}
[loggers]
keys=root, app
[handlers]
keys=all,appfile
[formatters]
keys=plain
[logger_root]
level=DEBUG
handlers=all
[logger_app]
qualname=app
level=WARNING
handlers=appfile
propagate=0
[handler_all]
class=logging.FileHandler
level=INFO
formatter=plain
args=('%(folder)s/all.log', 'w')
[handler_appfile]
class=FileHandler
formatter=plain
args=[]
kwargs={'filename': r'%(folder)s/app.log', 'delay': True}
[formatter_plain]
format=%(name)s|%(levelname)s|%(message)s
datefmt=
)",
            false },
        { "existing loggers disabled, a child of a named logger kept",
            R"([loggers]
keys=root,app
[handlers]
keys=all,none
[formatters]
keys=f
[logger_root]
level=NOTSET
handlers=all
[logger_app]
qualname=app
handlers=none
[handler_all]
class=FileHandler
formatter=f
args=("{dir}/all.log", "a")
[handler_none]
class=NullHandler
[formatter_f]
format=%(levelno)d %(name)-9s %(message)s
)",
            true },
        { "the same with existing loggers left enabled",
            R"([loggers]
keys=root,app
[handlers]
keys=all
[formatters]
keys=f
[logger_root]
level=DEBUG
handlers=
[logger_app]
qualname=app.child
level=ERROR
handlers=all
propagate=1
[handler_all]
class=FileHandler
formatter=f
args=("{dir}/all.log",)
[formatter_f]
format=%(levelname)s:%(message)s
)",
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir cppDir, pyDir;
        testsupport::writeFile(cppDir / "log.conf", withDir(c.conf, cppDir.path()));
        testsupport::writeFile(pyDir / "log.conf", withDir(c.conf, pyDir.path()));
        const auto py = testsupport::runPython(kPythonSide, { (pyDir / "log.conf").string(), c.disable ? "1" : "0" });
        ASSERT_EQ(py.exitCode, 0) << py.out << py.err;
        const auto cpp = testsupport::run({ FILE_CONFIG_PROBE, (cppDir / "log.conf").string(), c.disable ? "1" : "0" });
        ASSERT_EQ(cpp.exitCode, 0) << cpp.out << cpp.err;
        EXPECT_EQ(logFiles(cppDir.path()), logFiles(pyDir.path()));
        // Python's last resort writes WARNING and above when no handler is found.
        EXPECT_EQ(cpp.err, py.err);
        EXPECT_FALSE(logFiles(cppDir.path()).empty());
    }
}

TEST(FileConfig, StreamHandlersWriteToTheNamedStream)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "log.conf", R"([loggers]
keys=root,app
[handlers]
keys=out,err
[formatters]
keys=f
[logger_root]
level=INFO
handlers=out,err
[logger_app]
qualname=app
handlers=
level=DEBUG
[handler_out]
class=StreamHandler
formatter=f
args=(sys.stdout,)
[handler_err]
class=StreamHandler
level=ERROR
formatter=f
args=()
[formatter_f]
format=<%(name)s %(message)s>
)");
    const auto py = testsupport::runPython(kPythonSide, { (dir / "log.conf").string(), "0" });
    ASSERT_EQ(py.exitCode, 0) << py.err;
    const auto cpp = testsupport::run({ FILE_CONFIG_PROBE, (dir / "log.conf").string(), "0" });
    ASSERT_EQ(cpp.exitCode, 0) << cpp.err;
    EXPECT_EQ(cpp.out, py.out);
    EXPECT_EQ(cpp.err, py.err);
    EXPECT_EQ(py.err, "<app.child c-error>\n");
}

TEST(FileConfig, RefusesWhatPythonRefusesAndKeepsTheFormerConfiguration)
{
    const std::string good = R"([loggers]
keys=root
[handlers]
keys=h
[formatters]
keys=
[logger_root]
level=DEBUG
handlers=h
[handler_h]
class=FileHandler
args=('{dir}/kept.log',)
)";
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "root not among the loggers",
            "[loggers]\nkeys=app\n[handlers]\nkeys=\n[formatters]\nkeys=\n"
            "[logger_app]\nqualname=app\nhandlers=\n" },
        { "no formatters section", "[loggers]\nkeys=root\n[handlers]\nkeys=\n[logger_root]\nhandlers=\n" },
        { "a listed handler without its section",
            "[loggers]\nkeys=root\n[handlers]\nkeys=h\n[formatters]\nkeys=\n[logger_root]\nhandlers=h\n" },
        { "the root logger without handlers key",
            "[loggers]\nkeys=root\n[handlers]\nkeys=\n[formatters]\nkeys=\n[logger_root]\nlevel=INFO\n" },
        { "a logger without qualname",
            "[loggers]\nkeys=root,a\n[handlers]\nkeys=\n[formatters]\nkeys=\n[logger_root]\nhandlers=\n"
            "[logger_a]\nhandlers=\n" },
        { "an unknown level",
            "[loggers]\nkeys=root\n[handlers]\nkeys=\n[formatters]\nkeys=\n"
            "[logger_root]\nlevel=LOUD\nhandlers=\n" },
        { "a file handler without a file name",
            "[loggers]\nkeys=root\n[handlers]\nkeys=h\n[formatters]\nkeys=\n[logger_root]\nhandlers=h\n"
            "[handler_h]\nclass=FileHandler\n" },
        { "an unknown keyword argument",
            "[loggers]\nkeys=root\n[handlers]\nkeys=h\n[formatters]\nkeys=\n[logger_root]\nhandlers=h\n"
            "[handler_h]\nclass=StreamHandler\nkwargs={'strem': sys.stdout}\n" },
        { "args that are no Python literal",
            "[loggers]\nkeys=root\n[handlers]\nkeys=h\n[formatters]\nkeys=\n[logger_root]\nhandlers=h\n"
            "[handler_h]\nclass=FileHandler\nargs=('x.log', \n" },
        { "a handler formatter that is not listed",
            "[loggers]\nkeys=root\n[handlers]\nkeys=h\n[formatters]\nkeys=\n[logger_root]\nhandlers=h\n"
            "[handler_h]\nclass=NullHandler\nformatter=nope\n" },
        { "a key before any section", "keys=root\n" },
    };
    const char* python = R"(
import logging.config, sys
try:
    logging.config.fileConfig(sys.argv[1])
except Exception as e:
    print(type(e).__name__)
    sys.exit(3)
)";
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "good.conf", withDir(good, dir.path()));
        testsupport::writeFile(dir / "bad.conf", text);
        const auto py = testsupport::runPython(python, { (dir / "bad.conf").string() });
        EXPECT_EQ(py.exitCode, 3) << "Python accepts it";

        tools::fileConfig(dir / "good.conf");
        EXPECT_THROW(tools::fileConfig(dir / "bad.conf"), misc::LoggingConfigError);
        misc::getLogger().info("still configured");
        misc::shutdownLogging();
        EXPECT_EQ(testsupport::readFile(dir / "kept.log"), "still configured\n");
    }
}

TEST(FileConfig, AMissingFileIsRefused)
{
    testsupport::TempDir dir;
    EXPECT_THROW(tools::fileConfig(dir / "log.conf"), misc::LoggingConfigError);
}
