#include "data/base/DateTimeUtil.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace quorvel {

namespace {
constexpr qint64 kMsPerDay = 86400000;
// Julian day number of 1899-12-30 00:00 is 2415018.5.
constexpr qint64 kJulianMsOfEpoch = 208657598400000;
const qint64 kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

qint64 DateTimeToMs(double dateTime)
{
    const double days = std::trunc(dateTime);
    const double fraction = std::fabs(dateTime - days);
    return static_cast<qint64>(days) * kMsPerDay + std::llround(fraction * static_cast<double>(kMsPerDay));
}

double MsToDateTime(qint64 ms)
{
    const qint64 day = floorDiv(ms, kMsPerDay);
    const qint64 msOfDay = ms - day * kMsPerDay;
    const double fraction = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

DateTimeFields DecodeDateTime(double dateTime)
{
    const qint64 ms = DateTimeToMs(dateTime);
    const qint64 day = floorDiv(ms, kMsPerDay);
    qint64 msOfDay = ms - day * kMsPerDay;
    const QDate date = QDate::fromJulianDay(kEpochJulianDay + day);
    DateTimeFields f;
    f.year = date.year();
    f.month = date.month();
    f.day = date.day();
    f.hour = static_cast<int>(msOfDay / 3600000);
    msOfDay %= 3600000;
    f.minute = static_cast<int>(msOfDay / 60000);
    msOfDay %= 60000;
    f.second = static_cast<int>(msOfDay / 1000);
    f.millisecond = static_cast<int>(msOfDay % 1000);
    return f;
}

double EncodeDateTime(const DateTimeFields& f)
{
    return EncodeDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    const qint64 dayNumber = QDate(year, month, day).toJulianDay() - kEpochJulianDay;
    const qint64 total = dayNumber * kMsPerDay + ((static_cast<qint64>(hour) * 60 + minute) * 60 + second) * 1000 + ms;
    return MsToDateTime(total);
}

double DateTimeToJulianDay(double dateTime)
{
    return static_cast<double>(DateTimeToMs(dateTime) + kJulianMsOfEpoch) / static_cast<double>(kMsPerDay);
}

double JulianDayToDateTime(double julianDay)
{
    const qint64 jdMs = std::llround(julianDay * static_cast<double>(kMsPerDay));
    return MsToDateTime(jdMs - kJulianMsOfEpoch);
}

QDateTime DateTimeToQDateTime(double dateTime)
{
    const DateTimeFields f = DecodeDateTime(dateTime);
    return QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second, f.millisecond));
}

double QDateTimeToDateTime(const QDateTime& value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

qint64 MillisecondsOfDay(double dateTime)
{
    const qint64 ms = DateTimeToMs(dateTime);
    return ms - floorDiv(ms, kMsPerDay) * kMsPerDay;
}

} // namespace quorvel
