#include "tools/support/ToolSettings.h"

#include "Pexandro/miscellaneous/WinPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace Pexandro;
namespace fs = std::filesystem;

TEST(ToolSettings, PathsComeFromTheEnvironmentOrDefaultInsideTheAnalyzerFolder)
{
    const fs::path analyzer = misc::module_path();
    struct Case {
        const char* value; // null: unset
        fs::path expected;
    };
    const std::vector<Case> cases = {
        { nullptr, analyzer / "devtools/samples" },
        { "", analyzer / "devtools/samples" },
        { "elsewhere/scans", analyzer / "elsewhere/scans" },
        { "/data/scans", "/data/scans" },
        { "..\\shared\\scans", analyzer / "../shared/scans" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("PEXANDRO_TEST_SETTING", c.value, 1);
        else
            ::unsetenv("PEXANDRO_TEST_SETTING");
        EXPECT_EQ(tools::settingPath("PEXANDRO_TEST_SETTING", "devtools/samples"), c.expected);
    }
    ::unsetenv("PEXANDRO_TEST_SETTING");
}
