/*
 * Checks the ISO text with UTC offset that IsoDateTimeText gives for a date value in several time
 * zones. Each table row holds a zone, a value and the exact text expected. The loop formats the
 * value while TZ is switched to that zone, and the old setting is put back before the next row.
 */
#include "data/records/ExportDates.h"
#include "data/base/DateTimeUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace quorvel;

namespace {
// Runs the body with TZ set, restoring it afterwards.
template <typename F> void withTimeZone(const char* tz, F body)
{
    const char* old = std::getenv("TZ");
    // The value is copied because a later setenv may change or free the text that getenv points
    // to.
    const std::string saved = old ? old : "";
    ::setenv("TZ", tz, 1);
    ::tzset();
    body();
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
} // namespace

TEST(IsoDateTime, TimeZonesAndEmptyDate)
{
    struct Case {
        const char* tz;
        double value;
        const char* expected;
    };
    // Midnight of 1999-11-11 is the empty date and gives zeros with +00:00 even under
    // Asia/Kolkata, while one second later is an ordinary time. UTC itself is written as -00:00.
    const Case cases[] = {
        { "America/Argentina/Buenos_Aires", EncodeDateTime(2024, 3, 5, 10, 20, 30), "2024-03-05T10:20:30-03:00" },
        { "Asia/Kolkata", EncodeDateTime(2024, 3, 5, 10, 20, 30), "2024-03-05T10:20:30+05:30" },
        { "UTC", EncodeDateTime(2024, 3, 5, 10, 20, 30), "2024-03-05T10:20:30-00:00" },
        { "Asia/Kathmandu", EncodeDateTime(2001, 1, 2, 3, 4, 5), "2001-01-02T03:04:05+05:45" },
        { "America/St_Johns", EncodeDateTime(2020, 1, 15, 8, 0, 0), "2020-01-15T08:00:00-03:30" },
        // Daylight saving counts: Madrid is UTC+2 in July and UTC+1 in January.
        { "Europe/Madrid", EncodeDateTime(2023, 7, 1, 12, 0, 0), "2023-07-01T12:00:00+02:00" },
        { "Europe/Madrid", EncodeDateTime(2023, 1, 1, 12, 0, 0), "2023-01-01T12:00:00+01:00" },
        { "Asia/Kolkata", EncodeDateTime(1999, 11, 11), "0000-00-00T00:00:00+00:00" },
        { "Asia/Kolkata", EncodeDateTime(1999, 11, 11, 0, 0, 1), "1999-11-11T00:00:01+05:30" },
        // Milliseconds never round a second up.
        { "UTC", EncodeDateTime(2024, 12, 31, 23, 59, 59, 999), "2024-12-31T23:59:59-00:00" },
    };
    for (const Case& c : cases) {
        withTimeZone(c.tz, [&] { EXPECT_EQ(IsoDateTimeText(c.value).toStdString(), c.expected) << c.tz; });
    }
}
