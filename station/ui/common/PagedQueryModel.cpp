#include "ui/common/PagedQueryModel.h"

#include "data/SharedQuery.h"

#include <QMetaObject>
#include <QScopedValueRollback>

namespace quorvel::ui {

PagedQueryModel::PagedQueryModel(SharedQuery& query, QObject* parent)
    : QAbstractTableModel(parent)
    , m_query(query)
{
    m_rowCount = static_cast<int>(m_query.fetchedRows().rowCount());
    m_listener = m_query.subscribe([this](const SharedQuery& q, SharedQuery::Change change, qsizetype row) {
        const QScopedValueRollback<bool> changing(m_changing, true);
        switch (change) {
        case SharedQuery::Change::Reopened:
            beginResetModel();
            m_rowCount = static_cast<int>(q.fetchedRows().rowCount());
            endResetModel();
            break;
        case SharedQuery::Change::RowsFetched: {
            const int count = static_cast<int>(q.fetchedRows().rowCount());
            if (count > m_rowCount) {
                beginInsertRows({}, m_rowCount, count - 1);
                m_rowCount = count;
                endInsertRows();
            }
            break;
        }
        case SharedQuery::Change::RowChanged:
            if (row >= 0 && row < m_rowCount)
                emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), columnCount() - 1));
            break;
        }
    });
}

PagedQueryModel::~PagedQueryModel()
{
    m_query.unsubscribe(m_listener);
}

int PagedQueryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

bool PagedQueryModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_query.canFetchMore();
}

void PagedQueryModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid())
        return;
    if (m_changing) {
        // Asked by a view while it hears of our own change: the rows follow once it is over.
        if (!m_fetchQueued) {
            m_fetchQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_fetchQueued = false;
                    m_query.fetchMore();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    m_query.fetchMore();
}

} // namespace quorvel::ui
