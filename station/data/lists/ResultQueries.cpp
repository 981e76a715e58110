/*
 * Builds the SQL of the three result lists and runs it, with the washer and sterilizer register
 * queries, on the data module's shared queries. BuildResultSelect checks a selection's column
 * names against fixed lists and binds its values, and ReloadResultList opens the outcome as a
 * paged query. Edits and change lookups take a row number of that open list, so they depend on its
 * last reload. Several loads and existence checks share one query object, and each replaces the
 * rows an earlier one left there. ListIndexes derives its indexes from the same column definitions
 * that sorting uses.
 */
#include "data/lists/ResultQueries.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Session.h"
#include "data/store/DataStore.h"
#include "data/store/Schema.h"

#include <span>

namespace quorvel {

namespace {

// Holds only pointers, to literals here or to the schema's own names, so copies are cheap. For a
// computed column the name is also the alias in the select list.
struct ListColumn {
    const char* name;
    // SQL of a computed column; null for a column of the table.
    const char* expression = nullptr;
};

// The readings in the field order of the chemical-indicator grids, with the computed
// agreement between the automatic and the operator's result.
constexpr ListColumn kIndQuimicosColumns[] = {
    { "Slot" },
    { "Date" },
    { "GTIN" },
    { "Operator" },
    { "ExpirationDate" },
    { "ProductionDate" },
    { "Entity" },
    { "Brand" },
    { "AddID" },
    { "Batch" },
    { "Serial" },
    { "VisualResult" },
    { "ResultInd" },
    { "UserEvaluation", "abs(ResultInd-VisualResult)" },
    { "ImageInd" },
    { "Machine_ID" },
    { "Sterilizer" },
    { "Steril_serial" },
    { "Cycle" },
    { "Time" },
    { "Temperature" },
    { "Package" },
    { "Location" },
    { "Concentration" },
    { "RHumidity" },
    { "DetergentType" },
    { "Book" },
    { "Sheet" },
    { "Prog_number" },
    { "WaterPress" },
    { "WaterHard" },
    // Whether the reading has a picture: the list never reads the pictures themselves,
    // which the image window reads for the one reading it shows.
    { "ImageSave", "ImageSave IS NOT NULL" },
    { "Observations" },
    { "Pexandro_Serial" },
};

// The columns of each list a user can sort by: every column its grid shows, and those of
// its sort list (the protein-test grid hides its start time, which the sort list offers).
constexpr const char* kResultsSortColumns[] = { "Slot", "Lote", "Serial", "Operator", "Start_time", "Finish_time",
    "TicketId", "Mode", "Brand", "Product_code", "Batch", "Process", "DValue", "SCBI_status", "Result", "Visual_result",
    "SP_risk", "Avg_temp", "Book", "Sheet", "Cycle", "Group_ID", "Sterilizer", "Steril_serial", "Load_number",
    "Prog_number", "Conditions", "Observations" };
constexpr const char* kProResultsSortColumns[]
    = { "Slot", "Lote", "Serial", "Operator", "Start_time", "Finish_time", "TicketId", "Brand", "Product_code", "Batch",
          "Mode", "Result", "Visual_result", "Protein_level", "Avg_temp", "Book", "Sheet", "Cycle", "Prog_number",
          "Group_ID", "Washer", "Washer_serial", "Surface", "Observations", "CheckIqas", "Umbral" };
// Leaves out Slot, GTIN, Serial, ResultInd and ImageSave, which the list has but does not offer
// for sorting. A name added to one of these arrays must also be a column of its list, because
// ListIndexes looks it up there and makes an index for it.
constexpr const char* kIndQuimicosSortColumns[] = { "Date", "Operator", "ExpirationDate", "ProductionDate", "Entity",
    "Brand", "AddID", "Batch", "VisualResult", "UserEvaluation", "ImageInd", "Machine_ID", "Sterilizer",
    "Steril_serial", "Cycle", "Time", "Temperature", "Package", "Location", "Concentration", "RHumidity",
    "DetergentType", "Book", "Sheet", "Prog_number", "WaterPress", "WaterHard", "Observations", "Pexandro_Serial" };

// Columns whose ranges a filter gives (a period of dates): few rows of the table.
bool isPeriodColumn(ResultList list, QStringView column)
{
    // The names serve all three lists, so a match still has to be a column of the given list:
    // Start_time gives false for the chemical-indicator readings, which have no such column.
    static const char* const kPeriods[] = { "Start_time", "Finish_time", "Date" };
    for (const char* name : kPeriods) {
        if (column.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return IsResultListColumn(list, column);
    }
    return false;
}

bool isRange(Condition::Op op)
{
    // One bound is enough to count as a range, so a filter with only a start date is still treated
    // as a period. Equal is not a range.
    return op == Condition::Op::Less || op == Condition::Op::LessOrEqual || op == Condition::Op::Greater
        || op == Condition::Op::GreaterOrEqual;
}

const schema::TableDef& tableOf(ResultList list)
{
    // Results leaves the switch for the last return, so each path ends with a table.
    switch (list) {
    case ResultList::ProResults:
        return schema::ProResultsTable();
    case ResultList::IndQuimicosResults:
        return schema::IndQuimicosResultsTable();
    case ResultList::Results:
        break;
    }
    return schema::ResultsTable();
}

std::vector<ListColumn> listColumns(ResultList list)
{
    // The chemical-indicator list has its own order and computed columns; the other two take the
    // table's columns in schema order, so a column added to the schema appears in them without a
    // change here.
    if (list == ResultList::IndQuimicosResults)
        return { std::begin(kIndQuimicosColumns), std::end(kIndQuimicosColumns) };
    std::vector<ListColumn> columns;
    for (const schema::ColumnDef& c : tableOf(list).columns)
        columns.push_back({ c.name });
    return columns;
}

// The result points into the given vector, which must outlive it. Callers go on with the name
// found here, so a caller's "brand" becomes the list's own "Brand" in the SQL.
const ListColumn* findColumn(const std::vector<ListColumn>& columns, QStringView name)
{
    for (const ListColumn& c : columns) {
        if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

// The SQL of a column in a condition or an order: its quoted name or its expression,
// always from the fixed list, never from the caller's text.
QString columnSql(const ListColumn& c)
{
    // The parentheses make a comparison or a leading "+" apply to the whole expression:
    // "+(ImageSave IS NOT NULL)" and not "+ImageSave" followed by the test.
    if (c.expression)
        return QLatin1Char('(') + QLatin1String(c.expression) + QLatin1Char(')');
    return schema::QuoteIdentifier(QString::fromLatin1(c.name));
}

QString selectList(const std::vector<ListColumn>& columns)
{
    QStringList parts;
    for (const ListColumn& c : columns) {
        // Without the alias the computed column would not carry the name by which the list knows
        // it.
        if (c.expression)
            parts << QLatin1String(c.expression) + QStringLiteral(" AS ") + QLatin1String(c.name);
        else
            parts << schema::QuoteIdentifier(QString::fromLatin1(c.name));
    }
    return parts.join(QStringLiteral(", "));
}

// The list's columns and the rowid, which edits address.
QString selectListWithRowId(ResultList list)
{
    return selectList(listColumns(list)) + QStringLiteral(", rowid");
}

QString tableColumns(const char* table)
{
    QStringList names;
    // The table name must be one the schema knows, since the result of FindTable is used directly;
    // the callers pass schema constants.
    for (const schema::ColumnDef& c : schema::FindTable(QString::fromLatin1(table))->columns)
        names << schema::QuoteIdentifier(QString::fromLatin1(c.name));
    return names.join(QStringLiteral(", "));
}

[[noreturn]] void refuse(const QString& what)
{
    // Code 0 with a text of our own: a caller that handles database errors also receives refused
    // names. As this does not return, the code after a null check can use the pointer.
    throw db::DatabaseError(0, what);
}

QString opSql(Condition::Op op)
{
    // Serves the comparisons with a single value; testOf builds LikeAny and ContainsAny itself, as
    // they hold a list of texts.
    switch (op) {
    case Condition::Op::Equal:
        return QStringLiteral(" = ");
    case Condition::Op::NotEqual:
        return QStringLiteral(" <> ");
    case Condition::Op::Less:
        return QStringLiteral(" < ");
    case Condition::Op::LessOrEqual:
        return QStringLiteral(" <= ");
    case Condition::Op::Greater:
        return QStringLiteral(" > ");
    case Condition::Op::GreaterOrEqual:
        return QStringLiteral(" >= ");
    case Condition::Op::Like:
    case Condition::Op::LikeAny:
        return QStringLiteral(" LIKE ");
    case Condition::Op::ContainsAny:
        break;
    }
    refuse(QStringLiteral("Unknown comparison in a result filter"));
}

std::optional<QString> operatorRestriction()
{
    // Level 0 sees the rows of all operators; at other levels only rows stored under the user's
    // own name are selected. No value means no restriction, which differs from an empty name: that
    // would still be compared.
    if (CurrentUserLevel == 0)
        return std::nullopt;
    return CurrentUser;
}

// "yyyy-mm-dd" of a date-time: the day at 00:00:00, as julianday() reads it.
QString dayText(double dateTime)
{
    // The time of day is dropped: 5 March 2024 at 14:30 gives "2024-03-05".
    const DateTimeFields f = DecodeDateTime(dateTime);
    return QString::asprintf("%.4d-%.2d-%.2d", f.year, f.month, f.day);
}

} // namespace

const char* ResultTableName(ResultList list)
{
    return tableOf(list).name;
}

QStringList ResultListColumns(ResultList list)
{
    QStringList names;
    for (const ListColumn& c : listColumns(list))
        names << QLatin1String(c.name);
    return names;
}

bool IsResultListColumn(ResultList list, QStringView column)
{
    // The pointer refers to a temporary vector, so it may be compared here but not kept.
    return findColumn(listColumns(list), column) != nullptr;
}

QStringList ResultListSortColumns(ResultList list)
{
    std::span<const char* const> names = kResultsSortColumns;
    if (list == ResultList::ProResults)
        names = kProResultsSortColumns;
    else if (list == ResultList::IndQuimicosResults)
        names = kIndQuimicosSortColumns;
    QStringList out;
    for (const char* name : names)
        out << QLatin1String(name);
    return out;
}

const std::vector<ListIndex>& ListIndexes()
{
    // Built on the first call and kept. Each sort column gives one index, such as
    // idxIndQuimicos_UserEvaluation over abs(ResultInd-VisualResult). The plural in
    // idxResults_Sterilizers keeps that two-column index apart from idxResults_Sterilizer, which
    // the loop makes.
    static const std::vector<ListIndex> indexes = [] {
        std::vector<ListIndex> out;
        const struct {
            ResultList list;
            const char* prefix;
        } lists[] = { { ResultList::Results, "idxResults_" }, { ResultList::ProResults, "idxProResults_" },
            { ResultList::IndQuimicosResults, "idxIndQuimicos_" } };
        for (const auto& l : lists) {
            const std::vector<ListColumn> columns = listColumns(l.list);
            for (const QString& name : ResultListSortColumns(l.list)) {
                const ListColumn* column = findColumn(columns, name);
                Q_ASSERT(column);
                // A computed column is indexed by the same expression text that columnSql uses.
                // SQLite takes an index on an expression only when the query holds the same
                // expression, so the two must not drift apart.
                out.push_back({ QLatin1String(l.prefix) + name, ResultTableName(l.list),
                    column->expression ? QLatin1String(column->expression)
                                       : schema::QuoteIdentifier(QString::fromLatin1(column->name)) });
            }
        }
        // The sterilizers found in the results (LoadSterilizers) are read from this index
        // alone, not from the table.
        out.push_back({ QStringLiteral("idxResults_Sterilizers"), schema::kResults,
            QStringLiteral("\"Sterilizer\", \"Steril_serial\"") });
        return out;
    }();
    return indexes;
}

// Produces the whole statement and its parts for paging, both with the same parameters. For
// operator "ann", Finish_time >= a date and a descending sort by Brand, the conditions are
// +"Operator" = ?1 AND "Finish_time" >= ?2 and the order is +"Brand" DESC, rowid DESC. An unknown
// column name raises an error instead of being ignored.
BuiltSelect BuildResultSelect(
    ResultList list, const ResultSelection& selection, const std::optional<QString>& restrictToOperator)
{
    const std::vector<ListColumn> columns = listColumns(list);
    BuiltSelect built;
    QStringList where; // as the pages read them
    QStringList countWhere; // as the count reads them
    // Appends the value and returns its placeholder, numbered from 1: the first call gives "?1".
    // Because placeholders are numbered, one text can stand in both condition lists while its
    // value is bound once.
    const auto param = [&built](const QVariant& value) {
        built.params << value;
        return QLatin1Char('?') + QString::number(built.params.size());
    };

    // Points into columns, which therefore must stay unchanged until the end of the function.
    const ListColumn* sortColumn = nullptr;
    if (!selection.sortColumn.isEmpty()) {
        sortColumn = findColumn(columns, selection.sortColumn);
        if (!sortColumn)
            refuse(QStringLiteral("Unknown sort column: ") + selection.sortColumn);
    }
    const auto sortedBy = [sortColumn](const char* name) {
        return sortColumn && QLatin1String(sortColumn->name).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };

    // With "+" the page query is free to follow the sort column's index and test the operator row
    // by row. When the list is sorted by Operator, that index serves both the condition and the
    // order, so it is left available.
    if (restrictToOperator) {
        // The text compared is the user's name, a text: "+" takes only the index away.
        const QString value = param(*restrictToOperator);
        where << (sortedBy("Operator") ? QStringLiteral("\"Operator\" = ") : QStringLiteral("+\"Operator\" = "))
                + value;
        // A count needs no order, so here the operator's index may be used. The placeholder is the
        // one of the page condition.
        countWhere << QStringLiteral("\"Operator\" = ") + value;
    }
    // Turns one condition into SQL and binds its values on the way, so it is called once per
    // condition and its text reused. A negated test holds where the plain one is false or NULL;
    // the negation of an empty list of texts thus holds for all rows.
    const auto testOf = [&](const Condition& condition) {
        const ListColumn* column = findColumn(columns, condition.column);
        if (!column)
            refuse(QStringLiteral("Unknown column in a result filter: ") + condition.column);
        const QString lhs = columnSql(*column);
        QString test;
        // The value is a list of texts, one alternative each: LikeAny with two patterns on Brand
        // gives ("Brand" LIKE ?1 OR "Brand" LIKE ?2). ContainsAny uses instr, for which % and _
        // are ordinary characters. The parentheses keep the OR from mixing with the AND around it.
        if (condition.op == Condition::Op::LikeAny || condition.op == Condition::Op::ContainsAny) {
            QStringList alternatives;
            for (const QString& text : condition.value.toStringList()) {
                alternatives << (condition.op == Condition::Op::LikeAny ? lhs + QStringLiteral(" LIKE ") + param(text)
                                                                        : QStringLiteral("instr(") + lhs
                            + QStringLiteral(", ") + param(text) + QStringLiteral(") > 0"));
            }
            // No pattern matches no row.
            test = alternatives.isEmpty()
                ? QStringLiteral("0")
                : QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        } else {
            test = lhs + opSql(condition.op) + param(condition.value);
        }
        // A NULL column gives NULL, which holds nowhere; its negation holds.
        return condition.negated ? QStringLiteral("coalesce(") + test + QStringLiteral(", 0) = 0") : test;
    };
    bool period = false;
    for (const Condition& condition : selection.conditions) {
        const QString test = testOf(condition);
        where << test;
        countWhere << test;
        // Only these conditions, which all must hold, can mark a period; those in anyOf do not, as
        // they may leave rows outside it. A period on the sort column itself is left out, because
        // one index then serves both range and order. The lookup cannot fail here: testOf has
        // already refused unknown columns.
        if (isRange(condition.op) && !condition.negated && isPeriodColumn(list, condition.column)
            && !sortedBy(findColumn(columns, condition.column)->name))
            period = true;
    }
    // Within a group all conditions must hold, and one group that holds is enough: groups {A, B}
    // and {C} give ((A AND B) OR (C)). No groups at all add no condition.
    if (!selection.anyOf.isEmpty()) {
        QStringList alternatives;
        for (const QList<Condition>& group : selection.anyOf) {
            QStringList all;
            for (const Condition& condition : group)
                all << testOf(condition);
            // A group without conditions holds for every row, and with it the whole alternative.
            alternatives << (all.isEmpty() ? QStringLiteral("1")
                                           : QLatin1Char('(') + all.join(QStringLiteral(" AND ")) + QLatin1Char(')'));
        }
        const QString test = QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        where << test;
        countWhere << test;
    }

    PagedSelect& paged = built.paged;
    paged.columns = selectList(columns);
    paged.table = QLatin1String(tableOf(list).name);
    paged.where = where.join(QStringLiteral(" AND "));
    paged.countWhere = countWhere.join(QStringLiteral(" AND "));
    // Copied only now, after the last call of param; an earlier copy would lack values for the
    // later placeholders.
    paged.params = built.params;
    paged.descending = selection.descending;
    if (sortColumn) {
        // Within a period the dates' index finds the rows and the page is sorted; "+" keeps
        // the sort column's index from being taken instead.
        paged.orderKey = (period ? QStringLiteral("+") : QString()) + columnSql(*sortColumn);
    }

    const QString dir = selection.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    // The rowid is added to this statement only; paged.columns does not contain it.
    built.sql = QStringLiteral("SELECT ") + paged.columns + QStringLiteral(", rowid FROM ") + paged.table;
    if (!where.isEmpty())
        built.sql += QStringLiteral(" WHERE ") + paged.where;
    // The rowid in the same direction decides between equal sort values, so the order is fully
    // determined and rows with the same Brand do not change places between reads. Without a sort
    // column this statement follows the rowid upwards, whatever direction the selection asks for.
    built.sql += QStringLiteral(" ORDER BY ")
        + (sortColumn ? paged.orderKey + dir + QStringLiteral(", rowid") + dir : QStringLiteral("rowid ASC"));
    return built;
}

// ---- the data module's result lists ---------------------------------------------------------

ResultLists::ResultLists(DataStore& store, ListQueries queries)
    : ListQueries(queries)
    , m_store(store)
{
}

SharedQuery& ResultLists::ResultQuery(ResultList list)
{
    // Edits and change lookups come back to this same query, so a row number means a row of the
    // list as it was last opened.
    switch (list) {
    case ResultList::ProResults:
        return qryProResults;
    case ResultList::IndQuimicosResults:
        return qryIndQuimicosResults;
    case ResultList::Results:
        break;
    }
    return qryResults;
}

void ResultLists::ReloadResultList(ResultList list, const ResultSelection& selection)
{
    auto lock = m_store.Lock();
    // The level is read at each call: a sign-out and a new sign-in change it.
    const BuiltSelect select = BuildResultSelect(list, selection, operatorRestriction());
    // The grids read a page at a time as they scroll; whatever needs every row reads them all.
    ResultQuery(list).reopenPaged(m_store.db1(), select.paged);
}

void ResultLists::LoadResults()
{
    // An empty selection has no filter and no sort, but the restriction to the signed-in operator
    // still applies.
    ReloadResultList(ResultList::Results, {});
}

void ResultLists::LoadProResults()
{
    ReloadResultList(ResultList::ProResults, {});
}

void ResultLists::LoadIndQuimicosResults()
{
    ReloadResultList(ResultList::IndQuimicosResults, {});
}

void ResultLists::LoadSterilizers()
{
    auto lock = m_store.Lock();
    const std::optional<QString> user = operatorRestriction();
    QString sql = QStringLiteral("SELECT DISTINCT Sterilizer, Steril_serial FROM RESULTS");
    QVariantList params;
    // The restricted form also tests Operator, which the two-column sterilizer index does not
    // hold, so that index alone answers only the unrestricted form.
    if (user) {
        sql += QStringLiteral(" WHERE Operator = ?1");
        params << *user;
    }
    sql += QStringLiteral(" ORDER BY Sterilizer, Steril_serial");
    qrySterilizers.reopen(m_store.db1(), sql, params);
}

void ResultLists::LoadSprPerformance(const QString& sterilizerBrand, const QString& sterilizerSerial)
{
    // The conditions stand in the inner select, so the row kept for a cycle is the first one that
    // matches, not simply the first of the cycle: if rows 10 and 14 match in cycle 7, only row 10
    // is loaded.
    auto lock = m_store.Lock();
    const std::optional<QString> user = operatorRestriction();
    QVariantList params;
    QString where;
    if (user) {
        params << *user;
        // The sterilizer's own index finds its rows; the operator's holds years of others.
        where = QStringLiteral("+Operator = ?1 AND ");
    }
    params << sterilizerBrand << sterilizerSerial;
    // The numbers depend on whether the operator was bound first: brand and serial are ?1 and ?2
    // without a restriction, ?2 and ?3 with one.
    const QString brand = QLatin1Char('?') + QString::number(params.size() - 1);
    const QString serial = QLatin1Char('?') + QString::number(params.size());
    where += QStringLiteral("Sterilizer = ") + brand + QStringLiteral(" AND Steril_serial = ") + serial
        + QStringLiteral(" AND SP_risk > 0");
    // One row per cycle: the first one stored of that cycle.
    const QString sql = QStringLiteral("SELECT ") + selectListWithRowId(ResultList::Results)
        + QStringLiteral(" FROM RESULTS WHERE rowid IN (SELECT min(rowid) FROM RESULTS WHERE ") + where
        + QStringLiteral(" GROUP BY Cycle) ORDER BY Cycle ASC");
    qrySPR_PerfData.reopen(m_store.db1(), sql, params, true);
}

void ResultLists::LoadIqasPeriodData(
    const QString& washerSerial, const QString& washerBrand, double periodStart, double periodEnd, const QString& group)
{
    // The end day is not part of the period: from 1 March to 1 April takes readings up to the end
    // of 31 March. Times within the two days are ignored, and there is no restriction to the
    // operator here.
    auto lock = m_store.Lock();
    // Storage order: the control charts number the readings in the order they were stored.
    // The period's dates find the rows ("+" keeps the indexes of the other columns, each
    // holding years of rows, from being taken instead); the texts compared are texts.
    const QString sql = QStringLiteral("SELECT ") + selectListWithRowId(ResultList::ProResults)
        + QStringLiteral(" FROM PRO_RESULTS WHERE Finish_time >= julianday(?1) AND Finish_time < julianday(?2)"
                         " AND +Washer_serial = ?3 AND +Washer = ?4 AND +Group_ID = ?5 AND +Mode = 1"
                         " AND +CheckIqas <> 0 AND +Result IN (1, 3) ORDER BY rowid");
    // The values follow the placeholder numbers, with the serial before the brand. The rows
    // replace whatever qryTmp held, such as the washer groups.
    qryTmp.reopen(
        m_store.db1(), sql, { dayText(periodStart), dayText(periodEnd), washerSerial, washerBrand, group }, true);
}

// ---- registers ------------------------------------------------------------------------------

void ResultLists::LoadWashers()
{
    // LoadWashers, LoadWasherByGroup and LoadWasherById all fill qryIQAS, so each call replaces
    // the selection of the one before.
    auto lock = m_store.Lock();
    qryIQAS.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kWasher) + QStringLiteral(" FROM WASHER ORDER BY id"), {});
}

void ResultLists::LoadWasherGroups()
{
    auto lock = m_store.Lock();
    // Read these rows before calling WasherExists, WasherGroupExists or IsWasherUnknown, which
    // reopen the same query.
    qryTmp.reopen(m_store.db1(), QStringLiteral("SELECT id, iqasgroup, brand, serial FROM WASHER ORDER BY id"), {});
}

void ResultLists::LoadSterilizerGroups()
{
    auto lock = m_store.Lock();
    // The sterilizer existence checks reopen this query too, so the group rows last only until the
    // next check.
    qryTmpS.reopen(m_store.db1(), QStringLiteral("SELECT id, stegroup, brand, serial FROM STERILIZER ORDER BY id"), {});
}

void ResultLists::LoadWasherByGroup(const QString& group)
{
    auto lock = m_store.Lock();
    qryIQAS.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kWasher)
            + QStringLiteral(" FROM WASHER WHERE iqasgroup = ?1 ORDER BY id"),
        { group });
}

void ResultLists::LoadWasherById(qint64 id)
{
    auto lock = m_store.Lock();
    qryIQAS.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kWasher) + QStringLiteral(" FROM WASHER WHERE id = ?1"),
        { id });
}

void ResultLists::LoadSterilizerById(qint64 id)
{
    auto lock = m_store.Lock();
    qrySTE.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kSterilizer)
            + QStringLiteral(" FROM STERILIZER WHERE id = ?1"),
        { id });
}

bool ResultLists::WasherExists(const QString& serial, const QString& brand, const QString& group)
{
    // The answer is taken from the opened query, and the matching rows stay in qryTmp afterwards.
    // LIKE by default ignores the case of ASCII letters and reads % and _ as wildcards; the brand
    // is compared with "=".
    auto lock = m_store.Lock();
    qryTmp.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kWasher)
            + QStringLiteral(" FROM WASHER WHERE serial LIKE ?1 AND brand = ?2 AND iqasgroup LIKE ?3"),
        { serial, brand, group });
    return !qryTmp.isEmpty();
}

bool ResultLists::SterilizerExists(const QString& serial, const QString& brand, const QString& group)
{
    auto lock = m_store.Lock();
    qryTmpS.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kSterilizer)
            + QStringLiteral(" FROM STERILIZER WHERE serial LIKE ?1 AND brand = ?2 AND stegroup LIKE ?3"),
        { serial, brand, group });
    return !qryTmpS.isEmpty();
}

bool ResultLists::WasherGroupExists(const QString& group)
{
    // Asks for the group alone, whatever washer belongs to it.
    auto lock = m_store.Lock();
    qryTmp.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kWasher)
            + QStringLiteral(" FROM WASHER WHERE iqasgroup LIKE ?1"),
        { group });
    return !qryTmp.isEmpty();
}

bool ResultLists::SterilizerGroupExists(const QString& group)
{
    auto lock = m_store.Lock();
    qryTmpS.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kSterilizer)
            + QStringLiteral(" FROM STERILIZER WHERE stegroup LIKE ?1"),
        { group });
    return !qryTmpS.isEmpty();
}

bool ResultLists::IsWasherUnknown(const QString& serial, const QString& brand, const QString& group)
{
    // Not the exact opposite of WasherExists, because the brand is compared with LIKE here: where
    // "=" tells "abc" from a stored "ABC", LIKE by default does not, and both functions then
    // return false.
    auto lock = m_store.Lock();
    qryTmp.reopen(m_store.db1(),
        QStringLiteral("SELECT ") + tableColumns(schema::kWasher)
            + QStringLiteral(" FROM WASHER WHERE serial LIKE ?1 AND brand LIKE ?2 AND iqasgroup LIKE ?3"),
        { serial, brand, group });
    return qryTmp.isEmpty();
}

bool ResultLists::UpdateWasherPeriod(const QString& group, int measurements, double startTime)
{
    // The start time is stored as a Julian day. When the group has no washer, the inner select
    // yields NULL, no id equals it and the result is false. Queries already open are not reloaded
    // here.
    auto lock = m_store.Lock();
    // The first washer of the group, as the charts found it.
    const int changed
        = m_store.db1().execute(QStringLiteral("UPDATE WASHER SET Start_time = ?1, measurements = ?2 WHERE id = "
                                               "(SELECT id FROM WASHER WHERE iqasgroup = ?3 ORDER BY id LIMIT 1)"),
            DateTimeToJulianDay(startTime), measurements, group);
    return changed > 0;
}

qint64 ResultLists::GetNextCycle()
{
    auto lock = m_store.Lock();
    const std::optional<QVariant> largest = m_store.db1().queryValue(QStringLiteral("SELECT max(Cycle) FROM RESULTS"));
    // Over an empty table max() still returns a row, holding NULL, so numbering starts at 1.
    // Otherwise a largest cycle of 41 gives 42, counted over the rows of all operators. Nothing is
    // reserved: until a row with the new number is stored, a second call returns the same one.
    if (!largest || largest->isNull())
        return 1;
    return largest->toLongLong() + 1;
}

// ---- edits of result rows -------------------------------------------------------------------

void ResultLists::PostResultEdit(ResultList list, qsizetype row, const QList<std::pair<QString, QVariant>>& changes)
{
    // Checks the row and all names first, then updates the table, reads the row back and puts it
    // into the open list. A refused name raises its error before the statement is prepared, so no
    // part of the edit is stored.
    auto lock = m_store.Lock();
    SharedQuery& query = ResultQuery(list);
    // 0 stands for "no row" and also covers a list that is not open.
    const qint64 rowId = query.isOpen() ? query.rowId(row) : 0;
    if (rowId == 0)
        refuse(QStringLiteral("No such row in ") + query.name());
    const schema::TableDef& table = tableOf(list);

    QStringList sets;
    QVariantList params;
    for (const auto& [name, value] : changes) {
        const schema::ColumnDef* column = table.column(name);
        if (!column)
            refuse(QStringLiteral("Unknown column of ") + QLatin1String(table.name) + QStringLiteral(": ") + name);
        // The reading's key is its rowid; the row could not be found again.
        if (list == ResultList::IndQuimicosResults && name.compare(u"Slot", Qt::CaseInsensitive) == 0)
            refuse(QStringLiteral("The key of a reading cannot be edited"));
        // A value given by the caller is dropped; otherwise the column would be set twice in one
        // statement.
        if (list != ResultList::IndQuimicosResults && name.compare(u"Last_edit", Qt::CaseInsensitive) == 0)
            continue; // stamped below
        params << value;
        sets << schema::QuoteIdentifier(QString::fromLatin1(column->name)) + QStringLiteral(" = ?")
                + QString::number(params.size());
    }
    // Every edited result row carries the time of its last edit.
    if (list != ResultList::IndQuimicosResults) {
        params << DateTimeToJulianDay(m_store.nowDateTime());
        sets << QStringLiteral("Last_edit = ?") + QString::number(params.size());
    }
    // Reached with nothing to set only for chemical-indicator readings. In the other two lists the
    // stamp is always there, so even an empty set of changes updates Last_edit.
    if (sets.isEmpty())
        return;
    // The rowid takes the last number. Changes to Observations and Book in the results give
    // Observations = ?1, Book = ?2, Last_edit = ?3 and WHERE rowid = ?4.
    params << rowId;
    const QString update = QStringLiteral("UPDATE ") + QLatin1String(table.name) + QStringLiteral(" SET ")
        + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE rowid = ?") + QString::number(params.size());
    // Statement parameters count from 1 and the list from 0, hence i + 1.
    db::Statement statement = m_store.db1().prepare(update);
    for (int i = 0; i < params.size(); ++i)
        statement.bind(i + 1, params.at(i));
    statement.execute();

    // Read back instead of copied from the changes, so the list also gets the new Last_edit and
    // the computed columns. The select has the list's column order with the rowid last.
    const RowSet stored = FetchRows(m_store.db1(),
        QStringLiteral("SELECT ") + selectListWithRowId(list) + QStringLiteral(" FROM ") + QLatin1String(table.name)
            + QStringLiteral(" WHERE rowid = ?1"),
        { rowId }, true);
    // The row is no longer in the table, so there is nothing to show and the list keeps its old
    // values.
    if (stored.isEmpty())
        return;
    QList<QVariant> values;
    for (int c = 0; c < stored.columnCount(); ++c)
        values << stored.value(0, c);
    query.replaceRow(row, values);
}

// ---- changes after storing -------------------------------------------------------------------

std::optional<trail::RowKey> ResultLists::trailKeyOf(ResultList list, qsizetype row)
{
    // Takes no lock itself; ChangedFieldsOfRows and ResultChanges hold the store's lock when they
    // call it.
    SharedQuery& query = ResultQuery(list);
    // The rows known without counting: a count here would change the list under a view
    // that only asked for a row's mark.
    if (!query.isOpen() || row < 0 || row >= query.knownRowCount())
        return std::nullopt;
    // The key is made from the values in the open list, not from a new read of the table.
    return trail::KeyOfRow(
        ResultTableName(list), [&](const char* column) { return query.value(row, QString::fromLatin1(column)); });
}

QStringList ResultLists::ChangedFields(ResultList list, qsizetype row)
{
    // front() needs at least one entry, which ChangedFieldsOfRows provides for any count.
    return ChangedFieldsOfRows(list, row, 1).front();
}

std::vector<QStringList> ResultLists::ChangedFieldsOfRows(ResultList list, qsizetype first, qsizetype count)
{
    auto lock = m_store.Lock();
    // One entry per row asked for, but at least one, even for a count of 0. An entry stays empty
    // when its row is outside the known rows.
    std::vector<QStringList> fields(static_cast<std::size_t>(std::max<qsizetype>(count, 1)));
    db::Connection& db = m_store.db1();
    // One read of the database for all of them: a statement on its own begins and ends a
    // read of its own, which costs several times the look itself.
    std::optional<db::Transaction> read;
    // A single row gains nothing from a shared read, and inside a running transaction the looks
    // already share one. As it is declared after the lock, the transaction is also gone before the
    // lock is released when an error leaves the function.
    if (count > 1 && db.isOpen() && !db.inTransaction())
        read.emplace(db);
    for (qsizetype i = 0; i < count; ++i) {
        if (const std::optional<trail::RowKey> key = trailKeyOf(list, first + i))
            fields[static_cast<std::size_t>(i)] = m_changedFields(db, ResultTableName(list), *key);
    }
    if (read)
        read->commit();
    return fields;
}

std::vector<trail::Change> ResultLists::ResultChanges(ResultList list, qsizetype row)
{
    auto lock = m_store.Lock();
    const std::optional<trail::RowKey> key = trailKeyOf(list, row);
    // A row that is not known gives an empty list, the same answer as a row without recorded
    // changes.
    return key ? trail::ChangesOf(m_store.db1(), ResultTableName(list), *key) : std::vector<trail::Change>();
}

} // namespace quorvel
