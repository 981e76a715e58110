#include "backup/BackupRun.h"
#include "backup/BackupNames.h"
#include "backup/FolderFiles.h"
#include "backup/Restore.h"
#include "data/base/BackupStatus.h"
#include "data/store/DataStore.h"
#include "platform/SingleInstance.h"

#include "DbTestSupport.h"
#include "QueryFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::backup;

namespace backuptest {

namespace fs = std::filesystem;

QString pathOf(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// A station's data folder with its real database (made by the data module, then closed)
// and a backup folder beside it; the runs' clock is the test's.
class BackupRun : public dbtest::DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        (void)openModule();
        addResults(3);
        fs::create_directories(folder());
    }

    [[nodiscard]] fs::path folder() const { return m_tmp / "backups"; }
    [[nodiscard]] BackupSettings settings() const
    {
        BackupSettings s;
        s.dataDir = dataDir();
        s.folder = pathOf(folder());
        s.keepDaily = m_keepDaily;
        s.keepMonthly = m_keepMonthly;
        s.workstation = QStringLiteral("ws-test");
        s.key = DatabaseKey();
        s.clock = [this] { return m_now; };
        return s;
    }
    void addResults(int n)
    {
        std::string sql;
        for (int i = 0; i < n; ++i) {
            dbtest::ResultRow row;
            row.slot = ++m_slot;
            sql += dbtest::resultsInsertSql(row);
        }
        dbtest::sqlcipherOk(databasePath(), sql);
    }
    [[nodiscard]] std::string rows(const fs::path& file) const
    {
        return dbtest::sqlcipherOk(file,
            "SELECT Slot, Operator FROM RESULTS ORDER BY Slot; SELECT option, value FROM "
            "CONFIG ORDER BY option; SELECT username FROM USERS;");
    }
    // The copies in the backup folder, by name.
    [[nodiscard]] std::vector<std::string> copies() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    [[nodiscard]] BackupStatusRead status() const { return ReadBackupStatus(dataDir()); }
    static std::string name(const QDateTime& t, int n = 1)
    {
        return BackupCopyFileName(QStringLiteral("ws-test"), t, n).toStdString();
    }

    QDateTime m_now { QDate(2024, 5, 6), QTime(0, 0, 3) };
    int m_keepDaily = 7;
    int m_keepMonthly = 12;
    int m_slot = 0;
};

} // namespace backuptest

using namespace backuptest;

TEST_F(BackupRun, ARunLeavesOneVerifiedCopyThatTheToolReadsWithTheKeyAndTellsTheStation)
{
    const RunOutcome outcome = RunBackup(settings());
    ASSERT_TRUE(outcome.ok) << outcome.line.toStdString();
    const std::string copy = name(m_now);
    ASSERT_EQ(copies(), std::vector<std::string> { copy });
    EXPECT_EQ(rows(folder() / copy), rows(databasePath()));
    EXPECT_EQ(dbtest::sqlcipherOk(folder() / copy, "SELECT count(*) FROM RESULTS; PRAGMA integrity_check;"), "3\nok\n");
    // Not readable without the key, and for the station's group only.
    EXPECT_NE(dbtest::sqlcipher(folder() / copy, "SELECT count(*) FROM RESULTS;", "").exitCode, 0);
    EXPECT_EQ(fs::status(folder() / copy).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    EXPECT_TRUE(
        outcome.line.startsWith(QStringLiteral("Backup verified: ") + pathOf(folder() / copy) + QStringLiteral(" (")))
        << outcome.line.toStdString();
    EXPECT_NE(outcome.line.indexOf(QStringLiteral("3 results")), -1) << outcome.line.toStdString();
    EXPECT_EQ(outcome.line.indexOf(QLatin1Char('\n')), -1);
    const BackupStatusRead read = status();
    ASSERT_EQ(read.state, BackupStatusRead::State::Read);
    EXPECT_EQ(read.status.outcome, BackupStatus::Outcome::Verified);
    EXPECT_EQ(read.status.copy.toStdString(), copy);
    EXPECT_EQ(read.status.lastVerified, m_now);
    EXPECT_EQ(read.status.bytes, static_cast<qint64>(fs::file_size(folder() / copy)));
    EXPECT_EQ(read.status.folder, pathOf(folder()));
}

// The trail of changes to stored results travels in the copy, with its guards.
TEST_F(BackupRun, TheCopyHoldsTheTrailOfChanges)
{
    {
        auto module = openModule();
        dbtest::SignedInAs admin(QStringLiteral("admin"), 0);
        dbtest::execSql(*module, "UPDATE RESULTS SET Observations = 'late' WHERE Slot = 2;");
    }
    ASSERT_TRUE(RunBackup(settings()).ok);
    EXPECT_EQ(dbtest::sqlcipherOk(folder() / name(m_now),
                  "SELECT Table_name, Slot, Field, New_value, Changed_by FROM RESULT_CHANGES; "
                  "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name;"),
        "RESULTS|2|Observations|late|admin\ntrgResultChangesKept\ntrgResultChangesNotDeleted\n");
}

// Daily runs over two months with counts of three copies and two months: after each run
// the newest copies and the last copy of each month stay, and a copy goes only once a
// newer one is verified.
TEST_F(BackupRun, TheCountsKeepTheNewestCopiesAndTheLastOfEachMonth)
{
    m_keepDaily = 3;
    m_keepMonthly = 2;
    for (QDate day(2024, 4, 27); day <= QDate(2024, 5, 3); day = day.addDays(1)) {
        m_now = QDateTime(day, QTime(0, 0, 3));
        const RunOutcome outcome = RunBackup(settings());
        ASSERT_TRUE(outcome.ok) << outcome.line.toStdString();
    }
    const auto at = [](int month, int day) { return name(QDateTime(QDate(2024, month, day), QTime(0, 0, 3))); };
    EXPECT_EQ(copies(), (std::vector<std::string> { at(4, 30), at(5, 1), at(5, 2), at(5, 3) }));
    // The third month: April's last copy goes, May's newest three and its last stay.
    m_keepDaily = 2;
    m_now = QDateTime(QDate(2024, 6, 1), QTime(0, 0, 3));
    const RunOutcome june = RunBackup(settings());
    ASSERT_TRUE(june.ok);
    EXPECT_EQ(copies(), (std::vector<std::string> { at(5, 3), at(6, 1) }));
    EXPECT_NE(june.line.indexOf(QStringLiteral("2 copies kept, 3 removed: ")), -1) << june.line.toStdString();
}

// A copy already has the name a run would take (a run in the same second, or someone's
// file): it stays as it is, and the new copy takes the next name.
TEST_F(BackupRun, NoCopyReplacesAnotherByName)
{
    testsupport::writeFile(folder() / name(m_now), "not a copy of ours");
    ASSERT_TRUE(RunBackup(settings()).ok);
    ASSERT_TRUE(RunBackup(settings()).ok);
    EXPECT_EQ(copies(), (std::vector<std::string> { name(m_now), name(m_now, 2), name(m_now, 3) }));
    EXPECT_EQ(testsupport::readFile(folder() / name(m_now)), "not a copy of ours");
    EXPECT_EQ(dbtest::sqlcipherOk(folder() / name(m_now, 3), "SELECT count(*) FROM RESULTS;"), "3\n");
}

// The database's copy fails its check (an index that no longer matches its table): the run
// fails, leaves no file of its own, keeps the older copies and tells the station, which
// still knows the last verified copy.
TEST_F(BackupRun, AFailedCheckKeepsTheOlderCopiesAndSaysWhy)
{
    m_keepDaily = 1;
    m_keepMonthly = 0;
    const QDateTime first = m_now;
    ASSERT_TRUE(RunBackup(settings()).ok);
    dbtest::sqlcipherOk(databasePath(),
        "CREATE INDEX idxCheck ON RESULTS (Operator); PRAGMA writable_schema = ON; "
        "UPDATE sqlite_master SET sql = 'CREATE INDEX idxCheck ON RESULTS (Brand)' "
        "WHERE name = 'idxCheck';");
    m_now = m_now.addDays(1);
    const RunOutcome outcome = RunBackup(settings());
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.line.startsWith(QStringLiteral("Backup failed: integrity_check of the copy: ")))
        << outcome.line.toStdString();
    EXPECT_EQ(copies(), std::vector<std::string> { name(first) });
    const BackupStatusRead read = status();
    ASSERT_EQ(read.state, BackupStatusRead::State::Read);
    EXPECT_EQ(read.status.outcome, BackupStatus::Outcome::Failed);
    EXPECT_EQ(read.status.lastVerified, first);
    EXPECT_NE(read.status.cause.indexOf(QStringLiteral("idxCheck")), -1) << read.status.cause.toStdString();
}

// What a run meets in the backup folder that is not its own: another workstation's copies
// (neither counted nor removed), a link named like one of its old copies (never followed,
// never removed: the file it points to stays whole), the temporary file of a killed run of
// its own (removed) and of another workstation (kept).
TEST_F(BackupRun, ItRemovesOnlyItsOwnPlainFiles)
{
    m_keepDaily = 1;
    m_keepMonthly = 0;
    const QDateTime old = m_now.addDays(-10);
    const std::string other = BackupCopyFileName(QStringLiteral("ws-other"), old).toStdString();
    testsupport::writeFile(folder() / other, "the other station's");
    testsupport::writeFile(m_tmp / "outside.db", "precious");
    fs::create_symlink(m_tmp / "outside.db", folder() / name(old));
    const std::string ownLeftover = name(old.addDays(1)) + "~quorvel-tmp-a8Zq0c";
    const std::string otherLeftover = other + "~quorvel-tmp-b9Yr1d";
    testsupport::writeFile(folder() / ownLeftover, "half a copy");
    testsupport::writeFile(folder() / otherLeftover, "half of the other's");
    for (const std::string& f : { ownLeftover, otherLeftover })
        fs::last_write_time(folder() / f, fs::file_time_type::clock::now() - std::chrono::hours(1));

    for (int day = 0; day < 3; ++day) {
        m_now = m_now.addDays(1);
        ASSERT_TRUE(RunBackup(settings()).ok);
    }
    EXPECT_EQ(copies(), (std::vector<std::string> { other, otherLeftover, name(old), name(m_now) }));
    EXPECT_TRUE(fs::is_symlink(folder() / name(old)));
    EXPECT_EQ(testsupport::readFile(m_tmp / "outside.db"), "precious");
    EXPECT_EQ(testsupport::readFile(folder() / other), "the other station's");
}

// The folder refuses the copy (read-only for the program; for root, immutable): the run
// fails naming the folder and why, the earlier copies stay, and nothing of the run is left.
TEST_F(BackupRun, AFolderItCannotWriteFailsTheRunAndKeepsTheEarlierCopies)
{
    ASSERT_TRUE(RunBackup(settings()).ok);
    const std::vector<std::string> before = copies();
    m_now = m_now.addDays(1);
    RunOutcome outcome;
    {
        testsupport::RefusingFolder refusing(folder());
        outcome = RunBackup(settings());
    }
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.line.startsWith(QStringLiteral("Backup failed: cannot write into the backup folder ")
        + pathOf(folder()) + QStringLiteral(": ")))
        << outcome.line.toStdString();
    EXPECT_EQ(copies(), before);
    EXPECT_EQ(status().status.outcome, BackupStatus::Outcome::Failed);
    EXPECT_EQ(dbtest::sqlcipherOk(folder() / before.front(), "SELECT count(*) FROM RESULTS; PRAGMA integrity_check;"),
        "3\nok\n");
}

TEST_F(BackupRun, WhatARunSaysWithoutAFolderADatabaseOrItsLock)
{
    BackupSettings none = settings();
    none.folder.clear();
    EXPECT_EQ(
        RunBackup(none).line, QStringLiteral("Backup failed: no backup folder is set (BackupFolder in quorvel.ini)"));
    EXPECT_EQ(status().state, BackupStatusRead::State::Missing); // nothing expected, nothing told

    BackupSettings missing = settings();
    missing.folder = pathOf(m_tmp / "not-mounted");
    const RunOutcome notThere = RunBackup(missing);
    EXPECT_FALSE(notThere.ok);
    EXPECT_EQ(notThere.line,
        QStringLiteral("Backup failed: cannot open the backup folder ") + missing.folder
            + QStringLiteral(": No such file or directory"));
    EXPECT_EQ(status().status.cause.toStdString(), notThere.line.mid(15).toStdString());

    {
        RunLock other(dataDir());
        const RunOutcome locked = RunBackup(settings());
        EXPECT_FALSE(locked.ok);
        EXPECT_EQ(locked.line, QStringLiteral("Backup failed: another backup or a restore is running on ") + dataDir());
    }
    EXPECT_TRUE(copies().empty());

    fs::remove(databasePath());
    const RunOutcome nothing = RunBackup(settings());
    EXPECT_TRUE(nothing.ok);
    EXPECT_EQ(nothing.line,
        QStringLiteral("Backup: nothing to copy, there is no database in ") + dataDir() + QStringLiteral(" yet"));
    EXPECT_EQ(status().status.outcome, BackupStatus::Outcome::NothingToCopy);
}

// ---- restore --------------------------------------------------------------------------

TEST_F(BackupRun, ARestorePutsTheCopysRowsBackAndKeepsTheDatabaseItReplaces)
{
    ASSERT_TRUE(RunBackup(settings()).ok);
    const std::string copied = rows(folder() / name(m_now));
    addResults(2);
    const std::string later = rows(databasePath());
    ASSERT_NE(later, copied);
    ::chmod(databasePath().c_str(), 0640);
    // A journal that a killed station left beside its database belongs to that file.
    testsupport::writeFile(dataPath() / "quorvelp.db-journal", "");
    m_now = m_now.addDays(1);

    const RestoreOutcome outcome = RestoreBackup(settings(), QString::fromStdString(name(m_now.addDays(-1))));
    ASSERT_TRUE(outcome.ok) << outcome.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rows(databasePath()), copied);
    const fs::path aside = dataPath() / "quorvelp [Replaced 2024.05.07 00-00-03].db";
    EXPECT_EQ(rows(aside), later);
    EXPECT_TRUE(fs::exists(dataPath() / "quorvelp [Replaced 2024.05.07 00-00-03].db-journal"));
    EXPECT_FALSE(fs::exists(dataPath() / "quorvelp.db-journal"));
    EXPECT_EQ(fs::status(databasePath()).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const QStringList expected = {
        QStringLiteral("Verified ") + pathOf(folder() / name(m_now.addDays(-1)))
            + QStringLiteral(
                ": integrity_check ok; it holds 3 results, 0 protein tests, 0 chemical-indicator readings."),
        QStringLiteral("Moved aside: ") + pathOf(aside) + QStringLiteral(", ") + pathOf(aside)
            + QStringLiteral("-journal."),
    };
    ASSERT_EQ(outcome.lines.size(), 4);
    EXPECT_EQ(outcome.lines.mid(0, 2), expected);
    EXPECT_TRUE(outcome.lines[2].startsWith(
        QStringLiteral("Restored ") + pathOf(databasePath()) + QStringLiteral(" from the copy (owner ")))
        << outcome.lines[2].toStdString();
    EXPECT_TRUE(outcome.lines[2].endsWith(QStringLiteral(", mode 0640).")));
    EXPECT_EQ(outcome.lines[3],
        QStringLiteral("What was stored after the copy was made is in ") + pathOf(aside)
            + QStringLiteral(", not in the restored database."));
}

// Refused: while a station runs on the folder (its own lock), and for a copy that does not
// pass the check. Either way the database stays exactly as it was and nothing is moved.
TEST_F(BackupRun, ARestoreIsRefusedWhileAStationRunsOrForACopyThatFailsItsCheck)
{
    ASSERT_TRUE(RunBackup(settings()).ok);
    const std::string database = testsupport::readFile(databasePath());
    const auto unchanged = [&] {
        EXPECT_EQ(testsupport::readFile(databasePath()), database);
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(dataPath()))
            files.push_back(e.path().filename().string());
        for (const std::string& f : files)
            EXPECT_EQ(f.find("Replaced"), std::string::npos) << f;
    };
    {
        platform::SingleInstance station(dataDir());
        ASSERT_EQ(station.acquire(), platform::SingleInstance::Result::Acquired);
        const RestoreOutcome running = RestoreBackup(settings(), QString::fromStdString(name(m_now)));
        EXPECT_FALSE(running.ok);
        EXPECT_EQ(running.lines,
            QStringList { QStringLiteral("Nothing was restored: a station is running on ") + dataDir()
                + QStringLiteral(" (") + dataDir() + QStringLiteral("quorvel.lock); close it first") });
        unchanged();
    }
    testsupport::writeFile(folder() / "damaged.db", std::string(8192, 'x'));
    const RestoreOutcome damaged = RestoreBackup(settings(), QStringLiteral("damaged.db"));
    EXPECT_FALSE(damaged.ok);
    ASSERT_EQ(damaged.lines.size(), 1);
    EXPECT_TRUE(damaged.lines[0].startsWith(QStringLiteral("Nothing was restored: ") + pathOf(folder() / "damaged.db")
        + QStringLiteral(" is no usable copy: ")))
        << damaged.lines[0].toStdString();
    unchanged();
}
