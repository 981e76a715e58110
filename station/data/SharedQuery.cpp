/*
 * Copies SQLite rows into compact cells in memory and shares them with listeners. FetchRows runs a
 * statement to its end; SharedQuery::reopen does the same, or reads a first page and keeps a
 * Cursor from which fetchMore() and rows() append the rest. Both ways go through
 * RowSet::appendFrom, which copies the values out before the statement steps on. The const readers
 * change m_rows and m_cursor, which are mutable for that reason, and a null m_cursor means that
 * there is nothing left to read. Changes to a shared query's rows are announced through notify().
 */
#include "data/SharedQuery.h"

#include "data/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace quorvel {

RowSet::RowSet(QStringList columns)
    : m_columns(std::move(columns))
{
}

int RowSet::columnIndex(QStringView name) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Cells lie row after row, so the index splits into a block and a place in it. With 10 columns,
// row 2000, column 5 is cell 20005: block 1, place 3621 (20005 - 16384). The range is only
// asserted, so callers must pass a valid row and column.
const RowSet::Cell& RowSet::cell(qsizetype row, int column) const
{
    const qsizetype index = row * m_columns.size() + column;
    Q_ASSERT(index >= 0 && index < m_cellCount);
    return m_cells[static_cast<std::size_t>(index / kCellsPerBlock)][static_cast<std::size_t>(index % kCellsPerBlock)];
}

RowSet::Cell& RowSet::cell(qsizetype row, int column)
{
    return const_cast<Cell&>(std::as_const(*this).cell(row, column));
}

void RowSet::pushCell(const Cell& cell)
{
    // True for the first cell and whenever the last block is full. The full reserve keeps
    // push_back from moving cells, and growth of the outer vector moves only the block headers.
    if (m_cellCount % kCellsPerBlock == 0) {
        m_cells.emplace_back();
        m_cells.back().reserve(static_cast<std::size_t>(kCellsPerBlock));
    }
    m_cells.back().push_back(cell);
    ++m_cellCount;
}

// Returns the block's index in the upper 32 bits and the offset in the lower 32, which bytesOf()
// takes apart again: offset 100 in block 3 gives (3 << 32) | 100. Only the last block is tried for
// room, so what is left in earlier ones stays unused.
qint64 RowSet::keepBytes(const char* data, qsizetype size)
{
    // A block is filled up to the room it was given, so appending never moves it; a
    // large blob (an image) gets a block of its own size.
    if (m_bytes.empty() || m_bytes.back().capacity() - m_bytes.back().size() < size) {
        m_bytes.emplace_back();
        m_bytes.back().reserve(std::max(size, kBytesPerBlock));
    }
    QByteArray& block = m_bytes.back();
    const qint64 offset = block.size();
    block.append(data, size);
    return (static_cast<qint64>(m_bytes.size() - 1) << 32) | offset;
}

const char* RowSet::bytesOf(const Cell& cell) const
{
    return m_bytes[static_cast<std::size_t>(cell.number >> 32)].constData() + (cell.number & 0xffffffff);
}

// SQL NULL gives an invalid QVariant, while an empty text or blob still gives a variant of its own
// type. Texts and blobs are copied out, so the result does not depend on the row set's lifetime.
QVariant RowSet::value(qsizetype row, int column) const
{
    const Cell& c = cell(row, column);
    switch (c.kind) {
    case Kind::Null:
        return {};
    case Kind::Integer:
        return QVariant(c.number);
    case Kind::Real:
        return QVariant(std::bit_cast<double>(c.number));
    case Kind::Text:
        return QVariant(c.size == 0 ? QString() : QString::fromUtf8(bytesOf(c), c.size));
    case Kind::Blob:
        return QVariant(c.size == 0 ? QByteArray() : QByteArray(bytesOf(c), c.size));
    }
    return {};
}

QVariant RowSet::value(qsizetype row, QStringView column) const
{
    const int index = columnIndex(column);
    return index < 0 ? QVariant() : value(row, index);
}

bool RowSet::isNull(qsizetype row, int column) const
{
    return cell(row, column).kind == Kind::Null;
}

// A linear search over the rows read so far. Rows stored without a rowid all carry 0, so looking
// for 0 finds the first of them.
qsizetype RowSet::rowOfId(qint64 rowId) const
{
    for (std::size_t i = 0; i < m_rowIds.size(); ++i) {
        if (m_rowIds[i] == rowId)
            return static_cast<qsizetype>(i);
    }
    return -1;
}

// Turns an edited or appended value into a cell, storing the bytes of a text or blob on the way.
// An invalid or null variant stays Kind::Null.
RowSet::Cell RowSet::cellOf(const QVariant& value)
{
    Cell c;
    if (value.isNull() || !value.isValid())
        return c;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        c.kind = Kind::Real;
        c.number = std::bit_cast<qint64>(value.toDouble());
        return c;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        c.kind = Kind::Blob;
        c.size = static_cast<qint32>(bytes.size());
        c.number = keepBytes(bytes.constData(), bytes.size());
        return c;
    }
    case QMetaType::QString: {
        const QByteArray bytes = value.toString().toUtf8();
        c.kind = Kind::Text;
        c.size = static_cast<qint32>(bytes.size());
        c.number = keepBytes(bytes.constData(), bytes.size());
        return c;
    }
    default:
        break;
    }
    // Other types become an integer when they convert to one (true gives 1). The rest are stored
    // as their text, and the nested call then ends in the QString case.
    bool isNumber = false;
    const qint64 number = value.toLongLong(&isNumber);
    if (isNumber && value.typeId() != QMetaType::QString) {
        c.kind = Kind::Integer;
        c.number = number;
        return c;
    }
    return cellOf(QVariant(value.toString()));
}

void RowSet::appendRow(const QList<QVariant>& values, qint64 rowId)
{
    Q_ASSERT(values.size() == m_columns.size());
    for (const QVariant& v : values)
        pushCell(cellOf(v));
    m_rowIds.push_back(rowId);
}

// Overwrites the cells in place, so the row keeps its position and its rowid.
void RowSet::replaceRow(qsizetype row, const QList<QVariant>& values)
{
    Q_ASSERT(values.size() == m_columns.size());
    // The old bytes stay unused in the buffer: edits are few against the rows read.
    for (int i = 0; i < values.size(); ++i)
        cell(row, i) = cellOf(values.at(i));
}

// The column names stay, so rows of the same shape can be appended again.
void RowSet::clear()
{
    m_cells.clear();
    m_cellCount = 0;
    m_bytes.clear();
    m_rowIds.clear();
}

void RowSet::appendFrom(sqlite3_stmt* statement, qint64 rowId)
{
    const int count = static_cast<int>(m_columns.size());
    // One library call per cell: the value's own accessors take no connection lock.
    for (int column = 0; column < count; ++column) {
        sqlite3_value* value = sqlite3_column_value(statement, column);
        Cell c;
        switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            c.kind = Kind::Integer;
            c.number = sqlite3_value_int64(value);
            break;
        case SQLITE_FLOAT:
            c.kind = Kind::Real;
            c.number = std::bit_cast<qint64>(sqlite3_value_double(value));
            break;
        case SQLITE_TEXT: {
            // The text is asked for before its size: the call may convert the value to UTF-8, and
            // sqlite3_value_bytes() then counts the converted bytes.
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            c.kind = Kind::Text;
            c.size = sqlite3_value_bytes(value);
            c.number = keepBytes(text, c.size);
            break;
        }
        case SQLITE_BLOB: {
            const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
            c.kind = Kind::Blob;
            c.size = sqlite3_value_bytes(value);
            // SQLite returns a null pointer for a blob of length zero, so there is nothing to
            // copy.
            c.number = c.size > 0 ? keepBytes(blob, c.size) : 0;
            break;
        }
        // SQLITE_NULL comes here and leaves the cell as Kind::Null.
        default:
            break;
        }
        pushCell(c);
    }
    // rowCount() is the number of rowids, so the row counts only once its cells are in place.
    m_rowIds.push_back(rowId);
}

namespace {

RowSet emptyRowsOf(const db::Statement& statement, bool lastColumnIsRowId)
{
    const int total = statement.columnCount();
    // With 8 result columns and a rowid at the end, 7 names are kept, and 7 is also the zero-based
    // index at which callers read the rowid.
    const int shown = lastColumnIsRowId ? total - 1 : total;
    QStringList names;
    for (int c = 0; c < shown; ++c)
        names << statement.columnName(c);
    return RowSet(names);
}

db::Statement prepared(db::Connection& connection, const QString& sql, const QVariantList& params)
{
    db::Statement statement = connection.prepare(sql);
    // SQL parameters are numbered from 1, the list from 0.
    for (int i = 0; i < params.size(); ++i)
        statement.bind(i + 1, params.at(i));
    return statement;
}

} // namespace

RowSet FetchRows(db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId)
{
    db::Statement statement = prepared(connection, sql, params);
    RowSet rows = emptyRowsOf(statement, lastColumnIsRowId);
    const int shown = rows.columnCount();
    while (statement.step())
        rows.appendFrom(statement.handle(), lastColumnIsRowId ? statement.toInt64(shown) : 0);
    return rows;
}

// The statement of a lazily opened query, kept until its last row is read.
struct SharedQuery::Cursor {
    // Not owned: the connection must outlive the cursor, as restart() prepares the statement on it
    // again.
    db::Connection* connection = nullptr;
    db::Statement statement;
    bool lastColumnIsRowId = false;
    // Allows one restart per opening; a second abort ends the reading.
    bool restarted = false;
};

SharedQuery::SharedQuery(QString name)
    : m_name(std::move(name))
{
}

// Defined here, where Cursor is a complete type, as the unique_ptr needs to delete it.
SharedQuery::~SharedQuery() = default;

const RowSet& SharedQuery::rows() const
{
    fetchAll();
    return m_rows;
}

void SharedQuery::fetchMore(qsizetype count) const
{
    if (!m_cursor || count <= 0)
        return;
    std::unique_lock<ConnectionLock> lock;
    // Without a lock set, the unique_lock stays empty and the reading goes on unguarded. Otherwise
    // the lock is held through read(), including its calls to the listeners.
    if (m_lock)
        lock = std::unique_lock(*m_lock);
    read(count);
}

void SharedQuery::fetchAll() const
{
    fetchMore(std::numeric_limits<qsizetype>::max());
}

// Takes no lock itself; fetchMore() does that. Database errors end here in the log and do not
// reach the caller, unlike those of reopen().
void SharedQuery::read(qsizetype count) const
{
    if (!m_cursor)
        return;
    const qsizetype first = m_rows.rowCount();
    const int shown = m_rows.columnCount();
    try {
        for (qsizetype i = 0; i < count; ++i) {
            if (!m_cursor->statement.step()) {
                m_cursor.reset();
                break;
            }
            m_rows.appendFrom(
                m_cursor->statement.handle(), m_cursor->lastColumnIsRowId ? m_cursor->statement.toInt64(shown) : 0);
        }
    } catch (const db::DatabaseError& e) {
        if (e.primaryCode() == SQLITE_ABORT && !m_cursor->restarted) {
            // A rollback on the connection ended the statement: it runs once more from
            // the row it had reached, so the list still gets every row.
            try {
                restart();
            } catch (const db::DatabaseError& again) {
                Log(0,
                    QStringLiteral("* Error: reading the rows of ") + m_name + QStringLiteral(": ") + again.message());
                m_cursor.reset();
            }
            // restart() drops the cursor when the repeated statement has fewer rows than were
            // already read; those rows then stay as the result.
            if (m_cursor) {
                // The rows read before the abort are announced first, because the nested read()
                // announces only its own. If 100 of 256 rows had come, it is asked for the other
                // 156, and the return keeps the first 100 from being announced twice.
                if (m_rows.rowCount() > first)
                    notify(Change::RowsFetched, first);
                read(count - (m_rows.rowCount() - first));
                return;
            }
        } else {
            // The list shows what was read; the next reopening reads it afresh.
            Log(0, QStringLiteral("* Error: reading the rows of ") + m_name + QStringLiteral(": ") + e.message());
            m_cursor.reset();
        }
    }
    if (m_rows.rowCount() > first)
        notify(Change::RowsFetched, first);
}

void SharedQuery::restart() const
{
    m_cursor->restarted = true;
    m_cursor->statement = prepared(*m_cursor->connection, m_sql, m_params);
    // Rows are skipped by number, not by rowid, so the repeated statement must give them in the
    // same order for the list to continue correctly.
    for (qsizetype skipped = 0; skipped < m_rows.rowCount(); ++skipped) {
        if (!m_cursor->statement.step()) {
            m_cursor.reset();
            return;
        }
    }
}

// Takes no lock itself, so the caller must hold the one that guards the connection. Listeners hear
// of the reopening once, at the end, and get no RowsFetched for the first page.
void SharedQuery::reopen(
    db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId, bool lazy)
{
    m_open = false;
    m_cursor.reset();
    m_rows = RowSet();
    m_sql = sql;
    m_params = params;
    try {
        if (lazy) {
            auto cursor = std::make_unique<Cursor>();
            cursor->connection = &connection;
            cursor->statement = prepared(connection, sql, params);
            cursor->lastColumnIsRowId = lastColumnIsRowId;
            m_rows = emptyRowsOf(cursor->statement, lastColumnIsRowId);
            // The cursor becomes a member only after the statement is prepared and its column
            // names are read.
            m_cursor = std::move(cursor);
            const int shown = m_rows.columnCount();
            // The first page is read here, so that a failing statement fails the reopening.
            for (qsizetype i = 0; i < kPageRows; ++i) {
                // A selection of 100 rows ends here and drops the cursor. One of exactly 256 keeps
                // it, so canFetchMore() is still true until the next fetch finds no row.
                if (!m_cursor->statement.step()) {
                    m_cursor.reset();
                    break;
                }
                m_rows.appendFrom(
                    m_cursor->statement.handle(), lastColumnIsRowId ? m_cursor->statement.toInt64(shown) : 0);
            }
        } else {
            m_rows = FetchRows(connection, sql, params, lastColumnIsRowId);
        }
        m_open = true;
    } catch (...) {
        m_cursor.reset();
        m_rows = RowSet();
        // Listeners see the query closed and empty before the error reaches the caller.
        // statement() already returns the SQL that failed.
        notify(Change::Reopened, -1);
        throw;
    }
    notify(Change::Reopened, -1);
}

// The SQL and its parameters are kept, so statement() and parameters() still answer after closing.
void SharedQuery::close()
{
    m_open = false;
    m_cursor.reset();
    m_rows = RowSet();
    notify(Change::Reopened, -1);
}

// Changes only the copy in memory, and `row` must be among the rows already fetched.
void SharedQuery::replaceRow(qsizetype row, const QList<QVariant>& values)
{
    m_rows.replaceRow(row, values);
    notify(Change::RowChanged, row);
}

int SharedQuery::subscribe(Listener listener)
{
    // Ids rise from 1 and are not reused, and the map orders by id, so listeners are called in the
    // order they subscribed.
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void SharedQuery::unsubscribe(int id)
{
    m_listeners.erase(id);
}

void SharedQuery::notify(Change change, qsizetype row) const
{
    // A listener must not unsubscribe itself from inside the call, since erasing the current entry
    // would invalidate this loop.
    for (const auto& [id, listener] : m_listeners)
        listener(*this, change, row);
}

} // namespace quorvel
