#pragma once

#include "data/SharedQuery.h"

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

// An index that keeps a list quick at any size: one per column a user can sort a result
// list by, so that its first page, its last and any other is read without sorting the table,
// and the one of the sterilizers that the results name.
struct ListIndex {
    QString name;
    const char* table;
    QString expression; // the column, quoted, or the computed column's SQL
};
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

} // namespace quorvel
