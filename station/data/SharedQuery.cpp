#include "data/SharedQuery.h"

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

const QVariant& RowSet::value(qsizetype row, int column) const
{
    return m_cells.at(row * m_columns.size() + column);
}

QVariant RowSet::value(qsizetype row, QStringView column) const
{
    const int index = columnIndex(column);
    return index < 0 ? QVariant() : value(row, index);
}

qsizetype RowSet::rowOfId(qint64 rowId) const
{
    return m_rowIds.indexOf(rowId);
}

void RowSet::appendRow(const QList<QVariant>& values, qint64 rowId)
{
    Q_ASSERT(values.size() == m_columns.size());
    m_cells.append(values);
    m_rowIds.append(rowId);
}

void RowSet::replaceRow(qsizetype row, const QList<QVariant>& values)
{
    Q_ASSERT(values.size() == m_columns.size());
    const qsizetype first = row * m_columns.size();
    for (qsizetype i = 0; i < values.size(); ++i)
        m_cells[first + i] = values.at(i);
}

void RowSet::clear()
{
    m_cells.clear();
    m_rowIds.clear();
}

RowSet FetchRows(db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId)
{
    db::Statement statement = connection.prepare(sql);
    for (int i = 0; i < params.size(); ++i)
        statement.bind(i + 1, params.at(i));

    const int total = statement.columnCount();
    const int shown = lastColumnIsRowId ? total - 1 : total;
    QStringList names;
    for (int c = 0; c < shown; ++c)
        names << statement.columnName(c);
    RowSet rows(names);
    // Cells go straight into the row set's one array: a long list holds millions of them,
    // and one growing array measured faster here than blocks per row.
    while (statement.step()) {
        for (int c = 0; c < shown; ++c)
            rows.m_cells.emplace_back(statement.value(c));
        rows.m_rowIds.append(lastColumnIsRowId ? statement.toInt64(shown) : 0);
    }
    return rows;
}

void SharedQuery::reopen(
    db::Connection& connection, const QString& sql, const QVariantList& params, bool lastColumnIsRowId)
{
    m_open = false;
    m_rows = RowSet();
    m_sql = sql;
    m_params = params;
    try {
        m_rows = FetchRows(connection, sql, params, lastColumnIsRowId);
        m_open = true;
    } catch (...) {
        notify(Change::Reopened, -1);
        throw;
    }
    notify(Change::Reopened, -1);
}

void SharedQuery::close()
{
    m_open = false;
    m_rows = RowSet();
    notify(Change::Reopened, -1);
}

void SharedQuery::replaceRow(qsizetype row, const QList<QVariant>& values)
{
    m_rows.replaceRow(row, values);
    notify(Change::RowChanged, row);
}

int SharedQuery::subscribe(Listener listener)
{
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
    for (const auto& [id, listener] : m_listeners)
        listener(*this, change, row);
}

} // namespace quorvel
