/*
 * Compares the winpath functions with Python's ntpath, which applies Windows path rules on any
 * platform. One Python run receives the whole path list as JSON and returns the expected results,
 * which the loops then check by index. Fixed examples for module_path and join_paths follow, and
 * then tests of how the module's folder is found and used as the base for relative paths.
 */
#include "Pexandro/miscellaneous/WinPath.h"

#include "OracleSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

namespace {

// The list mixes drive, share, rooted, drive-relative ("C:pexandro.log"), empty and dotted paths.
// Each is also joined to each, so the 26 entries give 676 joins, and a new entry is tested against
// all the others without further code.
const std::vector<std::string> kPaths = { "C:\\a\\b\\c.x", "C:/a//b/./c.x", "C:\\out\\", "C:\\out", "/home/u/x",
    "//host/share/dir/f", "\\\\host\\share", "\\\\?\\UNC\\host\\share\\x", "c:", "c:x\\y", "a/../../b", "/../a",
    "C:\\..\\a", "./a/./b/", "", ".", "..", "a\\b\\..\\..", "x/y\\\\z", "D:rel\\..\\x", "pexandro.log",
    "C:pexandro.log", "C:\\logs\\pexandro.log", "logs/pexandro.log", "\\\\", "///x" };

} // namespace

TEST(WinPath, AgreesWithNtpath)
{
    // Python's ntpath holds the Windows rules; our results only respell "\" as "/".
    const Json expected = oracle::python(R"(
import json, ntpath, sys
paths = json.load(sys.stdin)
out = {"norm": [], "split": [], "abs": [], "join": []}
for p in paths:
    out["norm"].append(ntpath.normpath(p))
    out["split"].append(list(ntpath.split(p)))
    out["abs"].append(ntpath.isabs(p))
    out["join"].append([ntpath.join(p, q) for q in paths])
print(json.dumps(out))
)",
        Json(kPaths));
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
        const std::string& p = kPaths[i];
        SCOPED_TRACE(p);
        // The functions with Windows in their name are compared with ntpath's text as it is; the
        // others are compared after toNative.
        EXPECT_EQ(winpath::normPathWindows(p), expected["norm"][i].get<std::string>());
        EXPECT_EQ(winpath::normPath(p), winpath::toNative(expected["norm"][i].get<std::string>()));
        EXPECT_EQ(winpath::splitWindows(p).first, expected["split"][i][0].get<std::string>());
        EXPECT_EQ(winpath::baseName(p), expected["split"][i][1].get<std::string>());
        EXPECT_EQ(winpath::dirName(p), winpath::toNative(expected["split"][i][0].get<std::string>()));
        EXPECT_EQ(winpath::isAbsolute(p), expected["abs"][i].get<bool>());
        for (std::size_t j = 0; j < kPaths.size(); ++j) {
            EXPECT_EQ(winpath::joinWindows(p, kPaths[j]), expected["join"][i][j].get<std::string>()) << kPaths[j];
            EXPECT_EQ(join_paths(p, kPaths[j]), winpath::toNative(expected["join"][i][j].get<std::string>()));
        }
    }
}

TEST(WinPath, ModulePathAndJoinExamples)
{
    EXPECT_EQ(module_path("C:\\a\\b\\c.x"), "C:/a/b");
    // The path is normalised before its last part is cut: "C:/a//b/./c.x" becomes C:/a/b/c.x,
    // which leaves C:/a/b.
    EXPECT_EQ(module_path("C:/a//b/./c.x"), "C:/a/b");
    EXPECT_EQ(module_path("/opt/quorvel/main/../main/libx.so"), "/opt/quorvel/main");
    // A bare file name has no folder part, and the result is "." rather than an empty text.
    EXPECT_EQ(module_path("c.x"), ".");
    EXPECT_EQ(join_paths("C:\\out", "tmp.bmp"), "C:/out/tmp.bmp");
    EXPECT_EQ(join_paths("C:\\out\\", "tmp.bmp"), "C:/out/tmp.bmp");
    EXPECT_EQ(join_paths("/data/out", "bin\\settings_iqs.conf"), "/data/out/bin/settings_iqs.conf");
    // A rooted second path replaces the first one, and so does a path on another drive, as the
    // next line shows.
    EXPECT_EQ(join_paths("/data/out", "/elsewhere/f"), "/elsewhere/f");
    EXPECT_EQ(join_paths("C:\\data", "D:\\f"), "D:/f");
}

TEST(WinPath, ModulePathWithoutArgumentIsTheLibraryFolder)
{
    const std::filesystem::path expected = std::filesystem::canonical(QUORVEL_APP_DIR "/main");
    // Both sides are made canonical so that links or ".." in either spelling do not matter.
    EXPECT_EQ(std::filesystem::canonical(module_path()), expected);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(module_path()) / "libpexandro_miscellaneous.so"));
    // Another module finds its own file through an object of its own.
    static const char anchor = 0;
    // The anchor's address lies in the test program, so the file found is the running executable
    // and not the library.
    EXPECT_EQ(std::filesystem::canonical(moduleFile(&anchor)), std::filesystem::canonical("/proc/self/exe"));
}

TEST(WinPath, RelativePathsResolveAgainstTheAnalyzerFolder)
{
    // The base is the module's folder, not the current directory of the process.
    EXPECT_EQ(toFsPath("bin\\config.ini"), std::filesystem::path(module_path()) / "bin/config.ini");
    EXPECT_EQ(toFsPath("/tmp\\x"), std::filesystem::path("/tmp/x"));
}
