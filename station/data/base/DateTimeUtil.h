#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace quorvel {

// Date-times are held as the classic "TDateTime": days since 1899-12-30 00:00 as a
// double, the integer part the day and the fraction the time of day (for negative
// values the fraction still counts forward from midnight). All arithmetic goes
// through integer milliseconds so that no rounding of the double moves a field.

struct DateTimeFields {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Milliseconds since 1899-12-30 00:00, rounded to the nearest millisecond.
qint64 DateTimeToMs(double dateTime);
double MsToDateTime(qint64 ms);

DateTimeFields DecodeDateTime(double dateTime);
double EncodeDateTime(const DateTimeFields& fields);
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);

// Julian day numbers as SQLite's julianday() computes them: integer milliseconds
// since the Julian epoch divided by 86400000.0, so values compare exactly.
double DateTimeToJulianDay(double dateTime);
double JulianDayToDateTime(double julianDay);

// Local (zone-less) conversions.
QDateTime DateTimeToQDateTime(double dateTime);
double QDateTimeToDateTime(const QDateTime& value);

// Milliseconds since midnight of the time part.
qint64 MillisecondsOfDay(double dateTime);

} // namespace quorvel
