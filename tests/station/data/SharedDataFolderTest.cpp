// A data folder that the department's desktop users share through their group: the
// installation gives it the default ACL of its folders (tmpfiles.d, quorvel-setup), under
// which whatever the station makes there is the group's to write, whatever the user's file
// mode mask. A folder without it (a checkout's ./data) keeps to the user's own mask.
#include "DbTestSupport.h"

#include "TestSupport.h"
#include "data/base/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

class SharedDataFolder : public dbtest::DataModuleFixture {
protected:
    void SetUp() override
    {
        m_mask = ::umask(022);
        DataModuleFixture::SetUp();
    }
    void TearDown() override
    {
        DataModuleFixture::TearDown();
        ::umask(m_mask);
    }
    // The modes of everything in the data folder, as `ls` would list them.
    std::map<std::string, mode_t> modes() const
    {
        std::map<std::string, mode_t> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dataPath())) {
            struct stat st { };
            EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
            out[std::filesystem::relative(entry.path(), dataPath()).string()] = st.st_mode & 07777;
        }
        return out;
    }
    mode_t m_mask = 022;
};

} // namespace

TEST_F(SharedDataFolder, EveryFileTheStationMakesIsWritableForTheGroupWhateverTheMask)
{
    // As the package's tmpfiles.d entry leaves the folder, before the station's log is made.
    quorvel::logFile().close();
    std::filesystem::remove(dataPath() / "quorvel.log");
    std::filesystem::permissions(dataPath(), std::filesystem::perms(02770));
    const auto acl
        = testsupport::run({ "setfacl", "-m", "default:group::rwx,default:other::---", dataPath().string() });
    ASSERT_EQ(acl.exitCode, 0) << acl.err;
    quorvel::logFile().open(dataDir());
    openModule().reset();
    const auto made = modes();
    ASSERT_TRUE(made.contains("quorvelp.db") && made.contains("quorvel.log"));
    for (const auto& [name, mode] : made)
        EXPECT_EQ(mode, 0660u) << name << " has mode " << std::oct << mode;
}

TEST_F(SharedDataFolder, AFolderOfOneUserKeepsToThatUsersMask)
{
    openModule().reset();
    const auto made = modes();
    ASSERT_TRUE(made.contains("quorvelp.db") && made.contains("quorvel.log"));
    for (const auto& [name, mode] : made)
        EXPECT_EQ(mode, 0644u) << name << " has mode " << std::oct << mode;
}
