/*
 * Tests the removal of files left in a folder by an earlier run and the check for tagged temporary
 * names. A file goes only if the caller's predicate accepts its name, it is a regular file and it
 * was last written before the given start.
 */
#include "Pexandro/miscellaneous/Leftovers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace Pexandro::misc;
namespace fs = std::filesystem;

TEST(Leftovers, OnlyAcceptedFilesFromBeforeTheStartAreRemoved)
{
    testsupport::TempDir dir;
    const auto start = fs::file_time_type::clock::now();
    const auto before = start - std::chrono::minutes(5);
    // The time is set after the write, which would otherwise reset it to now.
    const auto put = [&](const std::string& name, fs::file_time_type when) {
        testsupport::writeFile(dir / name, "x");
        fs::last_write_time(dir / name, when);
    };
    put("old.tmp", before);
    put("other.txt", before);
    put("new.tmp", start + std::chrono::seconds(2));
    fs::create_directories(dir / "folder.tmp");
    fs::create_symlink(dir / "other.txt", dir / "link.tmp");
    const auto isTmp = [](std::string_view name) { return name.ends_with(".tmp"); };

    EXPECT_EQ(remove_leftovers(dir.path(), isTmp, start), 1u);
    EXPECT_FALSE(fs::exists(dir / "old.tmp"));
    // symlink_status looks at the link itself; exists on the plain path would follow it to
    // other.txt.
    for (const char* name : { "other.txt", "new.tmp", "folder.tmp", "link.tmp" })
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
    // A missing folder counts as nothing to remove and is no error.
    EXPECT_EQ(remove_leftovers(dir / "missing", isTmp, start), 0u);
}

TEST(Leftovers, TaggedNamesHaveExactlyTheTagsLengthOfHexDigits)
{
    struct Case {
        const char* name;
        bool tagged;
    };
    // Each rejected name breaks one rule: upper case, five digits, seven digits, a letter past f,
    // a longer ending, no leading dot.
    for (const Case& c :
        { Case { ".a.ini.0f9e2d.tmp", true }, Case { ".a.ini.0F9E2D.tmp", false }, Case { ".a.ini.0f9e2.tmp", false },
            Case { ".a.ini.0f9e2d1.tmp", false }, Case { ".a.ini.0f9e2g.tmp", false },
            Case { ".a.ini.0f9e2d.tmpx", false }, Case { "a.ini.0f9e2d.tmp", false } }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_tagged_name(c.name, ".a.ini.", 6, ".tmp"), c.tagged);
    }
}
