/*
 * Checks the rules that turn stored field values into the texts of grids and reports, and typed
 * texts back into values to store. The result lists come first, then the working buffer, the
 * D-value entry and the refusal of edits. Rules are called directly and also by field name, as an
 * item model does. They depend on shared state: the process list, the default locale, the topbar
 * handler and the user notifier. The helper classes set that state up for one test and undo it in
 * their destructors.
 */
#include "data/lists/FieldRules.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/TopbarHook.h"
#include "data/base/UserNotifier.h"
#include "data/lists/ProcessTypes.h"

#include "DbTestSupport.h"
#include "TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

using namespace quorvel;

namespace {

// Makes a 64-bit integer variant, so the literals in the tables do not become variants of type
// int.
QVariant n(qint64 value)
{
    return QVariant::fromValue<qint64>(value);
}

// A default QVariant, for which isNull() is true; it stands for a field without a value.
const QVariant kNull;

// The system locale for one test.
class LocaleAs {
public:
    // QLocale() without arguments is the current default, so it has to be saved before the body
    // replaces it.
    explicit LocaleAs(const QLocale& locale)
        : m_saved(QLocale())
    {
        QLocale::setDefault(locale);
    }
    // Runs even when an ASSERT leaves the test early, so the locale does not leak into later
    // tests.
    ~LocaleAs() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

// A process list like the main window's, for one test.
class Processes {
public:
    // The first numbers, 1, 7 and 8, are the ones the rules look up; they differ from the
    // positions 1, 2 and 3, so a lookup by position would show. The list is cleared first because
    // it is shared and may hold entries already.
    Processes()
    {
        ProcessList().Clear();
        ProcessList().Add({ 1, 1, 1, QStringLiteral("STEAM (121)"), true });
        ProcessList().Add({ 7, 2, 2, QStringLiteral("EO (54)"), true });
        ProcessList().Add({ 8, 3, 3, QStringLiteral("FORM (60)"), true });
    }
    // Leaves the list empty; earlier entries are not brought back.
    ~Processes() { ProcessList().Clear(); }
};

// The text is UTF-8, as toStdString() gives it, so signs such as the degree sign compare
// correctly.
struct TextCase {
    QVariant value;
    const char* text;
};

// Runs one display rule over a table. The trace adds "(null)" because a null value and an empty
// text would otherwise look the same in a failure message.
void expectTexts(QString (*rule)(const QVariant&), std::initializer_list<TextCase> cases)
{
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString() + (c.value.isNull() ? "(null)" : ""));
        EXPECT_EQ(rule(c.value).toStdString(), c.text);
    }
}

// Collects topbar messages with their display time. The handler keeps a pointer to this object, so
// the object must stay where it is while the handler is set.
class RecordingTopbar {
public:
    RecordingTopbar()
    {
        SetTopbarHandler([this](const QString& text, int ms) { shown.push_back({ text, ms }); });
    }
    // Without this the handler would go on pointing to a destroyed object.
    ~RecordingTopbar() { SetTopbarHandler({}); }
    std::vector<std::pair<QString, int>> shown;
};

class RecordingNotices {
public:
    RecordingNotices() { setUserNotifier(&notifier); }
    // Members are destroyed after this body, so the pointer is cleared while the notifier still
    // exists.
    ~RecordingNotices() { setUserNotifier(nullptr); }
    dbtest::RecordingNotifier notifier;
};

} // namespace

// ---- result lists ---------------------------------------------------------------------------

TEST(ResultFieldTexts, BiologicalIndicatorResults)
{
    // The process texts below are looked up in this list.
    Processes processes;
    // 257 is 256 + 1: a code cut down to one byte would wrongly show the text of mode 1. 263 in
    // the next table does the same for process 7.
    expectTexts(qryResultsModeGetText,
        { { n(1), "3h / 60°C" }, { n(8), "1/4h / 60°C" }, { n(14), "Fenro / 60°C" }, { n(0), "" }, { n(-1), "" },
            { n(9), "" }, { n(257), "" }, { kNull, "" } });
    expectTexts(qryResultsProcessGetText,
        { { n(1), "STEAM (121)" }, { n(7), "EO (54)" }, { n(3), "" }, { n(263), "" }, { n(-1), "" } });
    // The value is stored in thousandths, so 1500 shows as 1.500. Null stays empty, while a stored
    // zero shows as 0.000.
    expectTexts(
        qryResultsDValueGetText, { { kNull, "" }, { n(1500), "1.500" }, { n(250), "0.250" }, { n(0), "0.000" } });
    // Null counts as 0 in this rule and so reads "Positive", unlike the mode above, where null
    // gives no text.
    expectTexts(qryResultsSCBI_statusGetText,
        { { n(0), "Positive" }, { n(1), "Exposed" }, { n(2), "---" }, { n(-1), "---" }, { kNull, "Positive" } });
    expectTexts(qryResultsResultGetText,
        { { n(0), "Positive" }, { n(1), "Negative" }, { n(2), "Cancelled" }, { n(3), "" }, { n(-1), "" } });
    // 255 is what the typing rule below stores for a text it does not know, and it shows as
    // dashes.
    expectTexts(qryResultsVisual_resultGetText,
        { { n(-1), "---" }, { n(0), "Positive" }, { n(1), "Negative" }, { n(2), "---" }, { n(255), "---" },
            { kNull, "Positive" } });
    // A low number means a high risk. The tests sit on both sides of the steps: 33 and 34, 66 and
    // 67, 100 and 101. Of the negative values, -1 has a text of its own and -5 gives none.
    expectTexts(qryResultsSP_riskGetText,
        { { n(-1), "N/A" }, { n(0), "High" }, { n(33), "High" }, { n(34), "Medium" }, { n(66), "Medium" },
            { n(67), "Low" }, { n(100), "Low" }, { n(101), "Null" }, { n(-5), "" } });
    // Stored in tenths and padded on the left to four characters, so 5 becomes " 0.5".
    expectTexts(qryResultsAvg_tempGetText, { { n(605), "60.5" }, { n(5), " 0.5" }, { kNull, " 0.0" } });
    // Ticket numbers start at 1; zero and below mean that there is none.
    expectTexts(qryResultsTicketIdGetText, { { n(0), "---" }, { n(-3), "---" }, { n(1), "1" }, { n(4321), "4321" } });

    struct Typed {
        const char* text;
        int code;
    };
    // The typed text must match exactly. Another case, a leading space or an empty text stores
    // 255.
    for (const Typed& t : { Typed { "Positive", 0 }, Typed { "Negative", 1 }, Typed { "Cancelled", 2 },
             Typed { "positive", 255 }, Typed { "", 255 }, Typed { " Negative", 255 } })
        EXPECT_EQ(qryResultsVisual_resultSetText(QString::fromUtf8(t.text)), t.code) << t.text;
}

TEST(ResultFieldTexts, ProteinTestResults)
{
    expectTexts(qryProResultsModeGetText, { { n(0), "Quantitative" }, { n(1), "HTM01-01" }, { n(2), "N/A" } });
    // The code is compared as text: "2.0" is not "2", while the number 2 converts to "2" and is
    // found.
    expectTexts(qryProResultsProduct_codeGetText,
        { { QStringLiteral("0"), "VLA3 micro" }, { QStringLiteral("1"), "VLA3 micro" },
            { QStringLiteral("2"), "VLA3 PFV" }, { QStringLiteral("3"), "VLA3 PFT" }, { QStringLiteral("4"), "N/A" },
            { QStringLiteral("-1"), "N/A" }, { QStringLiteral("VLA3 micro"), "N/A" }, { QStringLiteral("2.0"), "N/A" },
            { QStringLiteral(""), "N/A" }, { n(2), "VLA3 PFV" } });
    expectTexts(qryProResultsResultGetText,
        { { n(1), "Negative" }, { n(2), "Cancelled" }, { n(3), "Positive" }, { n(4), "Pen not detected" },
            { n(5), "Pen not detected" }, { n(6), "Pen not detected" }, { n(7), "Pen not valid" }, { n(0), "" },
            { n(8), "" } });
    // The level is in tenths. Up to 5 it reads as 0, from 6 to 9 as "<1", and from 10 to 100 as
    // the number without a zero decimal, so 15 gives "1.5" and 100 gives "10". Above that it is
    // ">10".
    expectTexts(qryProResultsProtein_levelGetText,
        { { n(5), "0" }, { n(0), "0" }, { n(-4), "0" }, { n(6), "<1" }, { n(9), "<1" }, { n(10), "1" },
            { n(15), "1.5" }, { n(99), "9.9" }, { n(100), "10" }, { n(101), ">10" }, { kNull, "0" } });
    // The threshold keeps its decimal and its padding: 10 reads " 1.0" here, but "1" as a protein
    // level.
    expectTexts(qryProResultsUmbralGetText, { { n(10), " 1.0" }, { n(125), "12.5" } });
    expectTexts(qryProResultsTicketIdGetText, { { n(0), "---" }, { n(12), "12" } });

    // "Cancelled" is no visual result of a protein test: it stores 255, which shows dashes.
    EXPECT_EQ(qryProResultsVisual_resultSetText(QStringLiteral("Cancelled")), 255);
    EXPECT_EQ(qryProResultsVisual_resultGetText(n(255)), QStringLiteral("---"));
    EXPECT_EQ(qryProResultsVisual_resultSetText(QStringLiteral("Negative")), 1);
}

TEST(ResultFieldTexts, ChemicalIndicatorReadings)
{
    expectTexts(qryIndQuimicosResultsVisualResultGetText,
        { { n(0), "Accepted" }, { n(1), "Rejected" }, { n(2), "---" }, { n(-1), "---" } });
    expectTexts(qryIndQuimicosResultsResultIndGetText,
        { { n(0), "Agreed" }, { n(1), "Disagreed" }, { n(2), "---" }, { n(-1), "---" } });
    expectTexts(qryIndQuimicosResultsUserEvaluationGetText, { { n(0), "Agreed" }, { n(1), "Disagreed" } });
    // "Extended" is stored as 2 and then shows dashes.
    const int extended = qryIndQuimicosResultsVisualResultSetText(QStringLiteral("Extended"));
    EXPECT_EQ(extended, 2);
    EXPECT_EQ(qryIndQuimicosResultsVisualResultGetText(n(extended)), QStringLiteral("---"));
    EXPECT_EQ(qryIndQuimicosResultsVisualResultSetText(QStringLiteral("Accepted")), 0);
    EXPECT_EQ(qryIndQuimicosResultsVisualResultSetText(QStringLiteral("Rejected")), 1);
    // A word outside the three known ones stores 255, which keeps it apart from the 2 of
    // "Extended".
    EXPECT_EQ(qryIndQuimicosResultsVisualResultSetText(QStringLiteral("Safe")), 255);
}

TEST(ResultFieldTexts, ThresholdLineOfTheReports)
{
    struct Case {
        qint64 result, level, umbral;
        const char* text;
    };
    // Level and threshold are both in tenths and an equal level counts as reached: 10 against 10
    // gives ">=1.0ug". Only result 3 reads as positive. Codes 2, 4, 6 and 7 have texts of their
    // own, whatever the level is.
    const Case cases[] = {
        { 3, 12, 10, ">=1.0ug Positive" },
        { 1, 10, 10, ">=1.0ug Negative" },
        { 1, 9, 10, "<1.0ug Negative" },
        { 0, 9, 25, "<2.5ug Negative" }, // every other code reads as negative
        { 5, 30, 10, ">=1.0ug Negative" }, // the grid says "Pen not detected"; the report compares
        { 2, 30, 10, "Cancelled" },
        { 4, 30, 10, "Pen not detected" },
        { 6, 30, 10, "Pen not detected" },
        { 7, 30, 10, "Pen not valid" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(qryProResultsUmbralReport(n(c.result), n(c.level), n(c.umbral)).toStdString(), c.text);
}

TEST(ResultFieldTexts, NumbersUseTheSystemsDecimalSeparator)
{
    // The object needs a name: a temporary would restore the old locale at the end of this line.
    LocaleAs german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(qryResultsDValueGetText(n(1500)), QStringLiteral("1,500"));
    EXPECT_EQ(qryResultsAvg_tempGetText(n(605)), QStringLiteral("60,5"));
    EXPECT_EQ(ProteinLevelText(n(15)), QStringLiteral("1,5"));
    EXPECT_EQ(qryProResultsUmbralReport(n(3), n(12), n(10)), QStringLiteral(">=1,0ug Positive"));
    // The buffer holds the D-value as a plain decimal number, not in thousandths like the result
    // list above.
    EXPECT_EQ(BufdsDvalueDisplayText(QVariant(2.5)), QStringLiteral("2,500"));
}

TEST(ResultFieldTexts, AnUnreadableDValueShowsAQuestionMarkAndIsLogged)
{
    testsupport::TempDir dir;
    logFile().open(QString::fromStdString(dir.path().string()) + QLatin1Char('/'));
    // A value that is no number must not throw out of a display rule; it gives a question mark,
    // and the reason goes to the log.
    EXPECT_EQ(qryResultsDValueGetText(QStringLiteral("abc")), QStringLiteral("?"));
    logFile().close();
    EXPECT_NE(
        testsupport::readFile(dir / "quorvel.log").find("Exeption: \"abc\" is an invalid float"), std::string::npos);
}

TEST(ResultFieldTexts, ItemModelsFindTheRulesByFieldName)
{
    EXPECT_EQ(ResultFieldText(ResultList::Results, u"sp_risk", n(50)), QStringLiteral("Medium"));
    EXPECT_EQ(ResultFieldText(ResultList::ProResults, u"Result", n(3)), QStringLiteral("Positive"));
    // An empty text is still an answer from a rule. It differs from the missing value below, which
    // means that the field has no rule.
    EXPECT_EQ(ResultFieldText(ResultList::Results, u"Result", n(3)), QString());
    EXPECT_EQ(ResultFieldText(ResultList::IndQuimicosResults, u"UserEvaluation", n(1)), QStringLiteral("Disagreed"));
    EXPECT_FALSE(ResultFieldText(ResultList::Results, u"Brand", QStringLiteral("Vireo")));
    // In this list the field is called VisualResult, so the name with the underscore finds
    // nothing.
    EXPECT_FALSE(ResultFieldText(ResultList::IndQuimicosResults, u"Visual_result", n(0)));

    // The same word is stored differently in each list: 2 here, but 255 for the protein tests,
    // which have no such visual result.
    EXPECT_EQ(ResultFieldFromText(ResultList::Results, u"Visual_result", QStringLiteral("Cancelled")), QVariant(2));
    EXPECT_EQ(
        ResultFieldFromText(ResultList::ProResults, u"visual_result", QStringLiteral("Cancelled")), QVariant(255));
    EXPECT_EQ(
        ResultFieldFromText(ResultList::IndQuimicosResults, u"VisualResult", QStringLiteral("Extended")), QVariant(2));
    EXPECT_FALSE(ResultFieldFromText(ResultList::Results, u"Observations", QStringLiteral("x")));

    EXPECT_TRUE(GridInsertCancelled(ResultList::Results, true));
    EXPECT_TRUE(GridInsertCancelled(ResultList::IndQuimicosResults, true));
    // The protein list is the exception: the insert goes through there even with the flag set.
    EXPECT_FALSE(GridInsertCancelled(ResultList::ProResults, true));
    EXPECT_FALSE(GridInsertCancelled(ResultList::Results, false));
}

// ---- working buffer -------------------------------------------------------------------------

TEST(BufferFieldTexts, RowStatesDecideTheTexts)
{
    Processes processes;
    // Fixes the separators, so the expected texts hold on a machine with another locale.
    LocaleAs c(QLocale::c());
    const double start = EncodeDateTime(2024, 5, 6, 7, 0, 0);
    // 1 hour, 5 minutes and 59 seconds after the start. The seconds are cut off, not rounded, so
    // the text must say 1:05.
    const double now = EncodeDateTime(2024, 5, 6, 8, 5, 59);
    const QVariant finish(EncodeDateTime(2024, 5, 6, 10, 0, 0));

    EXPECT_EQ(BufdsFinishTimeGetText(true, 0, QVariant(start), finish, now), QStringLiteral("Running (1:05)"));
    // Elapsed hours keep counting past a day.
    EXPECT_EQ(BufdsFinishTimeGetText(true, 0, QVariant(start), finish, now + 1.0), QStringLiteral("Running (25:05)"));
    // With status 1 the stored finish time is shown instead. Its date follows the default locale,
    // while the time has a fixed form.
    EXPECT_EQ(BufdsFinishTimeGetText(true, 1, QVariant(start), finish, now),
        QLocale().toString(QDate(2024, 5, 6), QLocale::ShortFormat) + QStringLiteral(" 10:00:00"));
    EXPECT_EQ(BufdsFinishTimeGetText(true, -1, QVariant(start), finish, now), QString());
    // A running row without a finish time shows nothing, although the elapsed time would need only
    // the start.
    EXPECT_EQ(BufdsFinishTimeGetText(true, 0, QVariant(start), kNull, now), QString());
    EXPECT_EQ(BufdsFinishTimeGetText(false, 0, QVariant(start), finish, now), QString());
    // A QDateTime serves as well as a date-time number.
    EXPECT_EQ(BufdsFinishTimeGetText(true, 0, QVariant(DateTimeToQDateTime(start)), finish, now),
        QStringLiteral("Running (1:05)"));
    {
        // Finnish separates hours and minutes with a point. The block brings the C locale back for
        // the checks after it.
        LocaleAs finnish(QLocale(QLocale::Finnish, QLocale::Finland));
        EXPECT_EQ(BufdsFinishTimeGetText(true, 0, QVariant(start), finish, now), QStringLiteral("Running (1.05)"));
    }
    // A running row takes the current time, whatever was typed; a finished row gives no value, so
    // its finish time is kept.
    EXPECT_EQ(BufdsFinishTimeSetText(0, now), now);
    EXPECT_FALSE(BufdsFinishTimeSetText(1, now));

    EXPECT_EQ(qryTestDataVisual_TicketIdGetText(n(77)), QStringLiteral("77"));
    EXPECT_EQ(qryTestDataVisual_TicketIdGetText(n(0)), QStringLiteral("---"));

    // The first argument is decided before the status, and the status before the result: a stored
    // 0 would read "Positive", but gives no text here and dashes in the next line, where the
    // status is 0.
    EXPECT_EQ(qryTestDataResultGetText(false, 1, n(0)), QString());
    EXPECT_EQ(qryTestDataResultGetText(true, 0, n(0)), QStringLiteral("---"));
    EXPECT_EQ(qryTestDataResultGetText(true, 1, n(1)), QStringLiteral("Negative"));
    EXPECT_EQ(qryTestDataResultGetText(true, 1, n(2)), QStringLiteral("Cancelled"));
    EXPECT_EQ(qryTestDataResultGetText(true, -1, n(-1)), QString());
    EXPECT_EQ(qryTestDataResultGetText(true, 1, n(3)), QString());
    EXPECT_EQ(qryTestDataResultSetText(QStringLiteral("Cancelled")), 2);
    EXPECT_EQ(qryTestDataResultSetText(QStringLiteral("Exposed")), 255);

    EXPECT_EQ(bufds_SCBI_GetText(n(1)), QStringLiteral("Exposed"));
    EXPECT_EQ(bufds_SCBI_GetText(n(-1)), QStringLiteral("---"));
    EXPECT_EQ(bufds_SCBI_SetText(QStringLiteral("Positive")), 0);
    EXPECT_EQ(bufds_SCBI_SetText(QStringLiteral("Exposed")), 1);
    // An unknown text gives -1 here, not the 255 of the result rules, and -1 shows as dashes.
    EXPECT_EQ(bufds_SCBI_SetText(QStringLiteral("Negative")), -1);

    EXPECT_EQ(BufdsProcessGetText(n(7)), QStringLiteral("EO (54)"));
    EXPECT_EQ(BufdsProcessGetText(n(-1)), QString());
    // The name leads back to process 8, not to its third place in the list. An unknown name gives
    // 0, which the edit rules below treat as no process chosen.
    EXPECT_EQ(BufdsProcessSetText(QStringLiteral("FORM (60)")), 8);
    EXPECT_EQ(BufdsProcessSetText(QStringLiteral("---")), 0);

    EXPECT_EQ(qryTestDataVisual_resultGetText(n(-1)), QStringLiteral("---"));
    EXPECT_EQ(qryTestDataAvg_tempGetText(n(371)), QStringLiteral("37.1"));
    EXPECT_EQ(BufdsDvalueDisplayText(kNull), QString());
    // 0.29 is stored as slightly less than that, so cutting after three decimals would show 0.289;
    // the text must be rounded.
    EXPECT_EQ(BufdsDvalueDisplayText(QVariant(0.29)), QStringLiteral("0.290"));

    // The same rules by field name, as an item model over the buffer calls them.
    const FieldReader running = [&](QStringView field) -> QVariant {
        // These comparisons are case-sensitive, so the reader answers only if the rules ask for
        // the other fields of the row in lower case.
        if (field == u"status")
            return n(0);
        if (field == u"start_time")
            return QVariant(start);
        if (field == u"finish_time")
            return finish;
        if (field == u"result")
            return n(-1);
        // Any other field reads as null; for the ticket this gives the dashes expected below.
        return {};
    };
    // The field name is matched without regard to case. The rule then fetches status, start and
    // finish through the reader.
    EXPECT_EQ(BufdsFieldText(u"Finish_Time", running, true, now), QStringLiteral("Running (1:05)"));
    EXPECT_EQ(BufdsFieldText(u"result", running, true, now), QStringLiteral("---"));
    // The ticket of a running test is shown as soon as the reader reports it.
    EXPECT_EQ(BufdsFieldText(u"TicketId", running, true, now), QStringLiteral("---"));
    const FieldReader runningWithTicket = [&](QStringView field) -> QVariant {
        // Replaces the ticket alone and passes every other field on to the first reader.
        return field.compare(u"ticketid", Qt::CaseInsensitive) == 0 ? n(5012) : running(field);
    };
    EXPECT_EQ(BufdsFieldText(u"TicketId", runningWithTicket, true, now), QStringLiteral("5012"));
    EXPECT_FALSE(BufdsFieldText(u"brand", running, true, now));
    EXPECT_EQ(BufdsFieldFromText(u"finish_time", QStringLiteral("typed"), running, now).value, QVariant(now));
    const FieldReader finished = [](QStringView field) -> QVariant { return field == u"status" ? n(1) : QVariant(); };
    // Ignore means that a rule exists and leaves the field as it is. NoRule, checked below for
    // "book", means that no rule handles the field.
    EXPECT_EQ(
        BufdsFieldFromText(u"finish_time", QStringLiteral("typed"), finished, now).kind, TypedValue::Kind::Ignore);
    EXPECT_EQ(BufdsFieldFromText(u"scbi_status", QStringLiteral("Exposed"), finished, now).value, QVariant(1));
    EXPECT_EQ(BufdsFieldFromText(u"book", QStringLiteral("12"), finished, now).kind, TypedValue::Kind::NoRule);
}

TEST(BufferFieldTexts, TypedCharacters)
{
    // Both separators are allowed whatever the locale. Signs and exponent letters are refused, so
    // a negative value cannot be typed.
    for (const char c : std::string("0123456789.,"))
        EXPECT_TRUE(BufdsFieldAcceptsChar(u"dvalue", QLatin1Char(c))) << c;
    for (const char c : std::string("-+eE a"))
        EXPECT_FALSE(BufdsFieldAcceptsChar(u"dvalue", QLatin1Char(c))) << c;
    EXPECT_TRUE(BufdsFieldAcceptsChar(u"cycle", QLatin1Char('7')));
    EXPECT_FALSE(BufdsFieldAcceptsChar(u"cycle", QLatin1Char('.')));
    // A field without a character rule accepts letters too.
    EXPECT_TRUE(BufdsFieldAcceptsChar(u"book", QLatin1Char('x')));
}

// ---- D-value entry --------------------------------------------------------------------------

TEST(DValueEntry, PointAndCommaAreBothTheSeparator)
{
    struct Case {
        const char* text;
        DValueParse::Kind kind;
        double value;
    };
    using K = DValueParse::Kind;
    // The last three are forms that the C function strtod would accept as numbers, so they show
    // that the parser is stricter.
    const Case cases[] = {
        { "2,5", K::Number, 2.5 },
        { "2.5", K::Number, 2.5 },
        { "0.29", K::Number, 0.29 },
        { "3", K::Number, 3.0 },
        { ",5", K::Number, 0.5 },
        { "2.", K::Number, 2.0 },
        { "1.23456", K::Number, 1.2346 }, // the buffer's four decimals
        { "", K::Empty, 0 },
        { "abc", K::Invalid, 0 },
        { "1.2.3", K::Invalid, 0 },
        { "2,5,", K::Invalid, 0 },
        { ".", K::Invalid, 0 },
        { "inf", K::Invalid, 0 },
        { "nan", K::Invalid, 0 },
        { "0x10", K::Invalid, 0 },
    };
    // Run under a locale with a point and one with a comma, because the result must not depend on
    // it.
    for (const QLocale& locale : { QLocale::c(), QLocale(QLocale::German, QLocale::Germany) }) {
        LocaleAs as(locale);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " in " + locale.name().toStdString());
            const DValueParse parsed = ParseDValueText(QString::fromLatin1(c.text));
            EXPECT_EQ(parsed.kind, c.kind);
            // The value means something for Number alone; the zeros in the other rows are fillers.
            if (c.kind == K::Number) {
                EXPECT_DOUBLE_EQ(parsed.value, c.value);
            }
            if (c.kind == K::Invalid) {
                // The message quotes the text as it was typed: "2,5," keeps its commas.
                EXPECT_EQ(parsed.error,
                    QStringLiteral("\"") + QString::fromLatin1(c.text) + QStringLiteral("\" is an invalid float"));
            }
        }
    }
}

TEST(DValueEntry, RangesPerProcessWarnAndKeepTheValue)
{
    struct Case {
        int process;
        double value;
        DValueNotice notice;
    };
    using N = DValueNotice;
    // The bounds belong to the range: 1.5 to 3.0 for process 1 and 2.5 to 6.0 for process 7.
    // Process 8 has a minimum of 6.0 and no maximum, as 1000.0 shows. Other process numbers are
    // not checked at all.
    const Case cases[] = {
        { 1, 1.5, N::None },
        { 1, 3.0, N::None },
        { 1, 1.4999, N::TooLow },
        { 1, 3.0001, N::TooHigh },
        { 7, 2.5, N::None },
        { 7, 2.4, N::TooLow },
        { 7, 6.0, N::None },
        { 7, 6.1, N::TooHigh },
        { 8, 6.0, N::None },
        { 8, 12.0, N::None },
        { 8, 5.9, N::TooLow },
        { 8, 1000.0, N::None },
        { 3, 0.01, N::None },
        { 0, 99.0, N::None },
        { -1, 0.0, N::None },
    };
    RecordingTopbar topbar;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.process) + " / " + std::to_string(c.value));
        // The recorder serves the whole table, so the messages of the row before must go first.
        topbar.shown.clear();
        EXPECT_EQ(BufdsValidateDValue(c.process, c.value), c.notice);
        if (c.notice == N::None) {
            EXPECT_TRUE(topbar.shown.empty());
            continue;
        }
        // Stops the test here if nothing was shown, since the next lines read the first entry.
        ASSERT_EQ(topbar.shown.size(), 1u);
        EXPECT_EQ(topbar.shown[0].second, 6000);
        EXPECT_EQ(topbar.shown[0].first,
            c.notice == N::TooLow ? QStringLiteral(
                "The value you entered is below the minimum established in the ISO/NP 11138-3 standard.")
                                  : QStringLiteral("The value you entered might be too high."));
    }
    topbar.shown.clear();
    // A field without a value is not measured against the minimum.
    EXPECT_EQ(BufdsValidateDValue(1, std::nullopt), N::None);
    EXPECT_TRUE(topbar.shown.empty());
}

TEST(DValueEntry, TypedTextsThroughTheBufferRule)
{
    // Two recorders, because range notices go to the topbar and texts that are no number go to a
    // warning box.
    RecordingNotices notices;
    RecordingTopbar topbar;
    // Two and a half with a comma under process 7: stored, nothing shown.
    const std::optional<double> typed = BufdsDvalueSetText(QStringLiteral("2,5"));
    ASSERT_TRUE(typed);
    EXPECT_DOUBLE_EQ(*typed, 2.5);
    EXPECT_EQ(BufdsValidateDValue(7, typed), DValueNotice::None);
    // 2.4 under process 7: kept, with the below-the-minimum notice.
    const std::optional<double> low = BufdsDvalueSetText(QStringLiteral("2.4"));
    EXPECT_EQ(BufdsValidateDValue(7, low), DValueNotice::TooLow);
    // The range check is a hint: the value is neither corrected nor refused.
    EXPECT_DOUBLE_EQ(*low, 2.4);
    EXPECT_EQ(topbar.shown.size(), 1u);
    EXPECT_TRUE(notices.notifier.notices.empty());

    // An empty text gives no value, just like an invalid one, but without a warning, so the
    // missing value alone does not say which of the two it was.
    EXPECT_FALSE(BufdsDvalueSetText(QString()));
    EXPECT_TRUE(notices.notifier.notices.empty());
    // Not a number: a warning box, and the field is left null.
    EXPECT_FALSE(BufdsDvalueSetText(QStringLiteral("1..5")));
    ASSERT_EQ(notices.notifier.notices.size(), 1u);
    EXPECT_EQ(notices.notifier.notices[0].severity, UserNotifier::Severity::Warning);
    EXPECT_EQ(notices.notifier.notices[0].caption, QStringLiteral("Quorvel"));
    EXPECT_EQ(notices.notifier.notices[0].text, QStringLiteral("\"1..5\" is an invalid float"));

    // Answers null to everything: the D-value rule needs no other field of the row.
    const FieldReader row = [](QStringView) { return QVariant(); };
    const TypedValue stored = BufdsFieldFromText(u"dvalue", QStringLiteral("1,5"), row, 0);
    EXPECT_EQ(stored.kind, TypedValue::Kind::Store);
    EXPECT_DOUBLE_EQ(stored.value.toDouble(), 1.5);
    // Clearing the field gives a null to store and no warning.
    EXPECT_TRUE(BufdsFieldFromText(u"dvalue", QString(), row, 0).value.isNull());
    EXPECT_TRUE(BufdsFieldFromText(u"dvalue", QString(), row, 0).warning.isEmpty());

    // The typed rule itself shows nothing (its callers may hold a lock): the warning
    // travels with the value and is shown when the caller lets it.
    const TypedValue invalid = BufdsFieldFromText(u"dvalue", QStringLiteral("."), row, 0);
    // An invalid text is still stored, as null, so it clears the value that was there before.
    EXPECT_EQ(invalid.kind, TypedValue::Kind::Store);
    EXPECT_TRUE(invalid.value.isNull());
    EXPECT_EQ(invalid.warning, QStringLiteral("\".\" is an invalid float"));
    // Still the one box from "1..5": the rule has not shown anything itself.
    EXPECT_EQ(notices.notifier.notices.size(), 1u);
    ShowTypedWarning(invalid);
    ASSERT_EQ(notices.notifier.notices.size(), 2u);
    EXPECT_EQ(notices.notifier.notices[1].text, QStringLiteral("\".\" is an invalid float"));
    // A value without a warning shows no box, so callers can pass on any typed value without
    // checking first.
    ShowTypedWarning(stored);
    EXPECT_EQ(notices.notifier.notices.size(), 2u);
}

// ---- edit refusals --------------------------------------------------------------------------

TEST(BufferEditRefusals, Table)
{
    using R = BufdsEditRefusal;
    struct Case {
        const char* field;
        int status;
        int process;
        R refusal;
    };
    // The visual result is refused for status 0 alone. The D-value needs a process above 0 and
    // does not look at the status, so it may be entered while the test runs. Field names match in
    // any case, and other fields, even an empty name, are let through.
    const Case cases[] = {
        { "visual_result", 0, 1, R::RunningVisualResult },
        { "Visual_result", 0, 1, R::RunningVisualResult },
        { "visual_result", 1, 1, R::None },
        { "visual_result", -1, 1, R::None },
        { "dvalue", 1, 0, R::NoProcess },
        { "dvalue", 0, -1, R::NoProcess },
        { "dvalue", 0, 1, R::None },
        { "brand", 0, -1, R::None },
        { "batch", 0, -1, R::None },
        { "", 0, -1, R::None },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BufdsEditRefusalFor(QString::fromLatin1(c.field), c.status, c.process), c.refusal)
            << c.field << " " << c.status << " " << c.process;

    RecordingNotices notices;
    // True means that the edit may go on. Each refusal shows one box and the allowed edit none, so
    // two notices are expected for the three calls.
    EXPECT_FALSE(BufdsBeforeEdit(u"visual_result", 0, 1));
    EXPECT_FALSE(BufdsBeforeEdit(u"dvalue", 1, -1));
    EXPECT_TRUE(BufdsBeforeEdit(u"brand", 0, -1));
    ASSERT_EQ(notices.notifier.notices.size(), 2u);
    EXPECT_EQ(notices.notifier.notices[0].severity, UserNotifier::Severity::Information);
    EXPECT_EQ(notices.notifier.notices[0].caption, QStringLiteral("Quorvel"));
    EXPECT_EQ(
        notices.notifier.notices[0].text, QStringLiteral("This value cannot be modified while the test is running."));
    EXPECT_EQ(notices.notifier.notices[1].text,
        QStringLiteral("You must specify the sterilization process before setting the D-Value"));
}
