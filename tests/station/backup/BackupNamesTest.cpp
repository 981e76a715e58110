/*
 * Checks how backup copies are named and which of them are thinned out, working on values alone
 * with no file on disk. The first test turns a workstation, a time and a number into a file name
 * and reads it back, then tries names that must be refused. The second hands lists of copies to
 * CopiesToRemove and compares what is left with the expected survivors.
 */
#include "backup/BackupNames.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvel::backup;

namespace {

// A date given alone means 00:00:03, the same time of day as the daily copies built below.
QDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 3)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

} // namespace

TEST(BackupNames, OnlyTheNamesThisWorkstationWritesAreItsCopies)
{
    // Month, day, hour, minute and second all differ, so two swapped fields would show in the
    // name.
    const QDateTime t = at(2024, 5, 6, 7, 8, 9);
    EXPECT_EQ(BackupCopyFileName(QStringLiteral("ws-07"), t),
        QStringLiteral("quorvelp [Backup ws-07 2024.05.06 07-08-09].db"));
    // The number is padded to two digits and grows past them when needed: 2 gives _02, 123 gives
    // _123.
    EXPECT_EQ(BackupCopyFileName(QStringLiteral("ws-07"), t, 2),
        QStringLiteral("quorvelp [Backup ws-07 2024.05.06 07-08-09]_02.db"));
    EXPECT_EQ(BackupCopyFileName(QStringLiteral("ws-07"), t, 123),
        QStringLiteral("quorvelp [Backup ws-07 2024.05.06 07-08-09]_123.db"));
    // 99 is the last number that fits two digits and 100 the first that needs three.
    for (int n : { 1, 2, 99, 100 }) {
        const auto parsed
            = ParseBackupCopyName(BackupCopyFileName(QStringLiteral("ws-07"), t, n), QStringLiteral("ws-07"));
        // Must stop the test on failure, since the next lines dereference the result.
        ASSERT_TRUE(parsed) << n;
        EXPECT_EQ(parsed->time, t);
        EXPECT_EQ(parsed->n, n);
    }
    // Names this workstation never writes: another's, the upgrade copies beside the
    // database, a temporary, a hand-made variant, an impossible date.
    for (const char* name :
        { "quorvelp [Backup ws-08 2024.05.06 07-08-09].db", "quorvelp [Backup 2024.05.06 07-08-09].db",
            "quorvelp [Backup ws-07 2024.05.06 07-08-09].db~quorvel-tmp-a8Zq0c",
            "quorvelp [Backup ws-07 2024.05.06 07-08-09]_01.db", "quorvelp [Backup ws-07 2024.05.06 07-08-09]_002.db",
            "quorvelp [Backup ws-07 2024.05.06 07-08-09].db.old", "Quorvelp [Backup ws-07 2024.05.06 07-08-09].db",
            "quorvelp [Backup ws-07 2024.02.30 07-08-09].db", "quorvelp [Backup ws-07 2024.05.06 24-08-09].db",
            "quorvelp [Backup ws-07 2024.5.6 07-08-09].db", "quorvelp.db" }) {
        // The spelling must match too: 2 is written _02, so _002 is refused although its value is
        // the same.
        EXPECT_FALSE(ParseBackupCopyName(QString::fromUtf8(name), QStringLiteral("ws-07"))) << name;
    }
    EXPECT_EQ(WorkstationTag(QStringLiteral("ws-07.clinic.example")), QStringLiteral("ws-07.clinic.example"));
    // Each replaced character gives its own dash, so the space and the bracket after "b" become
    // two.
    EXPECT_EQ(WorkstationTag(QStringLiteral("a/b [c]")), QStringLiteral("a-b--c-"));
    EXPECT_EQ(WorkstationTag(QString()), QStringLiteral("station"));
}

TEST(BackupNames, TheCountsKeepTheNewestCopiesAndTheLastOfEachMonth)
{
    const QString ws = QStringLiteral("ws");
    const auto copy = [&ws](const QDateTime& t, int n = 1) {
        return BackupCopy { BackupCopyFileName(ws, t, n), t, n };
    };
    // A daily run through three months, and a hand-made second copy on the last day.
    std::vector<BackupCopy> season;
    for (QDate d(2024, 1, 20); d <= QDate(2024, 3, 5); d = d.addDays(1))
        season.push_back(copy(QDateTime(d, QTime(0, 0, 3))));
    season.push_back(copy(at(2024, 3, 5, 0, 0, 3), 2));
    const QString last = season.back().name;

    // Labels the copies that were not removed by month and day, plus the number when above 1. The
    // year is dropped, so the copies of one case must not share a month and day across years.
    const auto kept = [&](std::vector<BackupCopy> copies, int daily, int monthly, const QString& justMade) {
        const std::vector<QString> removed = CopiesToRemove(copies, daily, monthly, justMade);
        std::vector<std::string> out;
        for (const BackupCopy& c : copies) {
            if (std::find(removed.begin(), removed.end(), c.name) == removed.end())
                out.push_back((c.time.toString(QStringLiteral("MM-dd"))
                    + (c.n > 1 ? QStringLiteral("_") + QString::number(c.n) : QString()))
                                  .toStdString());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    using Names = std::vector<std::string>;
    // The daily count is of copies, not days: 2 keeps both copies of 03-05. The monthly count
    // includes the newest month even if its last copy is already kept, so 2 covers March and
    // February and January's copy goes.
    const struct {
        const char* what;
        std::vector<BackupCopy> copies;
        int daily;
        int monthly;
        QString justMade;
        Names kept;
    } cases[] = {
        { "fewer copies than the count: all stay", { copy(at(2024, 3, 4)), copy(at(2024, 3, 5)) }, 7, 12,
            copy(at(2024, 3, 5)).name, { "03-04", "03-05" } },
        { "the newest three, and of each month its last", season, 3, 12, last,
            { "01-31", "02-29", "03-04", "03-05", "03-05_2" } },
        { "two months only", season, 3, 2, last, { "02-29", "03-04", "03-05", "03-05_2" } },
        { "no monthly copies", season, 2, 0, last, { "03-05", "03-05_2" } },
        { "a second copy of one second counts as the newer", season, 1, 0, last, { "03-05_2" } },
        // The clock was set back: the copy just made is the oldest by its name and stays.
        { "the copy just made always stays", { copy(at(2030, 1, 1)), copy(at(2030, 1, 2)), copy(at(2024, 3, 5)) }, 1, 0,
            copy(at(2024, 3, 5)).name, { "01-02", "03-05" } },
    };
    for (const auto& c : cases) {
        Names expected = c.kept;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept(c.copies, c.daily, c.monthly, c.justMade), expected) << c.what;
    }
}
