#pragma once

#include "data/Database.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <map>

namespace quorvel {

class RowSet;
// Runs a query and keeps every row. With `lastColumnIsRowId` the statement's last column
// is the rowid of the row's table: it goes into the row set's rowids, not its columns.
[[nodiscard]] RowSet FetchRows(
    db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId = false);

// The rows a statement returned, held in memory: column names and one value per cell
// (null, qint64, double, QString or QByteArray, as the database stored it). Rows read
// from one table also keep the table's rowid, which later edits address.
class RowSet {
public:
    RowSet() = default;
    explicit RowSet(QStringList columns);

    [[nodiscard]] const QStringList& columns() const { return m_columns; }
    [[nodiscard]] int columnCount() const { return static_cast<int>(m_columns.size()); }
    [[nodiscard]] qsizetype rowCount() const { return m_rowIds.size(); }
    [[nodiscard]] bool isEmpty() const { return m_rowIds.isEmpty(); }
    // Column names compare without regard to ASCII letter case, as SQL names do; -1 when
    // there is no such column.
    [[nodiscard]] int columnIndex(QStringView name) const;

    [[nodiscard]] const QVariant& value(qsizetype row, int column) const;
    // Null for a column the row set does not hold.
    [[nodiscard]] QVariant value(qsizetype row, QStringView column) const;
    // 0 when the rows did not come from one table.
    [[nodiscard]] qint64 rowId(qsizetype row) const { return m_rowIds.at(row); }
    // The row whose rowid this is; -1 when none.
    [[nodiscard]] qsizetype rowOfId(qint64 rowId) const;

    void appendRow(const QList<QVariant>& values, qint64 rowId = 0);
    void replaceRow(qsizetype row, const QList<QVariant>& values);
    void clear();

private:
    friend RowSet FetchRows(db::Connection&, const QString&, const QVariantList&, bool);

    QStringList m_columns;
    QList<QVariant> m_cells; // row after row
    QList<qint64> m_rowIds;
};

// One of the data module's shared queries: the rows of the selection last opened, which
// every window bound to it shows. Reopening replaces the rows for all of them.
class SharedQuery {
public:
    enum class Change { Reopened, RowChanged };
    // Told after every reopening (also a failed one, which leaves the query closed and
    // empty) and after an edited row was read back. Called on the thread that made the
    // change, with the data-module lock held: a listener must not block.
    using Listener = std::function<void(const SharedQuery& query, Change change, qsizetype row)>;

    explicit SharedQuery(QString name)
        : m_name(std::move(name))
    {
    }
    SharedQuery(const SharedQuery&) = delete;
    SharedQuery& operator=(const SharedQuery&) = delete;

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] const RowSet& rows() const { return m_rows; }
    [[nodiscard]] bool isEmpty() const { return m_rows.isEmpty(); }
    // The statement last opened and its values.
    [[nodiscard]] const QString& statement() const { return m_sql; }
    [[nodiscard]] const QVariantList& parameters() const { return m_params; }

    // Closes the query, then runs the statement and holds its rows. A database error
    // leaves the query closed and reaches the caller.
    void reopen(
        db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId = false);
    void close();
    void replaceRow(qsizetype row, const QList<QVariant>& values);

    [[nodiscard]] int subscribe(Listener listener);
    void unsubscribe(int id);

private:
    void notify(Change change, qsizetype row) const;

    QString m_name;
    bool m_open = false;
    RowSet m_rows;
    QString m_sql;
    QVariantList m_params;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;
};

} // namespace quorvel
