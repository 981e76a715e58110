#include "app/StationStartup.h"
#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/datamodule.h"
#include "devices/tcpserver.h"
#include "installation/Installation.h"

#include "UiTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

class StationServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)app();
        std::filesystem::create_directories(m_tmp.path() / "data");
        InstallationSettings settings;
        settings.set("DatabasePassPhrase", dbtest::kPassPhrase);
        settings.set("DataDir", (m_tmp.path() / "data").string());
        setInstallationForTesting(settings);
        ::unsetenv(InstallationSettings::kDataDirEnv);
    }
    void TearDown() override
    {
        logFile().close();
        setInstallationForTesting(InstallationSettings());
    }
    QString dataDir() const { return QString::fromStdString((m_tmp.path() / "data").string()) + QLatin1Char('/'); }
    testsupport::TempDir m_tmp;
};

} // namespace

TEST_F(StationServices, DataFolderIsTheInstallationsAndRelativeOnesAreTakenFromTheProgramFolder)
{
    EXPECT_EQ(StationDataDir(), dataDir());
    InstallationSettings relative;
    relative.set("DataDir", "site-data");
    setInstallationForTesting(relative);
    EXPECT_EQ(StationDataDir(),
        QDir(QString::fromStdString(applicationDir().string())).filePath(QStringLiteral("site-data/")));
}

TEST_F(StationServices, LockLogDatabaseAndAccountsOfTheRealStation)
{
    TStationStartup first({});
    ASSERT_TRUE(first.acquireSingleInstance());
    {
        TStationStartup second({});
        EXPECT_FALSE(second.acquireSingleInstance());
    }
    first.openLog();
    first.log(2, QStringLiteral("hello"));
    EXPECT_NE(testsupport::readFile(m_tmp.path() / "data" / "quorvel.log").find(" hello\r\n"), std::string::npos);

    first.createAboutWindow();
    ASSERT_NE(first.aboutWindow(), nullptr);
    ASSERT_EQ(first.createDataModule(), DataModuleStatus::Ready);
    EXPECT_NE(DataModule1, nullptr);
    EXPECT_TRUE(std::filesystem::exists(m_tmp.path() / "data" / "quorvelp.db"));
    const auto admin = first.administratorAccount();
    ASSERT_TRUE(admin.has_value());
    EXPECT_TRUE(IsFirstRunPassword(admin->username, admin->password));
    EXPECT_EQ(first.configValue(QStringLiteral("company")), QString());
    EXPECT_EQ(first.configValue(QStringLiteral("Nivel")), QStringLiteral("3"));

    // Until the readers can be reached: a discovery thread that finds nothing, a service that never runs.
    EXPECT_NE(first.startDiscoveryThread(), nullptr);
    EXPECT_FALSE(first.isDiscoveryServiceRunning());
    first.startDiscoveryService();
    EXPECT_FALSE(first.platformText().isEmpty());
    const LanguageCodes codes = first.languageCodes();
    EXPECT_TRUE(codes.code.startsWith(codes.fallback));
    first.loadTranslations({ QStringLiteral("languages/qtbase_xx.qm") }); // missing: skipped
}

TEST_F(StationServices, MissingDataFolderLetsTheDataModuleTellTheUser)
{
    InstallationSettings settings;
    settings.set("DataDir", (m_tmp.path() / "absent").string());
    setInstallationForTesting(settings);
    ScriptedDialogs dialogs;
    setDialogs(&dialogs);
    {
        TStationStartup station({});
        EXPECT_TRUE(station.acquireSingleInstance());
        station.initializeApplication();
        EXPECT_EQ(station.createDataModule(), DataModuleStatus::MissingDataDir);
    }
    setDialogs(nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("The application's data directory is missing.")));
    EXPECT_FALSE(std::filesystem::exists(m_tmp.path() / "absent"));
    EXPECT_EQ(DataModule1, nullptr);
}
