/*
 * Turns TDateTime doubles and counts of tenths into locale texts and reads such texts back.
 * Writing and parsing both take their patterns from WorkstationDateTimePatterns, which is what
 * keeps them in step: a change to the patterns changes both directions at once. Date and time of
 * day travel as separate QDate and QTime values and are joined again only in combine. The parsers
 * return an empty optional for text they cannot read.
 */
#include "data/base/WorkstationFormat.h"

#include "data/base/DateTimeUtil.h"

#include <QDate>
#include <QTime>

namespace quorvel {

namespace {

// Rewrites the runs of one pattern letter outside quoted literals.
template <typename Fn> QString rewriteRuns(const QString& pattern, QChar letter, Fn replace)
{
    // Copies the pattern and hands the length of each unquoted run of the letter to replace:
    // "d/M/yy" with 'y' becomes "d/M/yyyy". A doubled quote flips the state twice and so leaves it
    // unchanged.
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        if (!quoted && c == letter) {
            qsizetype j = i;
            while (j < pattern.size() && pattern.at(j) == letter)
                ++j;
            out += replace(j - i);
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QDate dateOf(double dateTime)
{
    const DateTimeFields f = DecodeDateTime(dateTime);
    return QDate(f.year, f.month, f.day);
}

QTime timeOf(double dateTime)
{
    const DateTimeFields f = DecodeDateTime(dateTime);
    return QTime(f.hour, f.minute, f.second);
}

double combine(const QDate& date, const QTime& time)
{
    return EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second());
}

} // namespace

WorkstationPatterns WorkstationDateTimePatterns(const QLocale& locale)
{
    WorkstationPatterns p;
    p.date = rewriteRuns(
        locale.dateFormat(QLocale::ShortFormat), QLatin1Char('y'), [](qsizetype) { return QStringLiteral("yyyy"); });
    // Removing the zone letters can leave a blank behind, as in "HH:mm:ss t", so the result is
    // trimmed.
    p.time = rewriteRuns(locale.timeFormat(QLocale::LongFormat), QLatin1Char('t'), [](qsizetype) {
        return QString();
    }).trimmed();
    return p;
}

QString WorkstationDateText(double dateTime, const QLocale& locale)
{
    return locale.toString(dateOf(dateTime), WorkstationDateTimePatterns(locale).date);
}

QString WorkstationTimeText(double dateTime, const QLocale& locale)
{
    return locale.toString(timeOf(dateTime), WorkstationDateTimePatterns(locale).time);
}

QString WorkstationDateTimeText(double dateTime, const QLocale& locale)
{
    const WorkstationPatterns p = WorkstationDateTimePatterns(locale);
    QString text = locale.toString(dateOf(dateTime), p.date);
    const QTime time = timeOf(dateTime);
    // timeOf has already dropped fractions of a second, so half a second past midnight is also
    // written as a date alone.
    if (time != QTime(0, 0))
        text += QLatin1Char(' ') + locale.toString(time, p.time);
    return text;
}

std::optional<double> ParseWorkstationDateTime(const QString& text, const QLocale& locale)
{
    const WorkstationPatterns p = WorkstationDateTimePatterns(locale);
    // Date and time are read apart, so no local-time rule (a daylight-saving gap) can
    // move a zone-less reader time.
    for (qsizetype i = text.indexOf(QLatin1Char(' ')); i >= 0; i = text.indexOf(QLatin1Char(' '), i + 1)) {
        // A date may contain blanks itself, so each blank is tried as the border. In "1. 2. 2024
        // 10:30:00" the lefts "1." and "1. 2." fail before "1. 2. 2024" fits.
        const QDate date = locale.toDate(text.left(i), p.date);
        if (!date.isValid())
            continue;
        const QTime time = locale.toTime(text.mid(i + 1), p.time);
        if (time.isValid())
            return combine(date, time);
    }
    // A text without a time means midnight, the case in which WorkstationDateTimeText leaves the
    // time out.
    const QDate date = locale.toDate(text, p.date);
    if (date.isValid())
        return combine(date, QTime(0, 0));
    return std::nullopt;
}

QString TenthsText(qint64 tenths, const QLocale& locale)
{
    // The sign is handled apart because -5 / 10 is 0 and would lose it: -5 gives "0", then "0.5",
    // then "-0.5".
    const qint64 magnitude = tenths < 0 ? -tenths : tenths;
    QString text = QString::number(magnitude / 10);
    if (magnitude % 10 != 0)
        text += locale.decimalPoint() + QString::number(magnitude % 10);
    return tenths < 0 ? QLatin1Char('-') + text : text;
}

std::optional<qint64> ParseTenths(const QString& text, const QLocale& locale)
{
    QString t = text;
    const QString point = locale.decimalPoint();
    // With a decimal comma, "37,1" and "37.1" both give 371, while "1.234,5" becomes "1.234.5" and
    // is refused at the second point.
    if (point != QLatin1String("."))
        t.replace(point, QStringLiteral("."));
    bool negative = false;
    qsizetype i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 units = 0;
    int digits = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // value; hence the ASCII limit.
    for (; i < t.size() && t.at(i).isDigit() && t.at(i).unicode() < 128; ++i, ++digits) {
        // Tested before the multiplication, so units and the later units * 10 stay far inside
        // qint64.
        if (units > 100000000000LL)
            return std::nullopt;
        units = units * 10 + (t.at(i).unicode() - '0');
    }
    qint64 tenths = units * 10;
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        ++i;
        int decimals = 0;
        // Just the second decimal decides the rounding: "37.15" gives 372 and "37.149" gives 371.
        // Later digits are read but change nothing.
        for (; i < t.size() && t.at(i).isDigit() && t.at(i).unicode() < 128; ++i, ++decimals, ++digits) {
            const int d = t.at(i).unicode() - '0';
            if (decimals == 0)
                tenths += d;
            else if (decimals == 1 && d >= 5)
                tenths += 1; // half away from zero on the first dropped digit
        }
    }
    // Refuses an empty text, a lone sign or point, and trailing characters; ".5" and "5." pass as
    // 5 and 50.
    if (digits == 0 || i != t.size())
        return std::nullopt;
    return negative ? -tenths : tenths;
}

} // namespace quorvel
