#include "installation/Installation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using quorvel::InstallationSettings;

TEST(InstallationSettings, MissingFileMeansDefaults)
{
    testsupport::TempDir dir;
    const auto s = InstallationSettings::fromFile(dir / "absent.ini");
    EXPECT_EQ(s.databasePassPhrase(), "Hm5rXoBp2w");
    EXPECT_EQ(s.proStatePassPhrase(), "Wq2nTzLf4c");
    EXPECT_EQ(s.analyzerResultKey().size(), 16u);
    EXPECT_EQ(s.sessionKeyConstant().size(), 48u);
}

TEST(InstallationSettings, FileValuesOverrideDefaults)
{
    const auto s = InstallationSettings::fromText("; site settings\n[station]\nDatabasePassPhrase = other\n"
                                                  "AnalyzerResultKey=ABCDEFGHIJKLMNOP\r\nReaderPort = 2424\n"
                                                  "SessionKeyConstant = "
        + std::string(96, 'f') + "\n");
    EXPECT_EQ(s.databasePassPhrase(), "other");
    EXPECT_EQ(s.analyzerResultKey(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(s.intValue("ReaderPort", 24), 2424);
    EXPECT_EQ(s.intValue("Missing", 24), 24);
    EXPECT_EQ(s.sessionKeyConstant(), std::string(48, '\xff'));
}

TEST(InstallationSettings, MalformedSessionConstantFallsBackToDefault)
{
    const auto bad = InstallationSettings::fromText("SessionKeyConstant = " + std::string(96, 'z') + "\n");
    EXPECT_EQ(bad.sessionKeyConstant(), InstallationSettings().sessionKeyConstant());
}

TEST(InstallationSettings, DataDirFromEnvironmentWinsAndEndsWithSlash)
{
    const auto s = InstallationSettings::fromText("DataDir = /srv/quorvel\n");
    ::unsetenv(InstallationSettings::kDataDirEnv);
    EXPECT_EQ(s.dataDir(), "/srv/quorvel/");
    ::setenv(InstallationSettings::kDataDirEnv, "/tmp/q", 1);
    EXPECT_EQ(s.dataDir(), "/tmp/q/");
    ::unsetenv(InstallationSettings::kDataDirEnv);
    EXPECT_EQ(InstallationSettings().dataDir(), "/var/lib/quorvel/");
}

TEST(InstallationSettings, ReaderPortDefaultsTo24AndRejectsImpossiblePorts)
{
    EXPECT_EQ(InstallationSettings().readerPort(), 24);
    EXPECT_EQ(InstallationSettings::fromText("ReaderPort = 2424\n").readerPort(), 2424);
    for (const char* bad : { "0", "65536", "-5", "24x" })
        EXPECT_EQ(InstallationSettings::fromText(std::string("ReaderPort = ") + bad + "\n").readerPort(), 24) << bad;
}
