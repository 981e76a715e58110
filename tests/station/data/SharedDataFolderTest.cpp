// A data folder that the department's desktop users share through their group: what the
// station makes there may be written by whoever the file mode mask lets in. The package's
// `quorvel` command starts the station with the mask 007.
#include "DbTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

class SharedDataFolder : public dbtest::DataModuleFixture {
protected:
    void SetUp() override
    {
        m_mask = ::umask(007);
        DataModuleFixture::SetUp();
    }
    void TearDown() override
    {
        DataModuleFixture::TearDown();
        ::umask(m_mask);
    }
    mode_t m_mask = 022;
};

} // namespace

TEST_F(SharedDataFolder, EveryFileTheStationMakesIsWritableForTheGroup)
{
    openModule().reset(); // a new database, upgraded at once with its backup copy
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataPath())) {
        struct stat st { };
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        const mode_t expected = S_ISDIR(st.st_mode) ? 0770 : 0660;
        EXPECT_EQ(st.st_mode & 0777, expected)
            << entry.path().filename() << " has mode " << std::oct << (st.st_mode & 0777);
        files += S_ISREG(st.st_mode) ? 1 : 0;
    }
    EXPECT_GE(files, 3); // the database, its backup copy and the log
}
