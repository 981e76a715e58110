#include "data/store/ChangeTrail.h"

#include "data/store/Database.h"
#include "data/store/Schema.h"

#include <QStringList>

namespace quorvel::trail {

namespace {

constexpr const char* kResultTables[] = { schema::kResults, schema::kProResults, schema::kIndQuimicosResults };

// Table_name and the key columns name the row; Old_value and New_value have no declared
// type, so that each keeps the value as the result's column held it.
constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS RESULT_CHANGES ("
                                     "id INTEGER PRIMARY KEY, "
                                     "Table_name CHAR(32) NOT NULL, "
                                     "Slot INTEGER, "
                                     "Start_time DATETIME, "
                                     "Serial INTEGER, "
                                     "TicketId INTEGER, "
                                     "Field CHAR(32) NOT NULL, "
                                     "Old_value, "
                                     "New_value, "
                                     "Changed_by CHAR(16) NOT NULL, "
                                     "Changed_at DATETIME NOT NULL)";
constexpr const char* kCreateIndex
    = "CREATE INDEX IF NOT EXISTS idxResultChanges ON RESULT_CHANGES (Table_name, Slot, Start_time)";
// Stored with the table, so that no program changes a record without dropping them first.
constexpr const char* kCreateGuards[] = {
    "CREATE TRIGGER IF NOT EXISTS trgResultChangesKept BEFORE UPDATE ON RESULT_CHANGES "
    "BEGIN SELECT RAISE(ABORT, 'a change of a stored result is kept as it was recorded'); END",
    "CREATE TRIGGER IF NOT EXISTS trgResultChangesNotDeleted BEFORE DELETE ON RESULT_CHANGES "
    "BEGIN SELECT RAISE(ABORT, 'a change of a stored result is kept as it was recorded'); END",
};

constexpr const char* kUserFunction = "quorvel_change_user";
constexpr const char* kTimeFunction = "quorvel_change_time";

bool same(const char* a, const char* b)
{
    return qstricmp(a, b) == 0;
}

bool hasKeyColumn(const char* table, const char* column)
{
    const schema::TableDef* def = schema::FindTable(QString::fromLatin1(table));
    if (!def)
        return false;
    for (const char* key : def->primaryKey) {
        if (same(key, column))
            return true;
    }
    return false;
}

// The value of a key part in a trigger: the row's column after the change, or NULL for
// a part the table's key does not have.
QString keyPart(const char* table, const char* column)
{
    if (!hasKeyColumn(table, column))
        return QStringLiteral("NULL");
    return QStringLiteral("new.") + schema::QuoteIdentifier(QString::fromLatin1(column));
}

QString triggerName(const char* table, const char* column)
{
    return schema::QuoteIdentifier(QStringLiteral("trail_%1_%2").arg(QLatin1String(table), QLatin1String(column)));
}

QString quotedText(const char* text)
{
    return QLatin1Char('\'') + QString::fromLatin1(text).replace(QLatin1Char('\''), QStringLiteral("''"))
        + QLatin1Char('\'');
}

// One statement per column: a trigger fires only for the columns an UPDATE sets, and
// records nothing when the value stays what it was.
QString recordingTrigger(const char* table, const char* column)
{
    const QString col = schema::QuoteIdentifier(QString::fromLatin1(column));
    return QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF %2 ON main.%3 "
                          "WHEN old.%2 IS NOT new.%2 BEGIN "
                          "INSERT INTO RESULT_CHANGES (Table_name, Slot, Start_time, Serial, TicketId, Field, "
                          "Old_value, New_value, Changed_by, Changed_at) VALUES (%4, %5, %6, %7, %8, %9, old.%2, "
                          "new.%2, %10(), %11()); END")
        .arg(triggerName(table, column), col, schema::QuoteIdentifier(QString::fromLatin1(table)), quotedText(table),
            keyPart(table, "Slot"), keyPart(table, "Start_time"), keyPart(table, "Serial"), keyPart(table, "TicketId"),
            quotedText(column), QLatin1String(kUserFunction), QLatin1String(kTimeFunction));
}

// The row's key in a lookup: each part compared with IS, so that a part the table does
// not have (null) matches the records' null.
constexpr const char* kRowCondition
    = "Table_name = ?1 AND Slot IS ?2 AND Start_time IS ?3 AND Serial IS ?4 AND TicketId IS ?5";

void bindKey(db::Statement& statement, const char* table, const RowKey& key)
{
    statement.bind(1, QString::fromLatin1(table));
    statement.bind(2, key.slot);
    statement.bind(3, key.startTime);
    statement.bind(4, key.serial);
    statement.bind(5, key.ticketId);
}

} // namespace

RowKey KeyOfRow(const char* table, const std::function<QVariant(const char* column)>& column)
{
    RowKey key;
    const auto part = [&](const char* name) { return hasKeyColumn(table, name) ? column(name) : QVariant(); };
    key.slot = part("Slot");
    key.startTime = part("Start_time");
    key.serial = part("Serial");
    key.ticketId = part("TicketId");
    return key;
}

bool IsTracked(const char* table, const char* column)
{
    const schema::TableDef* def = schema::FindTable(QString::fromLatin1(table));
    if (!def || !def->column(QString::fromLatin1(column)))
        return false;
    bool result = false;
    for (const char* t : kResultTables)
        result = result || same(t, table);
    if (!result)
        return false;
    if (same(column, "Last_edit"))
        return false;
    if (same(table, schema::kResults) && same(column, "SP_risk"))
        return false;
    return true;
}

void EnsureTable(db::Connection& connection)
{
    db::Transaction tx(connection);
    connection.exec(QLatin1String(kCreateTable));
    connection.exec(QLatin1String(kCreateIndex));
    for (const char* guard : kCreateGuards)
        connection.exec(QLatin1String(guard));
    tx.commit();
}

void Arm(db::Connection& connection, std::function<QString()> user, std::function<double()> now)
{
    connection.defineFunction(kUserFunction, [user = std::move(user)] { return QVariant(user()); });
    connection.defineFunction(kTimeFunction, [now = std::move(now)] { return QVariant(now()); });
    for (const char* table : kResultTables) {
        const schema::TableDef* def = schema::FindTable(QString::fromLatin1(table));
        for (const schema::ColumnDef& column : def->columns) {
            if (IsTracked(table, column.name))
                connection.exec(recordingTrigger(table, column.name));
        }
    }
}

std::vector<Change> ChangesOf(db::Connection& connection, const char* table, const RowKey& key)
{
    db::Statement statement = connection.prepare(
        QStringLiteral("SELECT id, Field, Old_value, New_value, Changed_by, Changed_at FROM RESULT_CHANGES WHERE ")
        + QLatin1String(kRowCondition) + QStringLiteral(" ORDER BY id"));
    bindKey(statement, table, key);
    std::vector<Change> changes;
    while (statement.step()) {
        Change c;
        c.id = statement.toInt64(0);
        c.field = statement.toText(1);
        c.before = statement.value(2);
        c.after = statement.value(3);
        c.user = statement.toText(4);
        c.time = statement.toDouble(5);
        changes.push_back(std::move(c));
    }
    return changes;
}

std::vector<RowKey> ChangedRowsOf(db::Connection& connection, const char* table)
{
    db::Statement statement = connection.prepare(
        QStringLiteral("SELECT DISTINCT Slot, Start_time, Serial, TicketId FROM RESULT_CHANGES WHERE Table_name = ?1"));
    statement.bind(1, QString::fromLatin1(table));
    std::vector<RowKey> keys;
    while (statement.step())
        keys.push_back({ statement.value(0), statement.value(1), statement.value(2), statement.value(3) });
    return keys;
}

QStringList ChangedFieldsOf(db::Connection& connection, const char* table, const RowKey& key)
{
    ChangedFieldsLookup lookup;
    return lookup(connection, table, key);
}

QStringList ChangedFieldsLookup::operator()(db::Connection& connection, const char* table, const RowKey& key)
{
    if (!m_statement.isValid() || m_preparedOn != connection.handle()) {
        // In the order of the index, which is that of the records: no sort.
        m_statement = connection.prepare(QStringLiteral("SELECT Field FROM RESULT_CHANGES WHERE ")
            + QLatin1String(kRowCondition) + QStringLiteral(" ORDER BY id"));
        m_preparedOn = connection.handle();
    }
    m_statement.reset();
    bindKey(m_statement, table, key);
    QStringList fields;
    while (m_statement.step()) {
        const QString field = m_statement.toText(0);
        if (!fields.contains(field))
            fields << field;
    }
    // Nothing of the database stays held between two rows' marks.
    m_statement.reset();
    return fields;
}

} // namespace quorvel::trail
