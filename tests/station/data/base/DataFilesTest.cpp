/*
 * Checks that DeleteOldDatFiles removes .dat working files from one folder and reports the count
 * in the log. The shared logFile() is opened on a second folder, so the log is not among the files
 * being cleaned up, and it is closed before its text is read.
 */
#include "data/base/DataFiles.h"
#include "data/base/Log.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorvel;

TEST(DeleteOldDatFiles, DeletesWorkingFilesAndLogsCounts)
{
    testsupport::TempDir dir;
    // The second name goes on after ".dat" and the third is in capitals, and both must go.
    // "data.txt" contains "dat" without the dot before it and must stay.
    for (const char* name : { "quorvelv.dat", "PROst.datQX3676WL01230070", "samples.DAT", "keep.db", "data.txt" })
        testsupport::writeFile(dir / name, "x");
    // A folder with a matching name is neither deleted nor counted, which is why the log must say
    // 3 and not 4.
    std::filesystem::create_directory(dir / "sub.dat");
    testsupport::TempDir logDir;
    logFile().open(QString::fromStdString(logDir.path().string()));

    DeleteOldDatFiles(QString::fromStdString(dir.path().string()));
    logFile().close();

    EXPECT_FALSE(std::filesystem::exists(dir / "quorvelv.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir / "PROst.datQX3676WL01230070"));
    EXPECT_FALSE(std::filesystem::exists(dir / "samples.DAT"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keep.db"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "sub.dat"));
    const std::string log = testsupport::readFile(logDir / "quorvel.log");
    EXPECT_NE(log.find("Deleting old .dat archives"), std::string::npos);
    EXPECT_NE(log.find(" 3 .dat files were deleted"), std::string::npos);
    EXPECT_EQ(log.find(" 4 .dat files"), std::string::npos);
}

TEST(DeleteOldDatFiles, NothingToDeleteLogsOnlyTheHeading)
{
    testsupport::TempDir dir;
    testsupport::TempDir logDir;
    logFile().open(QString::fromStdString(logDir.path().string()));
    DeleteOldDatFiles(QString::fromStdString(dir.path().string()));
    logFile().close();
    const std::string log = testsupport::readFile(logDir / "quorvel.log");
    EXPECT_NE(log.find("Deleting old .dat archives"), std::string::npos);
    // With a count of zero the line with the count is left out.
    EXPECT_EQ(log.find("were deleted"), std::string::npos);
}
