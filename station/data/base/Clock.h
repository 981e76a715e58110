#pragma once

#include <QDateTime>

#include <functional>

namespace quorvel {

// Start of the program as a wall-clock date-time (days since 1899-12-30, local time).
double ProgramStartTime();
// The same moment in UTC, for the clock check.
QDateTime ProgramStartUtc();
// True when today is after 2016-07-27 and the wall clock stands strictly later than the
// program's start. Results carry wall-clock times, so a system date set back while the
// station runs must be caught; the comparison is made in UTC, where a change to or from
// daylight saving time moves nothing.
bool IsSystemDateValid(const QDateTime& now, const QDateTime& start);
// The same against the wall clock (replaceable for tests) and the program's start.
bool IsSystemDateValid();
using WallClock = std::function<QDateTime()>;
// An empty clock restores the system's.
void SetWallClock(WallClock clock);
[[nodiscard]] QDateTime WallClockNow();

} // namespace quorvel
