#include "ui/common/PagedQueryModel.h"

#include "data/base/Log.h"
#include "data/store/SharedQuery.h"

#include <QMetaObject>

#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>

namespace quorvel::ui {

PagedQueryModel::PagedQueryModel(SharedQuery& query, QObject* parent)
    : QAbstractTableModel(parent)
    , m_query(query)
{
    m_rowCount = static_cast<int>(m_query.knownRowCount());
    m_listener = m_query.subscribe([this](const SharedQuery& q, SharedQuery::Change change, qsizetype row) {
        const QScopedValueRollback<bool> changing(m_changing, true);
        // Marks are asked again for rows that are read again.
        if (change == SharedQuery::Change::RowChanged)
            m_changes.remove(static_cast<int>(row));
        else if (change == SharedQuery::Change::Reopened)
            m_changes.clear();
        switch (change) {
        case SharedQuery::Change::Reopened:
            beginResetModel();
            m_rowCount = static_cast<int>(q.knownRowCount());
            endResetModel();
            break;
        case SharedQuery::Change::RowsCounted: {
            const int count = static_cast<int>(row);
            if (count > m_rowCount) {
                beginInsertRows({}, m_rowCount, count - 1);
                m_rowCount = count;
                endInsertRows();
            } else if (count < m_rowCount) {
                // Rows went while the list was open (an archive undone): the views lose them.
                beginRemoveRows({}, count, m_rowCount - 1);
                m_rowCount = count;
                endRemoveRows();
            }
            break;
        }
        case SharedQuery::Change::RowChanged:
            if (row >= 0 && row < m_rowCount)
                emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), columnCount() - 1));
            break;
        }
        if (change == SharedQuery::Change::Reopened && !q.rowCountKnown())
            queueCount();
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
    return !parent.isValid() && !m_query.rowCountKnown();
}

void PagedQueryModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid())
        return;
    if (m_changing) {
        // Asked by a view while it hears of our own change: the count follows once it is over.
        queueCount();
        return;
    }
    countRows();
}

void PagedQueryModel::queueCount()
{
    if (m_countQueued)
        return;
    m_countQueued = true;
    // The first page is shown first; the count, which may read a whole index, comes after.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_countQueued = false;
            countRows();
        },
        Qt::QueuedConnection);
}

void PagedQueryModel::countRows()
{
    m_query.countRows();
}

void PagedQueryModel::setChangeLookup(ChangeLookup lookup)
{
    m_changeLookup = std::move(lookup);
    m_changes.clear();
}

QStringList PagedQueryModel::changedFields(int row) const
{
    if (!m_changeLookup || row < 0 || row >= m_rowCount)
        return {};
    if (const auto found = m_changes.constFind(row); found != m_changes.constEnd())
        return *found;
    const int first = row - row % kChangeBlockRows;
    const int count = std::min(kChangeBlockRows, m_rowCount - first);
    std::vector<QStringList> fields;
    try {
        fields = m_changeLookup(first, count);
    } catch (const std::exception& e) {
        // The rows are drawn without their marks; a change of them still needs its record.
        Log(0,
            QStringLiteral("* Warning: the changes of stored results cannot be read: ") + QString::fromUtf8(e.what()));
    }
    for (int i = 0; i < count; ++i) {
        // A row read again since keeps what it was read with.
        if (!m_changes.contains(first + i))
            m_changes.insert(first + i, i < static_cast<int>(fields.size()) ? fields[std::size_t(i)] : QStringList());
    }
    return m_changes.value(row);
}

qint64 PagedQueryModel::rowIdAt(int row) const
{
    return row >= 0 && row < m_rowCount ? m_query.rowId(row) : 0;
}

int PagedQueryModel::rowOfId(qint64 rowId)
{
    if (rowId == 0)
        return -1;
    const qsizetype row = m_query.rowOfId(rowId);
    if (row < 0)
        return -1;
    if (row >= m_rowCount)
        countRows();
    return row < m_rowCount ? static_cast<int>(row) : -1;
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
