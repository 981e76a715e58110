#include "data/records/ExportDates.h"

#include "data/base/DateTimeUtil.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace quorvel {

double EmptyDateTime()
{
    return EncodeDateTime(1999, 11, 11);
}

namespace {

// Minutes of UTC minus local time at the given local wall-clock time.
int utcMinusLocalMinutes(const DateTimeFields& f)
{
    ::tzset();
    std::tm tm {};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    std::tm local {};
    if (t == static_cast<std::time_t>(-1) || !::localtime_r(&t, &local))
        return 0;
    return static_cast<int>(-local.tm_gmtoff / 60);
}

} // namespace

QString IsoDateTimeText(double dateTime)
{
    if (DateTimeToMs(dateTime) == DateTimeToMs(EmptyDateTime()))
        return QStringLiteral("0000-00-00T00:00:00+00:00");
    const DateTimeFields f = DecodeDateTime(dateTime);
    const int offset = utcMinusLocalMinutes(f);
    const int magnitude = std::abs(offset);
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d%c%.2d:%.2d", f.year, f.month, f.day, f.hour, f.minute,
        f.second, offset < 0 ? '+' : '-', magnitude / 60, magnitude % 60);
}

} // namespace quorvel
