#pragma once

#include "data/Database.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3_stmt;

namespace quorvel {

class RowSet;
// Runs a query and keeps every row. With `lastColumnIsRowId` the statement's last column
// is the rowid of the row's table: it goes into the row set's rowids, not its columns.
[[nodiscard]] RowSet FetchRows(
    db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId = false);

// The rows a statement returned, held in memory: column names and one value per cell
// (null, qint64, double, QString or QByteArray, as the database stored it). Rows read
// from one table also keep the table's rowid, which later edits address.
//
// A cell is a small fixed record (its type and a number, or the place of its bytes in
// one buffer of the row set), so a list of millions of cells costs no allocation per
// cell; values become QVariants only when someone asks for them.
class RowSet {
public:
    RowSet() = default;
    explicit RowSet(QStringList columns);

    [[nodiscard]] const QStringList& columns() const { return m_columns; }
    [[nodiscard]] int columnCount() const { return static_cast<int>(m_columns.size()); }
    [[nodiscard]] qsizetype rowCount() const { return static_cast<qsizetype>(m_rowIds.size()); }
    [[nodiscard]] bool isEmpty() const { return m_rowIds.empty(); }
    // Column names compare without regard to ASCII letter case, as SQL names do; -1 when
    // there is no such column.
    [[nodiscard]] int columnIndex(QStringView name) const;

    [[nodiscard]] QVariant value(qsizetype row, int column) const;
    // Null for a column the row set does not hold.
    [[nodiscard]] QVariant value(qsizetype row, QStringView column) const;
    [[nodiscard]] bool isNull(qsizetype row, int column) const;
    // 0 when the rows did not come from one table.
    [[nodiscard]] qint64 rowId(qsizetype row) const { return m_rowIds.at(static_cast<std::size_t>(row)); }
    // The row whose rowid this is; -1 when none.
    [[nodiscard]] qsizetype rowOfId(qint64 rowId) const;

    void appendRow(const QList<QVariant>& values, qint64 rowId = 0);
    void replaceRow(qsizetype row, const QList<QVariant>& values);
    void clear();

    // Appends the statement's current row (its first `columnCount()` columns).
    void appendFrom(sqlite3_stmt* statement, qint64 rowId);

private:
    enum class Kind : quint8 { Null, Integer, Real, Text, Blob };
    struct Cell {
        qint64 number = 0; // the integer, the double's bits, or the bytes' offset
        qint32 size = 0; // bytes of a text or blob
        Kind kind = Kind::Null;
    };
    [[nodiscard]] Cell cellOf(const QVariant& value);
    [[nodiscard]] const Cell& cell(qsizetype row, int column) const;
    [[nodiscard]] Cell& cell(qsizetype row, int column);
    void pushCell(const Cell& cell);
    // Keeps `size` bytes; the cell's number says where (block and offset).
    [[nodiscard]] qint64 keepBytes(const char* data, qsizetype size);
    [[nodiscard]] const char* bytesOf(const Cell& cell) const;

    // Cells row after row, in blocks of a fixed number, and the bytes of texts (UTF-8)
    // and blobs in blocks of their own: a growing list never moves what it holds.
    static constexpr qsizetype kCellsPerBlock = 1 << 14;
    static constexpr qsizetype kBytesPerBlock = 1 << 20;
    QStringList m_columns;
    std::vector<std::vector<Cell>> m_cells;
    qsizetype m_cellCount = 0;
    std::vector<QByteArray> m_bytes;
    std::vector<qint64> m_rowIds;
};

// The lock that guards the connection a query reads through.
class ConnectionLock {
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;

protected:
    ~ConnectionLock() = default;
};

// One of the data module's shared queries: the rows of the selection last opened, which
// every window bound to it shows. Reopening replaces the rows for all of them.
//
// A query opened lazily keeps its statement and reads its rows a page at a time as
// someone asks for them: a grid through fetchedRows() / fetchMore(), everyone else
// through rows(), which reads the rest first. A long list thus shows at once, and what
// needs every row (printing, the risk score, counts) still gets all of them.
class SharedQuery {
public:
    enum class Change {
        Reopened,
        RowChanged,
        // Rows were appended to fetchedRows(); `row` is the first new one.
        RowsFetched,
    };
    // Told after every reopening (also a failed one, which leaves the query closed and
    // empty), after an edited row was read back and after more rows were read. Called on
    // the thread that made the change, with the data-module lock held: a listener must
    // not block.
    using Listener = std::function<void(const SharedQuery& query, Change change, qsizetype row)>;

    // Rows read by a lazy reopening before it returns, and by each fetchMore().
    static constexpr qsizetype kPageRows = 256;

    explicit SharedQuery(QString name);
    ~SharedQuery();
    SharedQuery(const SharedQuery&) = delete;
    SharedQuery& operator=(const SharedQuery&) = delete;

    // The lock that guards the connection the query reads through (the data module's).
    void setConnectionLock(ConnectionLock* lock) { m_lock = lock; }

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] bool isOpen() const { return m_open; }
    // Every row of the selection: the rows not yet read are read first.
    [[nodiscard]] const RowSet& rows() const;
    // The rows read so far (all of them for a query not opened lazily).
    [[nodiscard]] const RowSet& fetchedRows() const { return m_rows; }
    [[nodiscard]] bool canFetchMore() const { return m_cursor != nullptr; }
    // Reads up to `count` more rows; a database error ends the reading (logged), and the
    // rows read so far stay.
    void fetchMore(qsizetype count = kPageRows) const;
    void fetchAll() const;
    [[nodiscard]] bool isEmpty() const { return m_rows.isEmpty(); }
    // The statement last opened and its values.
    [[nodiscard]] const QString& statement() const { return m_sql; }
    [[nodiscard]] const QVariantList& parameters() const { return m_params; }

    // Closes the query, then runs the statement. A plain reopening reads every row; a
    // lazy one reads the first page and keeps the statement for the rest. A database
    // error leaves the query closed and reaches the caller.
    void reopen(db::Connection& connection, const QString& sql, const QVariantList& params,
        bool lastColumnIsRowId = false, bool lazy = false);
    void close();
    void replaceRow(qsizetype row, const QList<QVariant>& values);

    [[nodiscard]] int subscribe(Listener listener);
    void unsubscribe(int id);

private:
    struct Cursor;
    void notify(Change change, qsizetype row) const;
    void read(qsizetype count) const;
    void restart() const;

    QString m_name;
    bool m_open = false;
    mutable RowSet m_rows;
    mutable std::unique_ptr<Cursor> m_cursor;
    ConnectionLock* m_lock = nullptr;
    QString m_sql;
    QVariantList m_params;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;
};

} // namespace quorvel
