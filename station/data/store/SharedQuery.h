#pragma once

#include "data/store/Database.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
// A row is kept as one small record in a shared buffer: a type byte per cell, then the
// cell's bytes (an integer in as few bytes as hold it, a double's eight, a text's UTF-8 or
// a blob's bytes after their length). A list of a million rows thus costs little more
// than the rows' own data, and values become QVariants only when someone asks for them.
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
    // Where each cell of row `row` begins in it, found once for several of its values.
    void cellsOf(qsizetype row, std::vector<std::uint32_t>& cells) const;
    [[nodiscard]] QVariant valueAt(qsizetype row, std::uint32_t cell) const;
    // 0 when the rows did not come from one table.
    [[nodiscard]] qint64 rowId(qsizetype row) const { return m_rowIds.at(static_cast<std::size_t>(row)); }
    // The row whose rowid this is; -1 when none.
    [[nodiscard]] qsizetype rowOfId(qint64 rowId) const;

    void appendRow(const QList<QVariant>& values, qint64 rowId = 0);
    void replaceRow(qsizetype row, const QList<QVariant>& values);
    void clear();

    // Appends the statement's current row (its first `columnCount()` columns).
    void appendFrom(sqlite3_stmt* statement, qint64 rowId);
    // Appends the rows of `other`, which has the same columns.
    void appendRows(const RowSet& other);
    // Appends row `row` of `other`, which has the same columns, as it is stored there.
    void appendRowOf(const RowSet& other, qsizetype row);
    void reverseRows();

    // The bytes the row set holds in memory (its buffers as allocated).
    [[nodiscard]] qsizetype memoryBytes() const;
    // Gives back the room reserved for rows that did not come (once every row is read).
    void squeeze();

private:
    class Writer;
    [[nodiscard]] const char* rowStart(qsizetype row) const;
    // Where the row's cell `column` begins (its type byte).
    [[nodiscard]] const char* cellStart(qsizetype row, int column) const;
    // The value of the cell that begins at `cell`.
    [[nodiscard]] static QVariant valueOf(const char* cell);
    // The block a record of `size` bytes goes into, with room for it.
    [[nodiscard]] QByteArray& roomFor(qsizetype size);

    // Row records in blocks that grow from small to kBlockBytes; a block is filled up to
    // the room it was given, so appending never moves what is there.
    static constexpr qsizetype kFirstBlockBytes = 16 * 1024;
    static constexpr qsizetype kBlockBytes = 1 << 20;
    QStringList m_columns;
    std::vector<QByteArray> m_blocks;
    std::vector<qint64> m_rowPlaces;
    std::vector<qint64> m_rowIds;
};

// The lock that guards the connection a query reads through.
class ConnectionLock {
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual bool try_lock() = 0;

protected:
    ~ConnectionLock() = default;
};

// A selection read a page at a time: the parts of its statement, so that any page can be
// read by its place in the order without reading the rows before it. The rows are in the
// order of the key, ties (and a selection without key) in the order of the rowid.
struct PagedSelect {
    QString columns; // the select list
    QString table;
    // The conditions of the rows, with ?1 .. ?n for `params`; empty: every row.
    QString where;
    // The same rows, written as counting them reads them best (the pages may keep an
    // index from deciding the plan that suits a count).
    QString countWhere;
    QVariantList params;
    // SQL of the sort key; empty: the rowid.
    QString orderKey;
    bool descending = false;
};

// One of the data module's shared queries: the rows of the selection last opened, which
// every window bound to it shows. Reopening replaces the rows for all of them.
//
// A plain reopening reads every row at once. A paged one reads the first page, counts its
// rows only when asked, and reads any other page when a row of it is asked for: by its
// neighbour's last key, or by its place from the nearer end of the list. A list of a
// million rows thus shows at once, scrolls to its end and sorts without reading its rows,
// and whoever needs every row (printing, the risk score) gets them through rows().
class SharedQuery {
public:
    enum class Change {
        Reopened,
        RowChanged,
        // The number of rows became known (or changed); `row` is it.
        RowsCounted,
    };
    // Told after every reopening (also a failed one, which leaves the query closed and
    // empty), after an edited row was read back and when the rows were counted. Called on
    // the thread that made the change, with the data-module lock held: a listener must
    // not block.
    using Listener = std::function<void(const SharedQuery& query, Change change, qsizetype row)>;

    // Rows of one page.
    static constexpr qsizetype kPageRows = 256;
    // Pages a paged query keeps in memory; the least recently used goes first.
    static constexpr std::size_t kKeptPages = 128;

    // What reading the list has cost since it was opened, from the library's own counts.
    struct ReadStats {
        qint64 rowsRead = 0; // rows taken into memory
        qint64 pageStatements = 0; // statements that read rows
        qint64 fullScanSteps = 0; // steps of those statements through a whole table or index
        qint64 sorts = 0; // sorts those statements made
        qint64 counts = 0; // statements that counted rows
    };

    explicit SharedQuery(QString name);
    ~SharedQuery();
    SharedQuery(const SharedQuery&) = delete;
    SharedQuery& operator=(const SharedQuery&) = delete;

    // The lock that guards the connection the query reads through (the data module's).
    void setConnectionLock(ConnectionLock* lock) { m_lock = lock; }

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] bool isPaged() const { return m_paged != nullptr; }

    // ---- the rows -------------------------------------------------------------------------
    // Every row of the selection in one row set: a paged list reads all of them first.
    [[nodiscard]] const RowSet& rows() const;
    [[nodiscard]] const QStringList& columns() const { return m_rows.columns(); }
    [[nodiscard]] int columnIndex(QStringView name) const { return m_rows.columnIndex(name); }
    // The number of rows; a paged list counts them when they are not known yet.
    [[nodiscard]] qsizetype rowCount() const;
    [[nodiscard]] bool rowCountKnown() const;
    // The rows known to be there without counting: all of them once counted, otherwise
    // those up to the end of the last page read.
    [[nodiscard]] qsizetype knownRowCount() const;
    // Counts the rows of a paged list (when not known yet) and tells the listeners.
    void countRows() const;
    [[nodiscard]] bool isEmpty() const { return knownRowCount() == 0; }
    // A cell; the row's page is read when it is not in memory. Null for a row or column
    // the list does not hold, and when the page cannot be read (logged).
    [[nodiscard]] QVariant value(qsizetype row, int column) const;
    [[nodiscard]] QVariant value(qsizetype row, QStringView column) const;
    // The rowid of a row (0 when none or the rows carry none).
    [[nodiscard]] qint64 rowId(qsizetype row) const;
    // The place of the row with that rowid in the list; -1 when the list does not hold it.
    [[nodiscard]] qsizetype rowOfId(qint64 rowId) const;
    [[nodiscard]] const ReadStats& readStats() const { return m_stats; }

    // The statement last opened (for a paged list: all of its rows, in order) and its values.
    [[nodiscard]] const QString& statement() const { return m_sql; }
    [[nodiscard]] const QVariantList& parameters() const { return m_params; }

    // ---- opening --------------------------------------------------------------------------
    // Closes the query, then runs the statement and reads every row. A database error
    // leaves the query closed and reaches the caller.
    void reopen(
        db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId = false);
    // Closes the query, then opens the paged selection and reads its first page. A database
    // error leaves the query closed and reaches the caller.
    void reopenPaged(db::Connection& connection, PagedSelect select);
    // Opens the selection last opened again, the same way; nothing when the query was
    // never opened.
    void refresh(db::Connection& connection);
    // The rows the query holds now, kept apart from it (RowSnapshot below). `idsNow` false:
    // a paged selection's ids are read where the snapshot is first read (a report's thread),
    // so that whoever takes it does not wait for a long list's.
    [[nodiscard]] class RowSnapshot snapshot(bool idsNow = true) const;
    void close();
    void replaceRow(qsizetype row, const QList<QVariant>& values);

    [[nodiscard]] int subscribe(Listener listener);
    void unsubscribe(int id);

private:
    friend class RowSnapshot;
    struct Paged;
    struct Page;
    void notify(Change change, qsizetype row) const;
    // The page holding `row`, read when needed; nullptr when it cannot be.
    [[nodiscard]] const Page* pageOf(qsizetype row) const;
    // `byNeighbour`: a page next to it may give the key to start from.
    void readPage(qsizetype page, bool byNeighbour = true) const;
    [[nodiscard]] std::unique_lock<ConnectionLock> lockConnection() const;

    QString m_name;
    bool m_open = false;
    // Plain: every row; paged: no rows, only the columns.
    mutable RowSet m_rows;
    std::unique_ptr<Paged> m_paged;
    bool m_lastColumnIsRowId = false;
    db::Connection* m_connection = nullptr;
    ConnectionLock* m_lock = nullptr;
    QString m_sql;
    QVariantList m_params;
    mutable ReadStats m_stats;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;
};

// The rows of a query as they stood when it was taken, for whoever reads all of them a
// part at a time on a thread of its own (a report): a paged selection's rowids are read at
// once (or at its first read, as snapshot() is asked), in the list's order, and its cells later a part of rows at a
// time by those ids, each part under the connection's lock, which goes between two parts; a plain query's rows are
// copied. Reopening the query changes nothing here; a row deleted since reads as nulls. Rows that cannot be read are no
// rows of nulls: once a read has failed (logged), every value() throws that error, so that whoever prints them fails
// instead of printing blanks.
class RowSnapshot {
public:
    RowSnapshot() = default;

    [[nodiscard]] qsizetype rowCount() const;
    [[nodiscard]] const QStringList& columns() const { return m_part.columns(); }
    [[nodiscard]] int columnIndex(QStringView name) const { return m_part.columnIndex(name); }
    // Null for a row or column it does not hold. Throws db::DatabaseError once the ids or a
    // part could not be read.
    [[nodiscard]] QVariant value(qsizetype row, int column) const;
    [[nodiscard]] QVariant value(qsizetype row, QStringView column) const { return value(row, columnIndex(column)); }

    // Whether the rows were copied (a plain query's, in the list's own order) rather than
    // taken by their ids.
    [[nodiscard]] bool isCopy() const { return m_plain; }
    // The row that holds the row id, by the ids taken; -1 where none does or the rows were
    // copied.
    [[nodiscard]] qsizetype rowOfId(qint64 rowId) const;

    // Rows read in one statement.
    static constexpr qsizetype kPartRows = 256;

private:
    friend class SharedQuery;
    // The part after the one being read, read meanwhile on a thread of its own: it takes
    // the connection's lock only when no one holds it, and gives up once its part is wanted
    // before it could, so that whoever wants it reads it (under a lock that they may hold
    // already). A copy of the snapshot reads its own.
    class Ahead {
    public:
        Ahead();
        Ahead(const Ahead& other);
        Ahead(Ahead&& other) noexcept;
        Ahead& operator=(const Ahead& other);
        Ahead& operator=(Ahead&& other) noexcept;
        ~Ahead();

        // Reads the rows of `ids` (the part at `first`) through `head`.
        void start(qsizetype first, std::vector<qint64> ids, const RowSnapshot& from);
        // The part at `first` where it was read ahead; nothing where it was not, or could
        // not be (read again then).
        [[nodiscard]] std::optional<RowSet> take(qsizetype first);
        void cancel();

    private:
        struct State;
        std::unique_ptr<State> m_state;
    };

    void readIds() const;
    void readPart(qsizetype first) const;
    // The rows of `ids`, in their order, a row gone since as nulls; nothing where `abandoned`
    // came first. Throws db::DatabaseError.
    [[nodiscard]] static std::optional<RowSet> readRows(const QString& name, db::Connection& connection,
        ConnectionLock* lock, const QString& head, const QStringList& columns, const std::vector<qint64>& ids,
        const std::atomic<bool>* abandoned);

    QString m_name;
    bool m_plain = true;
    // Plain: every row in m_part. Paged: the statement of the rows' ids, the ids, and the
    // part read last.
    QString m_idsSql;
    QVariantList m_params;
    mutable std::optional<std::vector<qint64>> m_ids;
    mutable RowSet m_part;
    mutable qsizetype m_partFirst = -1;
    // The cells of the row of the part read last.
    mutable qsizetype m_cellsRow = -1;
    mutable std::vector<std::uint32_t> m_cells;
    mutable Ahead m_ahead;
    mutable std::optional<db::DatabaseError> m_failure;
    QString m_head; // SELECT <columns>, rowid FROM <table>
    db::Connection* m_connection = nullptr;
    ConnectionLock* m_lock = nullptr;
};

} // namespace quorvel
