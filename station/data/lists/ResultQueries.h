#pragma once

#include "data/store/ChangeTrail.h"
#include "data/store/ListIndex.h"
#include "data/store/SharedQuery.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <optional>
#include <vector>

// Selections of the three result lists. Only names from a fixed list (the table's columns
// and the list's computed columns) and fixed operators ever become SQL text; every value
// travels as a bound parameter.
namespace quorvel {

enum class ResultList {
    Results, // RESULTS through qryResults
    ProResults, // PRO_RESULTS through qryProResults
    IndQuimicosResults, // IND_QUIMICOS_RESULTS through qryIndQuimicosResults
};

// One column test of a filter.
struct Condition {
    enum class Op {
        Equal,
        NotEqual,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        // SQL LIKE: ASCII letters match regardless of case; "%" and "_" in the value are
        // wildcards, also when the user typed them.
        Like,
        // LIKE any of the patterns of `value`, a QStringList.
        LikeAny,
        // The text holds one of the texts of `value` (a QStringList), letter case counting.
        ContainsAny,
    };
    QString column;
    Op op = Op::Equal;
    // A DATETIME column holds a julian day: compare it with DateTimeToJulianDay(...).
    QVariant value;
    // Holds where the test does not, also where the column is NULL.
    bool negated = false;
};

struct ResultSelection {
    QList<Condition> conditions; // all must hold
    QString sortColumn; // empty: no order
    bool descending = false;
    // When not empty, also one of these at least, each a list of conditions that all hold.
    QList<QList<Condition>> anyOf {};
};

struct BuiltSelect {
    // Every row in order, as one statement: the list's columns and the rowid.
    QString sql;
    QVariantList params;
    // The same rows, read a page at a time.
    PagedSelect paged;
};

// The indexes of the result lists (SchemaUpgrader makes the missing ones at start).
[[nodiscard]] const std::vector<ListIndex>& ListIndexes();

[[nodiscard]] const char* ResultTableName(ResultList list);
// The columns of the list's rows, in their order: every column of the table, and for the
// chemical-indicator readings also the computed UserEvaluation.
[[nodiscard]] QStringList ResultListColumns(ResultList list);
// Whether `column` may be used for a condition or an order of the list (letter case
// ignored).
[[nodiscard]] bool IsResultListColumn(ResultList list, QStringView column);
// The columns a user can sort the list by: those its grid shows and those of its sort list.
[[nodiscard]] QStringList ResultListSortColumns(ResultList list);

// The statement of a result list: the list's columns and the rowid, then, when
// `restrictToOperator` is set, Operator = that user, then the selection's conditions and
// order, ties in the order of the rowid. Throws db::DatabaseError (code 0) for a column or
// operator outside the fixed lists, so that no outside text can reach the statement.
//
// Which index reads a page is decided here, not left to the library's guess: a period of
// dates is read through its date's index and the page sorted, as a period holds few of
// the table's rows; otherwise the sort column's index reads the list in order, and the
// operator's rows are picked from it (the operator's own index serves only the count and
// an order by the operator).
[[nodiscard]] BuiltSelect BuildResultSelect(
    ResultList list, const ResultSelection& selection, const std::optional<QString>& restrictToOperator);

class DataStore;

// The data module's shared queries that the list operations reopen; every window bound to
// one of them then shows the new rows.
struct ListQueries {
    SharedQuery& qryResults;
    SharedQuery& qryProResults;
    SharedQuery& qryIndQuimicosResults;
    SharedQuery& qrySterilizers;
    SharedQuery& qrySPR_PerfData;
    SharedQuery& qryIQAS;
    SharedQuery& qrySTE;
    SharedQuery& qryTmp;
    SharedQuery& qryTmpS;
};

// The result lists and the register lookups. They are used from the GUI thread; each takes
// the data-module lock itself. A user whose level is not 0 sees only the rows archived
// under his own name in the result lists, the sterilizer list and the risk-score data. None
// of these operations catches a database error; a lookup that finds nothing leaves its
// query open and empty. The queries keep the names the data module gives them.
class ResultLists : private ListQueries {
public:
    ResultLists(DataStore& store, ListQueries queries);
    ResultLists(const ResultLists&) = delete;
    ResultLists& operator=(const ResultLists&) = delete;

    [[nodiscard]] SharedQuery& ResultQuery(ResultList list);

    void LoadResults();
    void LoadProResults();
    // Every reading plus UserEvaluation = abs(ResultInd - VisualResult).
    void LoadIndQuimicosResults();
    // Reopens a result list with a filter and an order (the operator restriction applies
    // as well). Column names outside the list's fixed columns are refused.
    void ReloadResultList(ResultList list, const ResultSelection& selection);
    // The distinct (Sterilizer, Steril_serial) pairs of RESULTS, ordered by both.
    void LoadSterilizers();
    // The scored results (SP_risk above 0) of one sterilizer, one row per cycle, by cycle.
    void LoadSprPerformance(const QString& sterilizerBrand, const QString& sterilizerSerial);
    // The control-chart readings of a washer finished from the first day (inclusive) to the
    // last day (exclusive), both taken as dates only, into qryTmp.
    void LoadIqasPeriodData(const QString& washerSerial, const QString& washerBrand, double periodStart,
        double periodEnd, const QString& group);

    void LoadWashers();
    void LoadWasherGroups();
    void LoadSterilizerGroups();
    void LoadWasherByGroup(const QString& group);
    void LoadWasherById(qint64 id);
    void LoadSterilizerById(qint64 id);

    // Texts compared with LIKE match ASCII letters regardless of case, and their "%" and
    // "_" are wildcards; the others compare exactly.
    [[nodiscard]] bool WasherExists(const QString& serial, const QString& brand, const QString& group);
    [[nodiscard]] bool SterilizerExists(const QString& serial, const QString& brand, const QString& group);
    [[nodiscard]] bool WasherGroupExists(const QString& group);
    [[nodiscard]] bool SterilizerGroupExists(const QString& group);
    // True when no washer matches all three texts (each with LIKE).
    [[nodiscard]] bool IsWasherUnknown(const QString& serial, const QString& brand, const QString& group);

    // Sets the period start and group size of the washer of that group; false when there
    // is none.
    bool UpdateWasherPeriod(const QString& group, int measurements, double startTime);
    // The largest cycle of RESULTS plus 1; 1 for an empty table.
    [[nodiscard]] qint64 GetNextCycle();

    // Stores an edit of one row of a result list and reads the row back into the list.
    // Rows of RESULTS and PRO_RESULTS get Last_edit := now. Columns outside the table are
    // refused (db::DatabaseError with code 0), as are rows the list does not hold.
    void PostResultEdit(ResultList list, qsizetype row, const QList<std::pair<QString, QVariant>>& changes);

    // The fields of a row of the list that were changed after it was stored (ChangeTrail.h),
    // each once: empty for a row never changed and for a row the list does not hold.
    [[nodiscard]] QStringList ChangedFields(ResultList list, qsizetype row);
    // The same for `count` rows from `first`, read together: what a grid shows at once.
    [[nodiscard]] std::vector<QStringList> ChangedFieldsOfRows(ResultList list, qsizetype first, qsizetype count);
    // The recorded changes of the row, in the order they were made.
    [[nodiscard]] std::vector<trail::Change> ResultChanges(ResultList list, qsizetype row);

private:
    trail::ChangedFieldsLookup m_changedFields;
    // The row's key as the trail names it; nothing for a row the list does not hold.
    [[nodiscard]] std::optional<trail::RowKey> trailKeyOf(ResultList list, qsizetype row);

    DataStore& m_store;
};

} // namespace quorvel
