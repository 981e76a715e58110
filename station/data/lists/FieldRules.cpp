/*
 * Translates between the codes stored for tests and the words shown for them, in both directions.
 * Reading goes through ResultFieldText for the three result lists and BufdsFieldText for the
 * working buffer, which pick a rule by field name; typing goes through ResultFieldFromText and
 * BufdsFieldFromText. Most rules rest on CodeValue for integers and FormatFixed for decimals. The
 * last part parses a typed D-value, compares it with the range of its process and decides whether
 * a cell may be edited.
 */
#include "data/lists/FieldRules.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/TopbarHook.h"
#include "data/base/UserNotifier.h"
#include "data/lists/ProcessTypes.h"
#include "data/lists/ReadoutPrograms.h"
#include "data/records/BufferFields.h"
#include "data/records/TekuProHelper.h"
#include "data/store/Schema.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>

namespace quorvel {

namespace {

// Stands for a code without a word of its own, a ticket number below 1 and the result of a test
// that is still running.
const QString kDashes = QStringLiteral("---");

// Case is ignored because the buffer's fields are written in lower case here (dvalue) while the
// result tables use mixed case (DValue).
bool sameField(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A typed text against message texts: exact and case-sensitive, the last matching rule
// winning, the fallback when none matches.
int typedCode(const QString& text, std::initializer_list<std::pair<const char*, int>> rules, int fallback)
{
    int code = fallback;
    for (const auto& [id, value] : rules) {
        if (text == Msg(id))
            code = value;
    }
    return code;
}

// Negative and above-1 codes show dashes; 0 and 1 show their words.
QString twoWordText(const QVariant& value, const char* zero, const char* one)
{
    // A null arrives here as 0 and gets the word for 0. The typed fallbacks 255 and -1 fall
    // through to the dashes.
    const qint64 code = CodeValue(value);
    if (code == 0)
        return Msg(zero);
    if (code == 1)
        return Msg(one);
    return kDashes;
}

// Ticket numbers start at 1, so 0, a null and a text that is no number all end as dashes.
QString ticketText(const QVariant& ticketId)
{
    const qint64 ticket = CodeValue(ticketId);
    return ticket < 1 ? kDashes : QString::number(ticket);
}

QString processName(const QVariant& process)
{
    const qint64 code = CodeValue(process);
    // The range is tested before the cast to eight bits; without it 256 would wrap to 0 and -1 to
    // 255, and the name of another process could be shown.
    if (code < 0 || code > 255)
        return {};
    return ProcessList().GetName(static_cast<std::uint8_t>(code));
}

// Accepts a time either as a QDateTime or as a plain number, which is taken to be in the date-time
// form already. Null, an invalid QDateTime and text that is no number give an empty optional, so
// callers need no test of their own.
std::optional<double> dateTimeOf(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            return std::nullopt;
        return QDateTimeToDateTime(dt);
    }
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

// The character the system puts between hours and minutes.
QString timeSeparator()
{
    // Walks the locale's short time pattern to the first character after the hours: "HH:mm" gives
    // a colon and "H.mm" a point. Anything before the hours, such as a leading AM/PM mark, is
    // passed over. A letter there, or nothing at all, falls back to a colon.
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    bool inHours = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('h') || c == QLatin1Char('H')) {
            inHours = true;
            continue;
        }
        if (inHours)
            return c.isLetter() ? QStringLiteral(":") : QString(c);
    }
    return QStringLiteral(":");
}

QString dateTimeText(double dateTime)
{
    return ListDateTimeText(DateTimeToQDateTime(dateTime));
}

QString invalidFloatText(const QString& text)
{
    return FormatMsg(Msg("rsinvalidfloat"), { text });
}

// True means that the value cannot be used. `out` is written in either case, so read it only after
// false. Infinity and NaN count as no number, because the conversion alone would let them pass.
bool notNumber(const QVariant& value, double& out)
{
    bool ok = false;
    out = value.toDouble(&ok);
    return !ok || !std::isfinite(out);
}

} // namespace

// The date follows the locale, but the time keeps a fixed 24-hour form with seconds.
QString ListDateTimeText(const QDateTime& dateTime, bool withTime)
{
    QString text = QLocale().toString(dateTime.date(), QLocale::ShortFormat);
    if (withTime)
        text += QLatin1Char(' ') + dateTime.time().toString(QStringLiteral("hh:mm:ss"));
    return text;
}

// The common reader of stored codes. Null and unreadable values become 0, which many rules treat
// as a real code, so a caller that must tell "missing" from 0 has to test for null before it
// calls, as ResultValueText does.
qint64 CodeValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    bool ok = false;
    const qint64 code = value.toLongLong(&ok);
    return ok ? code : 0;
}

QString FormatFixed(double value, int width, int decimals)
{
    // asprintf writes a point whatever the locale, which is why the locale's sign is put in
    // afterwards. The width pads with spaces on the left: 5.5 with width 4 and one decimal gives "
    // 5.5", and 37.3 fills the width exactly.
    QString text = QString::asprintf("%*.*f", width, decimals, value);
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

// ---- RESULTS ----------------------------------------------------------------------------------

QString qryResultsModeGetText(const QVariant& mode)
{
    const qint64 code = CodeValue(mode);
    // Codes outside these give an empty cell, and the test also keeps the cast to eight bits from
    // changing the number.
    if ((code >= 1 && code <= 8) || code == 14)
        return IncubationProgramText(static_cast<std::uint8_t>(code));
    return {};
}

QString qryResultsProcessGetText(const QVariant& process)
{
    return processName(process);
}

QString qryResultsDValueGetText(const QVariant& dvalue)
{
    // Null is an empty cell, not an error, so it leaves before the number test that writes to the
    // log.
    if (!dvalue.isValid() || dvalue.isNull())
        return {};
    double thousandths = 0;
    if (notNumber(dvalue, thousandths)) {
        // The grid keeps drawing; the odd cell says so.
        Log(2, QStringLiteral("Exeption: ") + invalidFloatText(dvalue.toString()));
        return QStringLiteral("?");
    }
    // RESULTS holds the D-value as thousandths: 2150 is shown as 2.150. The working buffer holds
    // it undivided, see BufdsDvalueDisplayText.
    return FormatFixed(thousandths / 1000.0, 5, 3);
}

QString qryResultsSCBI_statusGetText(const QVariant& status)
{
    return twoWordText(status, "rspositivecontrol", "rsnegativecontrol");
}

// Here 0 is positive. PRO_RESULTS numbers its results differently, so the two rules are not
// interchangeable.
QString qryResultsResultGetText(const QVariant& result)
{
    switch (CodeValue(result)) {
    case 0:
        return Msg("rspositive");
    case 1:
        return Msg("rsnegative");
    case 2:
        return Msg("rscancelled");
    default:
        return {};
    }
}

QString qryResultsVisual_resultGetText(const QVariant& visualResult)
{
    return twoWordText(visualResult, "rspositive", "rsnegative");
}

// 255 stands for a text that matches none of the words; reading it back shows dashes.
int qryResultsVisual_resultSetText(const QString& text)
{
    return typedCode(text, { { "rspositive", 0 }, { "rsnegative", 1 }, { "rscancelled", 2 } }, 255);
}

QString qryResultsSP_riskGetText(const QVariant& score)
{
    return SPRiskText(CodeValue(score));
}

// The temperature is stored in tenths of a degree: 373 is shown as 37.3.
QString qryResultsAvg_tempGetText(const QVariant& tenths)
{
    return FormatFixed(static_cast<double>(CodeValue(tenths)) / 10.0, 4, 1);
}

QString qryResultsTicketIdGetText(const QVariant& ticketId)
{
    return ticketText(ticketId);
}

// ---- PRO_RESULTS ------------------------------------------------------------------------------

QString qryProResultsModeGetText(const QVariant& mode)
{
    switch (CodeValue(mode)) {
    case 0:
        return Msg("rsproreading");
    case 1:
        return Msg("rsiqas");
    default:
        return Msg("rsspriskna");
    }
}

QString qryProResultsProduct_codeGetText(const QVariant& productCode)
{
    // The pen type is stored as the decimal text of its index; any other text is no pen
    // type we know.
    bool ok = false;
    const int code = productCode.toString().trimmed().toInt(&ok, 10);
    return ok ? ProTypeText(code) : Msg("rsspriskna");
}

// Positive is 3 here and 0 has no text, unlike RESULTS, where 0 is positive. Codes 1 and 2 mean
// the same in both. Codes 4, 5 and 6 share one message.
QString qryProResultsResultGetText(const QVariant& result)
{
    switch (CodeValue(result)) {
    case 1:
        return Msg("rsnegative");
    case 2:
        return Msg("rscancelled");
    case 3:
        return Msg("rspositive");
    case 4:
    case 5:
    case 6:
        return Msg("rsnopen");
    case 7:
        return Msg("rsnotvalid");
    default:
        return {};
    }
}

QString qryProResultsVisual_resultGetText(const QVariant& visualResult)
{
    return twoWordText(visualResult, "rspositive", "rsnegative");
}

int qryProResultsVisual_resultSetText(const QString& text)
{
    return typedCode(text, { { "rspositive", 0 }, { "rsnegative", 1 } }, 255);
}

QString qryProResultsProtein_levelGetText(const QVariant& level)
{
    return ProteinLevelText(level);
}

QString qryProResultsAvg_tempGetText(const QVariant& tenths)
{
    return FormatFixed(static_cast<double>(CodeValue(tenths)) / 10.0, 4, 1);
}

// The threshold is stored in tenths, like the protein level it is compared with in
// qryProResultsUmbralReport.
QString qryProResultsUmbralGetText(const QVariant& tenths)
{
    return FormatFixed(static_cast<double>(CodeValue(tenths)) / 10.0, 4, 1);
}

QString qryProResultsTicketIdGetText(const QVariant& ticketId)
{
    return ticketText(ticketId);
}

// ---- IND_QUIMICOS_RESULTS -------------------------------------------------------------------

QString qryIndQuimicosResultsVisualResultGetText(const QVariant& visualResult)
{
    return twoWordText(visualResult, "rssafe", "rsunsafe");
}

int qryIndQuimicosResultsVisualResultSetText(const QString& text)
{
    return typedCode(text, { { "rssafe", 0 }, { "rsunsafe", 1 }, { "rsextended", 2 } }, 255);
}

QString qryIndQuimicosResultsResultIndGetText(const QVariant& resultInd)
{
    return twoWordText(resultInd, "rsagreed", "rsdisagreed");
}

// The evaluation uses the same codes and words as ResultInd, so a change to that rule changes this
// field too.
QString qryIndQuimicosResultsUserEvaluationGetText(const QVariant& evaluation)
{
    return qryIndQuimicosResultsResultIndGetText(evaluation);
}

// ---- shared texts -----------------------------------------------------------------------------

QString SPRiskText(qint64 score)
{
    if (score == -1)
        return Msg("rsspriskna");
    if (score < 0)
        return {};
    if (score <= 33)
        return Msg("rsspriskhigh");
    if (score <= 66)
        return Msg("rsspriskmedium");
    if (score <= 100)
        return Msg("rssprisklow");
    return Msg("rssprisknull");
}

// The level is stored in tenths: 4 shows "0", 7 shows "<1", 10 shows "1", 15 shows "1.5" and 101
// shows ">10". Negative values end as "0". After the three tests the value lies between 10 and
// 100, so the division and remainder below work on positive numbers.
QString ProteinLevelText(const QVariant& level)
{
    const qint64 tenths = CodeValue(level);
    if (tenths > 100)
        return QStringLiteral(">10");
    if (tenths >= 6 && tenths <= 9)
        return QStringLiteral("<1");
    if (tenths <= 5)
        return QStringLiteral("0");
    // 1 to 10 micrograms: the shortest decimal text, "1", "1.5", "10".
    QString text = QString::number(tenths / 10);
    if (tenths % 10 != 0)
        text += QLocale().decimalPoint() + QString::number(tenths % 10);
    return text;
}

QString qryProResultsUmbralReport(const QVariant& result, const QVariant& proteinLevel, const QVariant& umbral)
{
    const qint64 code = CodeValue(result);
    if (code == 2)
        return Msg("rscancelled");
    if (code == 4 || code == 6)
        return Msg("rsnopen");
    if (code == 7)
        return Msg("rsnotvalid");
    // Level and threshold are both in tenths and are compared as integers, so no rounding can tip
    // the sign. With a level of 45, a threshold of 30 and result 3 the text is ">=3.0ug " and the
    // word for positive. The sign comes from the two numbers, the word from the stored result.
    const qint64 threshold = CodeValue(umbral);
    const QString comparison = CodeValue(proteinLevel) >= threshold ? QStringLiteral(">=") : QStringLiteral("<");
    return comparison + FormatFixed(static_cast<double>(threshold) / 10.0, 3, 1) + QStringLiteral("ug ")
        + Msg(code == 3 ? "rspositive" : "rsnegative");
}

// ---- result lists -----------------------------------------------------------------------------

ResultFieldRule ResultFieldRuleOf(ResultList list, QStringView field)
{
    struct Entry {
        QStringView field;
        ResultFieldRule rule;
    };
    static const Entry results[] = {
        { u"Mode", qryResultsModeGetText },
        { u"Process", qryResultsProcessGetText },
        { u"DValue", qryResultsDValueGetText },
        { u"SCBI_status", qryResultsSCBI_statusGetText },
        { u"Result", qryResultsResultGetText },
        { u"Visual_result", qryResultsVisual_resultGetText },
        { u"SP_risk", qryResultsSP_riskGetText },
        { u"Avg_temp", qryResultsAvg_tempGetText },
        { u"TicketId", qryResultsTicketIdGetText },
    };
    static const Entry pro[] = {
        { u"Mode", qryProResultsModeGetText },
        { u"Product_code", qryProResultsProduct_codeGetText },
        { u"Result", qryProResultsResultGetText },
        { u"Visual_result", qryProResultsVisual_resultGetText },
        { u"Protein_level", qryProResultsProtein_levelGetText },
        { u"Avg_temp", qryProResultsAvg_tempGetText },
        { u"Umbral", qryProResultsUmbralGetText },
        { u"TicketId", qryProResultsTicketIdGetText },
    };
    static const Entry quimicos[] = {
        { u"VisualResult", qryIndQuimicosResultsVisualResultGetText },
        { u"ResultInd", qryIndQuimicosResultsResultIndGetText },
        { u"UserEvaluation", qryIndQuimicosResultsUserEvaluationGetText },
    };
    std::span<const Entry> table;
    switch (list) {
    case ResultList::Results:
        table = results;
        break;
    case ResultList::ProResults:
        table = pro;
        break;
    case ResultList::IndQuimicosResults:
        table = quimicos;
        break;
    }
    for (const Entry& entry : table) {
        if (sameField(entry.field, field))
            return entry.rule;
    }
    return nullptr;
}

// Keeps "no rule" (an empty optional) apart from "the rule shows nothing" (an empty text).
// ResultValueText relies on that difference to decide whether to go on.
std::optional<QString> ResultFieldText(ResultList list, QStringView field, const QVariant& value)
{
    if (const ResultFieldRule rule = ResultFieldRuleOf(list, field))
        return rule(value);
    return std::nullopt;
}

// Just the visual result of each list is typed as a word and turned into a code. An empty optional
// tells the caller that the field has no such conversion.
std::optional<QVariant> ResultFieldFromText(ResultList list, QStringView field, const QString& text)
{
    switch (list) {
    case ResultList::Results:
        if (sameField(field, u"Visual_result"))
            return QVariant(qryResultsVisual_resultSetText(text));
        break;
    case ResultList::ProResults:
        if (sameField(field, u"Visual_result"))
            return QVariant(qryProResultsVisual_resultSetText(text));
        break;
    case ResultList::IndQuimicosResults:
        if (sameField(field, u"VisualResult"))
            return QVariant(qryIndQuimicosResultsVisualResultSetText(text));
        break;
    }
    return std::nullopt;
}

EntryRule ResultEntryRuleFor(ResultList list, QStringView field)
{
    // The call is a probe: the converted value is dropped, and what counts is whether the field
    // has a conversion. Such fields get no length limit from the column, because the user types
    // words while the column holds a code.
    if (ResultFieldFromText(list, field, QString()))
        return {};
    const schema::TableDef* table = schema::FindTable(QString::fromLatin1(ResultTableName(list)));
    const schema::ColumnDef* column = table ? table->column(field) : nullptr;
    // The limit is the text width that the schema gives the column, or 0 when the table or column
    // is not known there.
    return { column ? schema::TextWidth(*column) : 0, QString() };
}

bool GridInsertCancelled(ResultList list, bool blockGridInserts)
{
    // The protein-test archiving appends to its list at any time.
    return blockGridInserts && list != ResultList::ProResults;
}

// ---- working buffer ---------------------------------------------------------------------------

QString qryTestDataAvg_tempGetText(const QVariant& tenths)
{
    return FormatFixed(static_cast<double>(CodeValue(tenths)) / 10.0, 4, 1);
}

QString BufdsFinishTimeGetText(
    bool bufferHasRows, int status, const QVariant& startTime, const QVariant& finishTime, double now)
{
    const std::optional<double> finish = dateTimeOf(finishTime);
    // An empty finish time blanks the cell even while the test runs, so the running text also
    // depends on that field being filled.
    if (!bufferHasRows || !finish)
        return {};
    if (status == 0) {
        const std::optional<double> start = dateTimeOf(startTime);
        // The running time is cut to whole minutes: 5,430,000 ms is 90 minutes and reads 1:30 with
        // a colon as separator. A missing start counts as no time elapsed.
        qint64 elapsed = start ? DateTimeToMs(now) - DateTimeToMs(*start) : 0;
        if (elapsed < 0)
            elapsed = 0; // the clock went back
        const qint64 minutes = elapsed / 60000;
        return Msg("rsrunning") + QStringLiteral(" (") + QString::number(minutes / 60) + timeSeparator()
            + QString::asprintf("%02lld", static_cast<long long>(minutes % 60)) + QLatin1Char(')');
    }
    if (status == 1)
        return dateTimeText(*finish);
    return {};
}

// What the user typed plays no part: a running test gets the current time, and in any other status
// the empty optional leaves the stored finish time alone.
std::optional<double> BufdsFinishTimeSetText(int status, double now)
{
    if (status == 0)
        return now;
    return std::nullopt;
}

QString qryTestDataVisual_TicketIdGetText(const QVariant& ticketId)
{
    // A running test shows its ticket too: the reader numbers the test when it starts.
    return ticketText(ticketId);
}

QString BufdsProcessGetText(const QVariant& process)
{
    return processName(process);
}

int BufdsProcessSetText(const QString& text)
{
    return ProcessList().GetCode(text);
}

QString bufds_SCBI_GetText(const QVariant& status)
{
    return twoWordText(status, "rspositivecontrol", "rsnegativecontrol");
}

// The fallback is -1 here, not 255 as for the results; bufds_SCBI_GetText shows it as dashes.
int bufds_SCBI_SetText(const QString& text)
{
    return typedCode(text, { { "rspositivecontrol", 0 }, { "rsnegativecontrol", 1 } }, -1);
}

QString qryTestDataResultGetText(bool bufferHasRows, int status, const QVariant& result)
{
    if (!bufferHasRows)
        return {};
    // The stored result is not looked at while the test runs: an unset one would read as 0, the
    // code for positive.
    if (status == 0)
        return kDashes;
    return qryResultsResultGetText(result);
}

int qryTestDataResultSetText(const QString& text)
{
    return typedCode(text, { { "rspositive", 0 }, { "rsnegative", 1 }, { "rscancelled", 2 } }, 255);
}

QString qryTestDataVisual_resultGetText(const QVariant& visualResult)
{
    return twoWordText(visualResult, "rspositive", "rsnegative");
}

QString BufdsDvalueDisplayText(const QVariant& dvalue)
{
    if (!dvalue.isValid() || dvalue.isNull())
        return {};
    double value = 0;
    if (notNumber(dvalue, value))
        return QStringLiteral("?");
    // The buffer's value is shown undivided, so 2.15 reads 2.150. Width 1 means that no spaces are
    // added, since the number is longer than that anyway.
    return FormatFixed(value, 1, 3);
}

bool BufdsFieldAcceptsChar(QStringView field, QChar c)
{
    // Compares with the ASCII digits on purpose: QChar::isDigit would also accept the digits of
    // other scripts. For the D-value this filter is narrower than ParseDValueText, which also
    // takes a sign and an exponent.
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (sameField(field, u"dvalue"))
        return digit || c == QLatin1Char('.') || c == QLatin1Char(',');
    if (sameField(field, u"cycle"))
        return digit;
    return true;
}

EntryRule BufdsEntryRuleFor(QStringView field)
{
    // A cycle number fits the 32-bit integers of the readers' records and the result
    // tables; a D-value in minutes keeps the buffer's four decimals.
    if (sameField(field, u"cycle"))
        return { 9, QStringLiteral("[0-9]*") };
    // The length of 11 is six digits, one decimal sign and four decimals.
    if (sameField(field, u"dvalue"))
        return { 11, QStringLiteral("[0-9]{0,6}([.,][0-9]{0,4})?") };
    for (const FieldDef& def : VolatileStorageFields()) {
        // Other text fields are limited to the size the buffer gives them; a field of another kind
        // gets the default rule.
        if (def.kind == FieldKind::Text && sameField(field, def.name))
            return { def.size, QString() };
    }
    return {};
}

std::optional<QString> BufdsFieldText(QStringView field, const FieldReader& row, bool bufferHasRows, double now)
{
    // Reads the status through the row only when a field needs it, which is the case for
    // finish_time and result. CodeValue makes a missing status 0, the code of a running test.
    const auto status = [&row] { return static_cast<int>(CodeValue(row(u"status"))); };
    if (sameField(field, u"avg_temp"))
        return qryTestDataAvg_tempGetText(row(u"avg_temp"));
    if (sameField(field, u"finish_time"))
        return BufdsFinishTimeGetText(bufferHasRows, status(), row(u"start_time"), row(u"finish_time"), now);
    if (sameField(field, u"ticketid"))
        return qryTestDataVisual_TicketIdGetText(row(u"ticketid"));
    if (sameField(field, u"process"))
        return BufdsProcessGetText(row(u"process"));
    if (sameField(field, u"scbi_status"))
        return bufds_SCBI_GetText(row(u"scbi_status"));
    if (sameField(field, u"result"))
        return qryTestDataResultGetText(bufferHasRows, status(), row(u"result"));
    if (sameField(field, u"visual_result"))
        return qryTestDataVisual_resultGetText(row(u"visual_result"));
    if (sameField(field, u"dvalue"))
        return BufdsDvalueDisplayText(row(u"dvalue"));
    return std::nullopt;
}

TypedValue BufdsFieldFromText(QStringView field, const QString& text, const FieldReader& row, double now)
{
    if (sameField(field, u"finish_time")) {
        const std::optional<double> stamp = BufdsFinishTimeSetText(static_cast<int>(CodeValue(row(u"status"))), now);
        // Ignore leaves the row untouched. It differs from storing an empty QVariant, which clears
        // the field, as the D-value branch below does.
        if (!stamp)
            return { TypedValue::Kind::Ignore, {}, {} };
        return { TypedValue::Kind::Store, QVariant(*stamp), {} };
    }
    if (sameField(field, u"process"))
        return { TypedValue::Kind::Store, QVariant(BufdsProcessSetText(text)), {} };
    if (sameField(field, u"scbi_status"))
        return { TypedValue::Kind::Store, QVariant(bufds_SCBI_SetText(text)), {} };
    if (sameField(field, u"result"))
        return { TypedValue::Kind::Store, QVariant(qryTestDataResultSetText(text)), {} };
    if (sameField(field, u"dvalue")) {
        const DValueParse parsed = ParseDValueText(text);
        if (parsed.kind == DValueParse::Kind::Number)
            return { TypedValue::Kind::Store, QVariant(parsed.value), {} };
        // Reached for an empty text and for a bad one. Both store a null, so a mistyped number
        // clears the old value instead of leaving it. The error text becomes the warning, and
        // ShowTypedWarning stays silent when it is empty.
        return { TypedValue::Kind::Store, QVariant(), parsed.error };
    }
    return {};
}

void ShowTypedWarning(const TypedValue& typed)
{
    if (!typed.warning.isEmpty())
        userNotifier().notify(UserNotifier::Severity::Warning, Msg("shorttitle"), typed.warning);
}

// ---- D-value entry ----------------------------------------------------------------------------

DValueParse ParseDValueText(const QString& text)
{
    DValueParse parsed;
    // Tested before trimming: an empty text is no entry and no error, while a text of spaces goes
    // on, fails the grammar and is reported as invalid.
    if (text.isEmpty())
        return parsed;
    QString number = text.trimmed();
    // Both decimal signs are accepted whatever the locale, so "2,15" and "2.15" give the same
    // value. There are no thousands separators: "1,234,5" becomes a text with two points, which
    // the grammar refuses.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    static const QRegularExpression grammar(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    bool ok = grammar.match(number).hasMatch();
    double value = 0;
    if (ok)
        value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        parsed.kind = DValueParse::Kind::Invalid;
        parsed.error = invalidFloatText(text);
        return parsed;
    }
    parsed.kind = DValueParse::Kind::Number;
    // The buffer keeps four decimals.
    parsed.value = std::round(value * 10000.0) / 10000.0;
    return parsed;
}

std::optional<double> BufdsDvalueSetText(const QString& text)
{
    // The caller gets an empty optional for no entry and for a bad one alike; the difference is
    // that a bad entry has already been told to the user here.
    const DValueParse parsed = ParseDValueText(text);
    switch (parsed.kind) {
    case DValueParse::Kind::Empty:
        return std::nullopt;
    case DValueParse::Kind::Invalid:
        userNotifier().notify(UserNotifier::Severity::Warning, Msg("shorttitle"), parsed.error);
        return std::nullopt;
    case DValueParse::Kind::Number:
        break;
    }
    return parsed.value;
}

DValueNotice CheckDValueRange(int process, double value)
{
    // Bounds in ten-thousandths, the buffer's precision, so that a bound typed exactly
    // compares equal whatever its binary form.
    const double ticks = std::round(value * 10000.0);
    // An empty bound is not tested. Both bounds are inclusive: for process 1 the values 1.5 and
    // 3.0 pass, while 1.4999 makes 14999 ticks and is too low. Process 8 has a lower bound alone,
    // and a process without a case has no range.
    std::optional<double> low;
    std::optional<double> high;
    switch (process) {
    case 1: // steam
        low = 15000;
        high = 30000;
        break;
    case 7: // ethylene oxide
        low = 25000;
        high = 60000;
        break;
    case 8: // formaldehyde
        low = 60000;
        break;
    default:
        return DValueNotice::None;
    }
    if (low && ticks < *low)
        return DValueNotice::TooLow;
    if (high && ticks > *high)
        return DValueNotice::TooHigh;
    return DValueNotice::None;
}

// A value out of range is reported but not refused or changed here. The notice goes to the top bar
// for a limited time and is also returned, so the caller can act on it.
DValueNotice BufdsValidateDValue(int process, const std::optional<double>& value)
{
    if (!value)
        return DValueNotice::None;
    const DValueNotice notice = CheckDValueRange(process, *value);
    if (notice == DValueNotice::TooLow)
        ShowTopbarNotice(Msg("rsdvaluetoolow"), kDValueNoticeMs);
    else if (notice == DValueNotice::TooHigh)
        ShowTopbarNotice(Msg("rsdvaluetoohigh"), kDValueNoticeMs);
    return notice;
}

// ---- edit refusals ----------------------------------------------------------------------------

BufdsEditRefusal BufdsEditRefusalFor(QStringView currentGridField, int status, int process)
{
    // While the status is 0 there is no outcome to judge yet, so the visual result is locked.
    if (sameField(currentGridField, u"visual_result") && status == 0)
        return BufdsEditRefusal::RunningVisualResult;
    // The range of a D-value depends on the process, so a process must be chosen before a D-value
    // can be entered; codes below 1 count as none.
    if (sameField(currentGridField, u"dvalue") && process < 1)
        return BufdsEditRefusal::NoProcess;
    return BufdsEditRefusal::None;
}

bool BufdsBeforeEdit(QStringView currentGridField, int status, int process)
{
    // The decision is made without any message in BufdsEditRefusalFor, and this function adds the
    // message. False tells the caller that the edit must not start.
    switch (BufdsEditRefusalFor(currentGridField, status, process)) {
    case BufdsEditRefusal::None:
        return true;
    case BufdsEditRefusal::RunningVisualResult:
        userNotifier().notify(UserNotifier::Severity::Information, Msg("shorttitle"), Msg("rscannotedit"));
        return false;
    case BufdsEditRefusal::NoProcess:
        userNotifier().notify(
            UserNotifier::Severity::Information, Msg("shorttitle"), ExpandLineBreaks(Msg("rsmustdefineprocess")));
        return false;
    }
    return true;
}

} // namespace quorvel
