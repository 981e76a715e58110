// Date, time and tenths texts in the workstation's format, and their way back.
#include "data/base/WorkstationFormat.h"
#include "data/base/DateTimeUtil.h"

#include <QLocale>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Chosen to differ in field order, separators, AM and PM marks and, for fa_IR, the digits
// themselves.
const char* const kLocales[] = { "C", "en_US", "en_GB", "de_DE", "fr_FR", "es_AR", "hu_HU", "ja_JP", "ko_KR", "fa_IR" };

} // namespace

TEST(WorkstationFormat, TextsFollowTheLocaleWithFourDigitYears)
{
    const double t = EncodeDateTime(2024, 3, 9, 14, 25, 42);
    EXPECT_EQ(WorkstationDateText(t, QLocale(QStringLiteral("en_US"))), QStringLiteral("3/9/2024"));
    EXPECT_EQ(WorkstationDateText(t, QLocale(QStringLiteral("de_DE"))), QStringLiteral("09.03.2024"));
    EXPECT_EQ(WorkstationTimeText(t, QLocale(QStringLiteral("de_DE"))), QStringLiteral("14:25:42"));
    EXPECT_EQ(WorkstationDateTimeText(t, QLocale(QStringLiteral("de_DE"))), QStringLiteral("09.03.2024 14:25:42"));
    // Only both ends are compared, because the space before "PM" may be a narrow no-break space,
    // depending on the locale data.
    const QString us = WorkstationTimeText(t, QLocale(QStringLiteral("en_US")));
    EXPECT_TRUE(us.startsWith(QStringLiteral("2:25:42"))) << us.toStdString();
    EXPECT_TRUE(us.endsWith(QStringLiteral("PM"))) << us.toStdString();
    // No time-zone name: reader times have none.
    for (const char* name : kLocales)
        EXPECT_FALSE(WorkstationDateTimePatterns(QLocale(QString::fromLatin1(name))).time.contains(QLatin1Char('t')))
            << name;
    // Midnight leaves the time out; day 0 is 30 December 1899.
    EXPECT_EQ(WorkstationDateTimeText(0.0, QLocale(QStringLiteral("en_US"))), QStringLiteral("12/30/1899"));
    EXPECT_EQ(WorkstationDateTimeText(EncodeDateTime(2024, 3, 9), QLocale(QStringLiteral("de_DE"))),
        QStringLiteral("09.03.2024"));
}

TEST(WorkstationFormat, EveryTextReadsBackToTheSameSecond)
{
    // Edge values: day 0, a bare noon, midnights whose text has no time, and times one second past
    // midnight or noon, where a 12-hour clock is easily misread.
    std::vector<double> values { 0.0, 0.5, 1.0, EncodeDateTime(1999, 12, 31, 23, 59, 59), EncodeDateTime(2000, 1, 1),
        EncodeDateTime(2099, 2, 28, 12, 0, 1), EncodeDateTime(1900, 3, 1, 0, 0, 1) };
    // The global generator gives other values on each run, so the locale and text in a failure
    // message are what is needed to repeat it.
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < 200; ++i) {
        // 200 years of 365 days are 6307200000 seconds, more than 32 bits can hold, hence the
        // 64-bit bound. Counted from day 0, the range ends late in 2099.
        const qint64 seconds = random->bounded(static_cast<quint64>(200LL * 365 * 86400));
        // Whole seconds only, since the texts carry no milliseconds.
        values.push_back(MsToDateTime(seconds * 1000));
    }
    for (const char* name : kLocales) {
        const QLocale locale(QString::fromLatin1(name));
        for (const double v : values) {
            const QString text = WorkstationDateTimeText(v, locale);
            const auto back = ParseWorkstationDateTime(text, locale);
            ASSERT_TRUE(back) << name << " " << text.toStdString();
            // Compared in milliseconds, so a last-bit difference between the two doubles does not
            // count.
            EXPECT_EQ(DateTimeToMs(*back), DateTimeToMs(v)) << name << " " << text.toStdString();
        }
    }
}

TEST(WorkstationFormat, TextsThatAreNoDateAreRefused)
{
    const QLocale de(QStringLiteral("de_DE"));
    // These include a day the month does not have, an hour past 23, and a valid date followed by
    // other text: a valid beginning is not enough.
    for (const char* text : { "", "rubbish", "31.02.2024", "09.03.2024 25:00:00", "09.03.2024 x", "0" })
        EXPECT_FALSE(ParseWorkstationDateTime(QString::fromLatin1(text), de)) << text;
    EXPECT_TRUE(ParseWorkstationDateTime(QStringLiteral("09.03.2024"), de));
}

TEST(WorkstationFormat, TenthsWithTheLocalesSeparator)
{
    const QLocale c = QLocale::c();
    const QLocale de(QStringLiteral("de_DE"));
    // A zero tenth is left out, so 370 gives "37". The sign must survive a whole part of zero: -5
    // gives "-0.5".
    const std::pair<qint64, const char*> texts[]
        = { { 0, "0" }, { 5, "0.5" }, { 10, "1" }, { 371, "37.1" }, { 370, "37" }, { -5, "-0.5" }, { -120, "-12" } };
    for (const auto& [tenths, text] : texts) {
        EXPECT_EQ(TenthsText(tenths, c).toStdString(), text);
        EXPECT_EQ(TenthsText(tenths, de), QString::fromLatin1(text).replace(QLatin1Char('.'), QLatin1Char(',')));
    }
    // Read with the German locale, where both point and comma separate decimals. Further digits
    // are rounded: 0.04 gives 0, 0.05 gives 1 and 9.96 gives 100. A missing digit on one side of
    // the separator is accepted, but spaces, exponents and a lone sign are not.
    const std::pair<const char*, std::optional<qint64>> entries[]
        = { { "5.5", 55 }, { "5,5", 55 }, { "5", 50 }, { "0.04", 0 }, { "0.05", 1 }, { "2.349", 23 }, { "9.96", 100 },
              { "-1.5", -15 }, { ".5", 5 }, { "", std::nullopt }, { "5.", 50 }, { "abc", std::nullopt },
              { "5.5.5", std::nullopt }, { " 5", std::nullopt }, { "1e3", std::nullopt }, { "-", std::nullopt } };
    for (const auto& [text, tenths] : entries)
        EXPECT_EQ(ParseTenths(QString::fromLatin1(text), de), tenths) << text;
    // With "." as the separator a comma is no decimal point.
    EXPECT_EQ(ParseTenths(QStringLiteral("5,5"), c), std::nullopt);
    EXPECT_EQ(ParseTenths(QStringLiteral("5.5"), c), 55);
}
