#include "data/base/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorvel;

TEST(SystemDate, WallClockMustStandAfterTheStart)
{
    const QDateTime start(QDate(2026, 3, 10), QTime(8, 0), Qt::UTC);
    struct Case {
        QDateTime now;
        bool valid;
    };
    const Case cases[] = {
        { start.addMSecs(1), true }, { start, false }, // not strictly later
        { start.addSecs(-3600), false }, // the system date set back an hour
        { start.addDays(-400), false },
        { QDateTime(QDate(2016, 7, 28), QTime(0, 0), Qt::UTC), false }, // before the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSystemDateValid(c.now, start), c.valid) << c.now.toString(Qt::ISODate).toStdString();
    // Today must be after 2016-07-27, whatever the start.
    const QDateTime early(QDate(2016, 7, 27), QTime(23, 0), Qt::UTC);
    EXPECT_FALSE(IsSystemDateValid(early, early.addSecs(-60)));
    EXPECT_TRUE(IsSystemDateValid(early.addSecs(3600), early.addSecs(-60)));
    // The same moment written in another zone compares equal.
    EXPECT_FALSE(IsSystemDateValid(start.toOffsetFromUtc(-3 * 3600), start));
}

TEST(SystemDate, AClockSetBackWhileRunningIsCaught)
{
    // "Strictly later" counts milliseconds: a test may run within the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(IsSystemDateValid());
    SetWallClock([] { return ProgramStartUtc().addSecs(-120).toLocalTime(); });
    EXPECT_FALSE(IsSystemDateValid());
    SetWallClock([] { return ProgramStartUtc().addSecs(5); });
    EXPECT_TRUE(IsSystemDateValid());
    SetWallClock({});
    EXPECT_TRUE(IsSystemDateValid());
}
