/*
 * Checks the conversions between calendar fields, date-time numbers, milliseconds of the day and
 * Julian days. A date-time number counts days from 1899-12-30, with the time of day as its
 * fraction.
 */
#include "data/base/DateTimeUtil.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(DateTime, EncodeDecodeRoundTrip)
{
    EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDateTime(1999, 11, 11), 36475.0);
    EXPECT_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
    // A leap day with milliseconds: the fraction has no exact binary form, so decoding must round
    // to the millisecond to return 123.
    const double v = EncodeDateTime(2024, 2, 29, 23, 59, 58, 123);
    const DateTimeFields f = DecodeDateTime(v);
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.month, 2);
    EXPECT_EQ(f.day, 29);
    EXPECT_EQ(f.hour, 23);
    EXPECT_EQ(f.minute, 59);
    EXPECT_EQ(f.second, 58);
    EXPECT_EQ(f.millisecond, 123);
}

// The whole part picks the day and the fraction counts forward from its midnight, even below zero.
// Read as plain arithmetic, -1.25 would be 28 December 18:00.
TEST(DateTime, NegativeValuesKeepTheirTimeForward)
{
    // -1.25 is 1899-12-29 06:00.
    const DateTimeFields f = DecodeDateTime(-1.25);
    EXPECT_EQ(f.day, 29);
    EXPECT_EQ(f.hour, 6);
    EXPECT_EQ(MillisecondsOfDay(-1.25), 6 * 3600000);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);
}

TEST(DateTime, MillisecondsOfDay)
{
    EXPECT_EQ(MillisecondsOfDay(EncodeDateTime(2024, 1, 1, 0, 0, 0, 1)), 1);
    EXPECT_EQ(MillisecondsOfDay(EncodeDateTime(2024, 1, 1, 13, 14, 15, 16)), ((13 * 60 + 14) * 60 + 15) * 1000 + 16);
    EXPECT_EQ(MillisecondsOfDay(EncodeDateTime(2024, 1, 2)), 0);
}

TEST(DateTime, JulianDayAsSqliteComputesIt)
{
    // julianday('2000-01-01 12:00:00') = 2451545.0 and julianday('1899-12-30') = 2415018.5.
    EXPECT_EQ(DateTimeToJulianDay(EncodeDateTime(2000, 1, 1, 12)), 2451545.0);
    EXPECT_EQ(DateTimeToJulianDay(0.0), 2415018.5);
    // Same computation as SQLite: integer milliseconds / 86400000.0.
    const double v = EncodeDateTime(2023, 5, 17, 8, 9, 10);
    // Julian days begin at noon, so 08:09:10 on that date is 20:09:10 after the start of day
    // 2460081.
    const long long iJD = 2460081LL * 86400000LL + ((20LL * 60 + 9) * 60 + 10) * 1000; // 2023-05-17 is JD 2460081.5
    EXPECT_EQ(DateTimeToJulianDay(v), static_cast<double>(iJD) / 86400000.0);
    // Compared in milliseconds, because the large day number leaves fewer bits for the fraction.
    EXPECT_EQ(DateTimeToMs(JulianDayToDateTime(DateTimeToJulianDay(v))), DateTimeToMs(v));
}
