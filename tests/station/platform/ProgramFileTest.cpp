#include "platform/ProgramFile.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

using quorvel::platform::ProgramFile;
namespace fs = std::filesystem;

namespace {

// What an upgrade does: a new file is written beside the old one and renamed into its place.
void replaceByRename(const fs::path& file)
{
    const fs::path next = file.string() + ".dpkg-new";
    fs::copy_file(file, next);
    fs::rename(next, file);
}

} // namespace

TEST(ProgramFile, AFileIsReplacedWhenAnotherTakesItsNameNotWhenItIsGone)
{
    testsupport::TempDir tmp;
    const fs::path file = tmp / "quorvel";
    testsupport::writeFile(file, "program 1");
    const ProgramFile watched(QString::fromStdString(file.string()));
    EXPECT_FALSE(watched.replaced());
    replaceByRename(file);
    EXPECT_TRUE(watched.replaced());
    fs::remove(file);
    EXPECT_FALSE(watched.replaced());
    EXPECT_FALSE(ProgramFile(QString::fromStdString((tmp / "none").string())).replaced());
}

// The running program itself, as an upgrade meets it: a copy of a small program renames a
// new file over its own and looks again (ProgramFileChild.cpp).
TEST(ProgramFile, TheRunningProgramNoticesANewFileInItsPlace)
{
    testsupport::TempDir tmp;
    const fs::path copy = tmp / "quorvel";
    fs::copy_file(PROGRAM_FILE_CHILD, copy);
    fs::permissions(copy, fs::perms::owner_all);
    const auto child = testsupport::run({ copy.string() });
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_EQ(child.out, "path " + copy.string() + "\nreplaced before 0, after 1, seen after 1, same path 1\n");
}
