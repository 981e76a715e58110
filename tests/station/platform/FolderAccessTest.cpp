#include "platform/FolderAccess.h"

#include "TestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorvel::platform;
namespace fs = std::filesystem;

// A file is named where it really is: through a link to its folder, also when the file
// or the folder the link names is missing.
TEST(ResolvedPath, FollowsTheLinksOfTheFolderAlsoToWhatIsMissing)
{
    testsupport::TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "etc" / "analyzer");
    testsupport::writeFile(root / "etc" / "analyzer" / "log.conf", "x");
    fs::create_directories(root / "main");
    fs::create_directory_symlink(root / "etc" / "analyzer", root / "main" / "bin");
    fs::create_directory_symlink(root / "etc" / "never-made", root / "main" / "gone");
    const struct {
        fs::path path;
        fs::path named;
    } cases[] = {
        { root / "main" / "bin" / "log.conf", root / "etc" / "analyzer" / "log.conf" },
        { root / "main" / "bin" / "config.ini", root / "etc" / "analyzer" / "config.ini" },
        { root / "main" / "gone" / "config.ini", root / "etc" / "never-made" / "config.ini" },
        { root / "main" / "." / "plain" / ".." / "config.ini", root / "main" / "config.ini" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvedPath(QString::fromStdString(c.path.string())).toStdString(), c.named.string()) << c.path;
}

// Only a folder that exists and may not be written has a reason; a folder that may be,
// a missing one and a file have none.
TEST(UnwritableReason, IsGivenOnlyForAnExistingFolderThatMayNotBeWritten)
{
    testsupport::TempDir tmp;
    const QString folder = QString::fromStdString(tmp.path().string());
    EXPECT_FALSE(UnwritableReason(folder).has_value());
    EXPECT_FALSE(UnwritableReason(folder + QStringLiteral("/missing")).has_value());
    testsupport::writeFile(tmp.path() / "file", "x");
    EXPECT_FALSE(UnwritableReason(folder + QStringLiteral("/file")).has_value());
    testsupport::RefusingFolder refusing(tmp.path());
    const std::optional<QString> reason = UnwritableReason(folder);
    ASSERT_TRUE(reason.has_value());
    EXPECT_FALSE(reason->isEmpty());
}
