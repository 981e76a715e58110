#include "ui/common/PagedQueryModel.h"

#include "data/SharedQuery.h"

#include <QMetaObject>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTableView>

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

qint64 PagedQueryModel::rowIdAt(int row) const
{
    const RowSet& rows = m_query.fetchedRows();
    return row >= 0 && row < rows.rowCount() ? rows.rowId(row) : 0;
}

int PagedQueryModel::rowOfId(qint64 rowId)
{
    if (rowId == 0)
        return -1;
    for (;;) {
        const qsizetype row = m_query.fetchedRows().rowOfId(rowId);
        if (row >= 0)
            return static_cast<int>(row);
        if (!m_query.canFetchMore())
            return -1;
        m_query.fetchMore();
    }
}

GridPlace TakeGridPlace(const QTableView& grid)
{
    GridPlace place;
    const auto* model = qobject_cast<const PagedQueryModel*>(grid.model());
    if (!model)
        return place;
    const QModelIndex current = grid.currentIndex();
    if (current.isValid()) {
        place.currentId = model->rowIdAt(current.row());
        place.column = current.column();
    }
    const int top = grid.rowAt(0);
    if (top >= 0) {
        place.topId = model->rowIdAt(top);
        place.topOffset = -grid.rowViewportPosition(top);
    }
    return place;
}

void RestoreGridPlace(QTableView& grid, const GridPlace& place)
{
    auto* model = qobject_cast<PagedQueryModel*>(grid.model());
    if (!model || model->rowCount() == 0)
        return;
    const int column = place.column >= 0 ? place.column : 0;
    const int row = model->rowOfId(place.currentId);
    const int top = model->rowOfId(place.topId);
    if (row >= 0) {
        grid.setCurrentIndex(model->index(row, column));
    } else if (place.currentId != 0) {
        grid.setCurrentIndex(model->index(0, column));
    }
    if (top >= 0) {
        // The rows read just now count for the scroll range before the view scrolls.
        grid.doItemsLayout();
        grid.scrollTo(model->index(top, column), QAbstractItemView::PositionAtTop);
        if (place.topOffset > 0 && grid.verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
            grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->value() + place.topOffset);
    }
}

} // namespace quorvel::ui
