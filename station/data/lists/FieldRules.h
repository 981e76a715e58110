#pragma once

#include "data/lists/ResultQueries.h"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <optional>

// How the coded columns of the result lists and of the biological-indicator working
// buffer are shown and typed. Every rule is a function of field values, so that item
// models, edits and reports show the same texts. Words come from the message table;
// numbers use the system's decimal separator.
namespace quorvel {

// What an edit of a field lets the operator type, key by key: only text the field can
// keep, so that nothing typed is dropped later. `pattern` is a regular expression the
// whole text matches (empty: any text), `maxLength` the characters the field keeps (0: no
// limit). Fields the operator does not type into have no rule.
struct EntryRule {
    int maxLength = 0;
    QString pattern;
};

// A code read as an integer: null, and a value that is not a number, read as 0.
[[nodiscard]] qint64 CodeValue(const QVariant& value);
// printf's "%<width>.<decimals>f" with the system's decimal separator.
[[nodiscard]] QString FormatFixed(double value, int width, int decimals);

// ---- RESULTS (qryResults) ------------------------------------------------------------------
[[nodiscard]] QString qryResultsModeGetText(const QVariant& mode);
[[nodiscard]] QString qryResultsProcessGetText(const QVariant& process);
[[nodiscard]] QString qryResultsDValueGetText(const QVariant& dvalue);
[[nodiscard]] QString qryResultsSCBI_statusGetText(const QVariant& status);
[[nodiscard]] QString qryResultsResultGetText(const QVariant& result);
[[nodiscard]] QString qryResultsVisual_resultGetText(const QVariant& visualResult);
[[nodiscard]] int qryResultsVisual_resultSetText(const QString& text);
[[nodiscard]] QString qryResultsSP_riskGetText(const QVariant& score);
[[nodiscard]] QString qryResultsAvg_tempGetText(const QVariant& tenths);
[[nodiscard]] QString qryResultsTicketIdGetText(const QVariant& ticketId);

// ---- PRO_RESULTS (qryProResults) ----------------------------------------------------------
[[nodiscard]] QString qryProResultsModeGetText(const QVariant& mode);
[[nodiscard]] QString qryProResultsProduct_codeGetText(const QVariant& productCode);
[[nodiscard]] QString qryProResultsResultGetText(const QVariant& result);
[[nodiscard]] QString qryProResultsVisual_resultGetText(const QVariant& visualResult);
[[nodiscard]] int qryProResultsVisual_resultSetText(const QString& text);
[[nodiscard]] QString qryProResultsProtein_levelGetText(const QVariant& level);
[[nodiscard]] QString qryProResultsAvg_tempGetText(const QVariant& tenths);
[[nodiscard]] QString qryProResultsUmbralGetText(const QVariant& tenths);
[[nodiscard]] QString qryProResultsTicketIdGetText(const QVariant& ticketId);

// ---- IND_QUIMICOS_RESULTS (qryIndQuimicosResults) -----------------------------------------
[[nodiscard]] QString qryIndQuimicosResultsVisualResultGetText(const QVariant& visualResult);
[[nodiscard]] int qryIndQuimicosResultsVisualResultSetText(const QString& text);
[[nodiscard]] QString qryIndQuimicosResultsResultIndGetText(const QVariant& resultInd);
[[nodiscard]] QString qryIndQuimicosResultsUserEvaluationGetText(const QVariant& evaluation);

// ---- shared texts --------------------------------------------------------------------------
// -1 not computed, 0-33 high, 34-66 medium, 67-100 low, above 100 no risk.
[[nodiscard]] QString SPRiskText(qint64 score);
// A protein level in tenths of a microgram as the lists show it.
[[nodiscard]] QString ProteinLevelText(const QVariant& level);
// The result with its threshold, as the printed reports show a protein-test row.
[[nodiscard]] QString qryProResultsUmbralReport(
    const QVariant& result, const QVariant& proteinLevel, const QVariant& umbral);

// ---- result lists as item models use them --------------------------------------------------
// The text of a field of a result list; nothing when the field has no rule (the value is
// shown as it is). Field names compare without regard to case.
[[nodiscard]] std::optional<QString> ResultFieldText(ResultList list, QStringView field, const QVariant& value);
// The rule ResultFieldText applies to a field, found once for many values; null where the
// field has none. Its text depends on the value alone (and on the message table).
using ResultFieldRule = QString (*)(const QVariant& value);
[[nodiscard]] ResultFieldRule ResultFieldRuleOf(ResultList list, QStringView field);
// The value stored for a typed text; nothing when the field has no typed rule.
[[nodiscard]] std::optional<QVariant> ResultFieldFromText(ResultList list, QStringView field, const QString& text);
// What an edit of a stored result's field takes: a text column no more characters than
// it holds; a coded column is typed through its rule and has none.
[[nodiscard]] EntryRule ResultEntryRuleFor(ResultList list, QStringView field);
// Whether a grid's new row is cancelled at once: rows of the biological- and chemical-
// indicator lists while grid inserts are blocked; protein-test rows never.
[[nodiscard]] bool GridInsertCancelled(ResultList list, bool blockGridInserts);

// ---- working buffer (Bufds) ------------------------------------------------------------------
// A date-time as the lists show it: the locale's short date, a blank and the time of day
// (the date alone without `withTime`).
[[nodiscard]] QString ListDateTimeText(const QDateTime& dateTime, bool withTime = true);

// "Running" is a row whose status is 0.
[[nodiscard]] QString qryTestDataAvg_tempGetText(const QVariant& tenths);
// `now`, start and finish are date-times (days since 1899-12-30; a QDateTime also serves).
[[nodiscard]] QString BufdsFinishTimeGetText(
    bool bufferHasRows, int status, const QVariant& startTime, const QVariant& finishTime, double now);
// The typed text is ignored: a running row gets the current time, any other row nothing.
[[nodiscard]] std::optional<double> BufdsFinishTimeSetText(int status, double now);
// Below 1 "---", otherwise the number, running or finished.
[[nodiscard]] QString qryTestDataVisual_TicketIdGetText(const QVariant& ticketId);
[[nodiscard]] QString BufdsProcessGetText(const QVariant& process);
[[nodiscard]] int BufdsProcessSetText(const QString& text);
[[nodiscard]] QString bufds_SCBI_GetText(const QVariant& status);
[[nodiscard]] int bufds_SCBI_SetText(const QString& text);
[[nodiscard]] QString qryTestDataResultGetText(bool bufferHasRows, int status, const QVariant& result);
[[nodiscard]] int qryTestDataResultSetText(const QString& text);
[[nodiscard]] QString qryTestDataVisual_resultGetText(const QVariant& visualResult);
// The display format "0.000"; empty for null.
[[nodiscard]] QString BufdsDvalueDisplayText(const QVariant& dvalue);
// Characters a typed value may hold: digits, "." and "," for dvalue, digits for cycle.
[[nodiscard]] bool BufdsFieldAcceptsChar(QStringView field, QChar c);
[[nodiscard]] EntryRule BufdsEntryRuleFor(QStringView field);

// Field values of one buffer row by name; a field the row does not hold reads as null.
using FieldReader = std::function<QVariant(QStringView field)>;
[[nodiscard]] std::optional<QString> BufdsFieldText(
    QStringView field, const FieldReader& row, bool bufferHasRows, double now);

struct TypedValue {
    enum class Kind {
        NoRule, // store the text as typed
        Ignore, // leave the field as it is
        Store, // store `value` (null included)
    };
    Kind kind = Kind::NoRule;
    QVariant value;
    // For a D-value that is not a number: the conversion error for the user. The caller
    // shows it (ShowTypedWarning) once it holds no lock, and only when the entry is finished.
    QString warning;
};
// The buffer's typed rules. Shows nothing, so that it may run under the data-module lock.
[[nodiscard]] TypedValue BufdsFieldFromText(QStringView field, const QString& text, const FieldReader& row, double now);
// The warning box of a typed value, if it carries one. Never call it holding a lock.
void ShowTypedWarning(const TypedValue& typed);

// ---- D-value entry ---------------------------------------------------------------------------
struct DValueParse {
    enum class Kind { Empty, Number, Invalid };
    Kind kind = Kind::Empty;
    double value = 0; // rounded to the buffer field's four decimals
    QString error; // for Invalid: the conversion error, ready to show
};
// "." and "," both count as the decimal separator, whatever the system's is.
[[nodiscard]] DValueParse ParseDValueText(const QString& text);
// The value to store for a typed D-value: null for an empty text, and null after a
// warning box for a text that is not a number. Never call it holding a lock.
[[nodiscard]] std::optional<double> BufdsDvalueSetText(const QString& text);

enum class DValueNotice { None, TooLow, TooHigh };
inline constexpr int kDValueNoticeMs = 6000;
// The range of a D-value for its sterilization process; the bounds themselves pass.
[[nodiscard]] DValueNotice CheckDValueRange(int process, double value);
// Runs when a D-value entry is finished: a value outside its process's range is shown in
// the notification bar and kept as it is.
DValueNotice BufdsValidateDValue(int process, const std::optional<double>& value);

// ---- edit refusals of the incubation grid ----------------------------------------------------
enum class BufdsEditRefusal {
    None,
    RunningVisualResult, // the visual result of a running test
    NoProcess, // a D-value before the sterilization process is set
};
// `currentGridField` is the field of the grid's focused column; empty refuses nothing.
[[nodiscard]] BufdsEditRefusal BufdsEditRefusalFor(QStringView currentGridField, int status, int process);
// The buffer's before-edit rule: false, after an information box, when the edit is refused.
[[nodiscard]] bool BufdsBeforeEdit(QStringView currentGridField, int status, int process);

} // namespace quorvel
