/*
 * Checks the text form of a backup status and the notice users get from it. The first test formats
 * a filled status, parses it back field by field, and then makes sure that damaged text is
 * reported as unreadable and an absent status file as missing. The second feeds a table of status
 * reads to BackupNoticeText and compares whole texts. Times come from local() and "now" is passed
 * in, so the expected ages do not depend on the day the test runs.
 */
#include "data/base/BackupStatus.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace backupstatustest {

// Three seconds past the hour, so a time that lost its seconds on the way through the file would
// not compare equal. The notices print minutes only: local(5) appears as "2024-05-05 00:00".
QDateTime local(int day, int hour = 0)
{
    return QDateTime(QDate(2024, 5, day), QTime(hour, 0, 3));
}

// Builds a successful read. The copy name and the byte count keep their defaults, because no
// expected notice shows them.
BackupStatusRead read(
    BackupStatus::Outcome outcome, const QDateTime& run, const QDateTime& lastVerified, const QString& cause = {})
{
    BackupStatusRead r;
    r.state = BackupStatusRead::State::Read;
    r.status.outcome = outcome;
    r.status.run = run;
    r.status.folder = QStringLiteral("/var/backups/quorvel");
    r.status.lastVerified = lastVerified;
    r.status.cause = cause;
    return r;
}

} // namespace backupstatustest

using namespace backupstatustest;

TEST(BackupStatus, TheFileReadsBackWhatWasWrittenOnOneLineAValue)
{
    BackupStatus s;
    s.outcome = BackupStatus::Outcome::Failed;
    s.run = local(6, 1);
    // The path holds " = ", the same text that separates name and value on a line, so the parser
    // must not split the value at a later separator.
    s.folder = QStringLiteral("/mnt/share/quorvel = backups");
    s.copy = QStringLiteral("quorvelp [Backup ws 2024.05.05 00-00-03].db");
    // Larger than 32 bits can hold, so a size narrowed to int would not read back equal.
    s.bytes = 123456789012;
    s.lastVerified = local(5);
    // A line break inside a value would break the rule of one line for each value, so it must not
    // reach the text as it is.
    s.cause = QStringLiteral("cannot write into the backup folder:\nNo space left on device");
    const QByteArray text = FormatBackupStatus(s);
    EXPECT_EQ(text.count('\n'), 8); // the comment and seven values
    const BackupStatusRead back = ParseBackupStatus(text);
    ASSERT_EQ(back.state, BackupStatusRead::State::Read);
    EXPECT_EQ(back.status.outcome, s.outcome);
    EXPECT_EQ(back.status.run, s.run);
    EXPECT_EQ(back.status.folder, s.folder);
    EXPECT_EQ(back.status.copy, s.copy);
    EXPECT_EQ(back.status.bytes, s.bytes);
    EXPECT_EQ(back.status.lastVerified, s.lastVerified);
    // The cause is the one value that does not come back unchanged: its line break was written as
    // a space.
    EXPECT_EQ(back.status.cause, QStringLiteral("cannot write into the backup folder: No space left on device"));

    // Nothing at all, an outcome without a run time, an outcome word that does not exist, and
    // binary bytes: none may pass as a status with default values.
    for (const char* damaged :
        { "", "Outcome = verified\n", "Outcome = maybe\nRun = 2024-05-06T00:00:03Z\n", "\x01\x02 binary" }) {
        const BackupStatusRead r = ParseBackupStatus(QByteArray(damaged));
        EXPECT_EQ(r.state, BackupStatusRead::State::Unreadable) << damaged;
    }
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string()) + QLatin1Char('/');
    // A folder without a status file is Missing, not Unreadable; the two lead to different
    // notices.
    EXPECT_EQ(ReadBackupStatus(folder).state, BackupStatusRead::State::Missing);
}

// What the station's users are told, for each state the backups can be in.
TEST(BackupStatus, TheNoticeNamesTheFolderAndTheCause)
{
    const QString folder = QStringLiteral("/var/backups/quorvel");
    // 8 May 09:00:03. Against this, local(6, 9) is exactly 48 hours old and still within the
    // limit, local(5) is 3 days and 9 hours old and counts as 3 days, and local(1) counts as 7.
    const QDateTime now = local(8, 9);
    BackupStatusRead unreadable;
    unreadable.state = BackupStatusRead::State::Unreadable;
    unreadable.error = QStringLiteral("cannot read /var/lib/quorvel/quorvel-backup.status: Permission denied");
    using O = BackupStatus::Outcome;
    // The first row and "the program never ran" pass the same default read; the empty folder alone
    // silences the notice. A failed run is told even when a copy was verified the day before,
    // while a run with nothing to copy stays quiet until it is older than the limit.
    const struct {
        const char* what;
        QString folder;
        BackupStatusRead read;
        const char* text; // "" for no notice
    } cases[] = {
        { "no folder set: no automatic backups, nothing to tell", QString(), BackupStatusRead {}, "" },
        { "verified yesterday", folder, read(O::Verified, local(7), local(7)), "" },
        { "verified two days ago, to the hour: within the limit", folder, read(O::Verified, local(6, 9), local(6, 9)),
            "" },
        { "the last verified copy is older than the limit", folder, read(O::Verified, local(5), local(5)),
            "No backup has been verified for 3 days (folder /var/backups/quorvel): the last backup ran on 2024-05-05 "
            "00:00. The last verified backup is from 2024-05-05 00:00. Tell the administrator." },
        { "the last run failed, even with a recent copy", folder,
            read(O::Failed, local(8, 0), local(7),
                QStringLiteral("cannot write into the backup folder /var/backups/quorvel: No space left on device")),
            "The backup of 2024-05-08 00:00 failed (folder /var/backups/quorvel): cannot write into the backup folder "
            "/var/backups/quorvel: No space left on device. The last verified backup is from 2024-05-07 00:00. Tell "
            "the "
            "administrator." },
        { "failed before any copy was verified", folder,
            read(O::Failed, local(8, 0), QDateTime(), QStringLiteral("the database stayed busy")),
            "The backup of 2024-05-08 00:00 failed (folder /var/backups/quorvel): the database stayed busy. There is "
            "no "
            "verified backup yet. Tell the administrator." },
        { "nothing to copy lately: no notice", folder,
            read(O::NothingToCopy, local(7), QDateTime(), QStringLiteral("there is no database yet")), "" },
        { "nothing to copy, and no run since", folder,
            read(O::NothingToCopy, local(1), QDateTime(),
                QStringLiteral("there is no database in /var/lib/quorvel/ yet")),
            "No backup has been verified for 7 days (folder /var/backups/quorvel): the last backup ran on 2024-05-01 "
            "00:00 (there is no database in /var/lib/quorvel/ yet). There is no verified backup yet. Tell the "
            "administrator." },
        { "the program never ran", folder, BackupStatusRead {},
            "No backup has been made yet (folder /var/backups/quorvel): the backup program has not run. Tell the "
            "administrator." },
        { "the status cannot be read", folder, unreadable,
            "The backups cannot be checked (folder /var/backups/quorvel): cannot read "
            "/var/lib/quorvel/quorvel-backup.status: Permission denied. Tell the administrator." },
    };
    // The 2 is the limit in days.
    for (const auto& c : cases)
        EXPECT_EQ(BackupNoticeText(c.folder, 2, c.read, now).toStdString(), std::string(c.text)) << c.what;
}
