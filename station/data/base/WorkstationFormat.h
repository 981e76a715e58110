#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace quorvel {

// Date, time and number texts "in the workstation's format": the short date and the
// long time of the user's locale. The patterns are widened so that what is written
// reads back: a two-digit year becomes four digits (1899 and 1999 must stay apart) and
// the time-zone name is left out (the times are the readers' zone-less clock values).
struct WorkstationPatterns {
    QString date;
    QString time;
};
[[nodiscard]] WorkstationPatterns WorkstationDateTimePatterns(const QLocale& locale = QLocale::system());

// Date-times are TDateTime doubles. Milliseconds are not shown.
[[nodiscard]] QString WorkstationDateText(double dateTime, const QLocale& locale = QLocale::system());
[[nodiscard]] QString WorkstationTimeText(double dateTime, const QLocale& locale = QLocale::system());
// The date, a blank and the time; the time is left out when the time of day is 0.
[[nodiscard]] QString WorkstationDateTimeText(double dateTime, const QLocale& locale = QLocale::system());
// Reads a text written by WorkstationDateTimeText (or a date alone); nothing when the
// text is neither.
[[nodiscard]] std::optional<double> ParseWorkstationDateTime(
    const QString& text, const QLocale& locale = QLocale::system());

// A number of tenths with at most one decimal and the locale's separator: 371 gives
// "37.1", 370 gives "37", -5 gives "-0.5".
[[nodiscard]] QString TenthsText(qint64 tenths, const QLocale& locale = QLocale::system());
// A decimal text in units, typed with the locale's separator (a "." is taken as well),
// as tenths rounded half away from zero; nothing for anything but a plain number.
[[nodiscard]] std::optional<qint64> ParseTenths(const QString& text, const QLocale& locale = QLocale::system());

} // namespace quorvel
