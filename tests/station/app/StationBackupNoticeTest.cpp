// The station tells its users in the notification bar when the automatic backups fail or
// stop, in the main window as the start-up builds it, over the status that a real run of
// the backup program left in the data folder. With QUORVEL_SCREENSHOT_DIR set, the window
// with each notice is written there as a picture.

#include "ProductionWindow.h"

#include "backup/BackupRun.h"
#include "data/store/DataStore.h"
#include "ui/common/WindowHelpers.h"
#include "ui/mainwindow/BackupNotice.h"

#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace quorvel;
using namespace quorvel::ui;

namespace backupnoticetest {

namespace fs = std::filesystem;

class StationBackupNotice : public uitest::ProductionWindow {
protected:
    [[nodiscard]] fs::path backups() const { return m_tmp.path() / "backups"; }
    // A run of the backup program on the station's data folder, as its timer starts it;
    // `daysAgo` sets its clock back.
    backup::RunOutcome runBackup(int daysAgo = 0)
    {
        backup::BackupSettings s;
        s.dataDir = dataDir();
        s.folder = QString::fromStdString(backups().string());
        s.workstation = QStringLiteral("ws-test");
        s.key = DatabaseKey();
        const QDateTime when = QDateTime::currentDateTime().addDays(-daysAgo);
        s.clock = [when] { return when; };
        return backup::RunBackup(s);
    }
    // The window once it has been shown and its first look at the backups made.
    TfrmMain& shown()
    {
        TfrmMain& window = openWindow();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        return window;
    }
    [[nodiscard]] QString bar() const
    {
        return m_window->pnlTopbar->isVisible() ? m_window->pnlTopbar->caption() : QString();
    }
    TBackupNotice& notice() const
    {
        auto* n = m_window->findChild<TBackupNotice*>(QStringLiteral("BackupNotice"));
        EXPECT_NE(n, nullptr);
        return *n;
    }
    void picture(const char* name) const
    {
        const char* folder = std::getenv("QUORVEL_SCREENSHOT_DIR");
        if (!folder || !*folder)
            return;
        const QString file = QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name));
        EXPECT_TRUE(m_window->grab().save(file)) << file.toStdString();
    }
};

} // namespace backupnoticetest

using namespace backupnoticetest;

TEST_F(StationBackupNotice, AFailedBackupIsShownAtStartAndTheDailyLookTellsItAgain)
{
    setSetting("BackupFolder", backups().string()); // a share that is not mounted
    const backup::RunOutcome failed = runBackup();
    ASSERT_FALSE(failed.ok);

    TfrmMain& window = shown();
    const QString text = bar();
    EXPECT_TRUE(text.startsWith(QStringLiteral("The backup of "))) << text.toStdString();
    EXPECT_NE(text.indexOf(QStringLiteral(" failed (folder ") + QString::fromStdString(backups().string())
                  + QStringLiteral("): cannot open the backup folder ")),
        -1)
        << text.toStdString();
    EXPECT_NE(text.indexOf(QStringLiteral("No such file or directory. There is no verified backup yet.")), -1)
        << text.toStdString();
    picture("backup-failed.png");

    // Once a day the window looks again: a good run since leaves nothing to tell; a failed
    // one is told again.
    QTimer* daily = notice().dailyTimer();
    ASSERT_TRUE(daily->isActive());
    EXPECT_EQ(daily->interval(), 24 * 3600 * 1000);
    fs::create_directories(backups());
    ASSERT_TRUE(runBackup().ok);
    window.pnlTopbar->setCaption(QString());
    daily->start(1);
    QTest::qWait(50);
    EXPECT_EQ(window.pnlTopbar->caption(), QString());
    fs::remove_all(backups());
    ASSERT_FALSE(runBackup().ok);
    QTest::qWait(50);
    daily->stop();
    EXPECT_NE(window.pnlTopbar->caption().indexOf(QStringLiteral("cannot open the backup folder")), -1)
        << window.pnlTopbar->caption().toStdString();
    EXPECT_NE(window.pnlTopbar->caption().indexOf(QStringLiteral("The last verified backup is from ")), -1);
}

TEST_F(StationBackupNotice, ABackupThatStoppedIsShownOnceTheSitesLimitHasPassed)
{
    setSetting("BackupFolder", backups().string());
    setSetting("BackupMaxAgeDays", "3");
    fs::create_directories(backups());
    ASSERT_TRUE(runBackup(4).ok); // the timer's last run, four days ago
    shown();
    const QString text = bar();
    EXPECT_TRUE(text.startsWith(QStringLiteral("No backup has been verified for 4 days (folder ")
        + QString::fromStdString(backups().string()) + QStringLiteral("): the last backup ran on ")))
        << text.toStdString();
    picture("backup-missing.png");
}

TEST_F(StationBackupNotice, WithinTheLimitOrWithoutAutomaticBackupsNothingIsShown)
{
    // A checkout's data folder, no BackupFolder: no automatic backups, no notice, although
    // no backup was ever made.
    shown();
    EXPECT_EQ(bar(), QString());
    EXPECT_EQ(notice().check(), QString());
    closeWindow();

    setSetting("BackupFolder", backups().string());
    fs::create_directories(backups());
    ASSERT_TRUE(runBackup(1).ok);
    shown();
    EXPECT_EQ(bar(), QString());
}
