#include "data/base/Clock.h"

#include "data/base/DateTimeUtil.h"

#include <QDate>

#include <mutex>

namespace quorvel {

namespace {

// Captured when the program starts, like the unit initialisation of the original helpers.
const double g_startDateTime = QDateTimeToDateTime(QDateTime::currentDateTime());
const QDateTime g_startUtc = QDateTime::currentDateTimeUtc();

std::mutex g_clockMutex;
WallClock g_wallClock;

} // namespace

double ProgramStartTime()
{
    return g_startDateTime;
}

QDateTime ProgramStartUtc()
{
    return g_startUtc;
}

void SetWallClock(WallClock clock)
{
    std::lock_guard lock(g_clockMutex);
    g_wallClock = std::move(clock);
}

QDateTime WallClockNow()
{
    WallClock clock;
    {
        std::lock_guard lock(g_clockMutex);
        clock = g_wallClock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

bool IsSystemDateValid(const QDateTime& now, const QDateTime& start)
{
    const QDate today = now.date();
    const int yyyymmdd = today.year() * 10000 + today.month() * 100 + today.day();
    return yyyymmdd > 20160727 && now.toUTC() > start.toUTC();
}

bool IsSystemDateValid()
{
    return IsSystemDateValid(WallClockNow(), g_startUtc);
}

} // namespace quorvel
