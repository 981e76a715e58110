#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

#include <functional>
#include <vector>

class QTableView;

namespace quorvel {
class SharedQuery;
} // namespace quorvel

namespace quorvel::ui {

// A table over the rows of a shared query. Reopening the query resets the model with the
// rows of its first page; the rows are counted right after (the views ask for it, or the
// next turn of the event loop does), and from then on the model holds every row of the
// list, each page read when a view shows a row of it. The query is reopened and read on
// the GUI thread only.
class PagedQueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ~PagedQueryModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The rowid of a row (0 when the rows carry none).
    [[nodiscard]] qint64 rowIdAt(int row) const;
    // The row of the record with that rowid; -1 when the list does not hold it. The rows
    // are counted first, so that the row is one the views know.
    [[nodiscard]] int rowOfId(qint64 rowId);
    // Counts the rows now when they are not known yet.
    void countRows();

    // The fields of a row that were changed after it was stored, each once (empty: never
    // changed). Asked of `lookup` for the block of rows around the first one shown
    // (`count` rows from `first`, one list each) and kept until the row is read again or
    // the list reopened; without a lookup no row is changed.
    using ChangeLookup = std::function<std::vector<QStringList>(int first, int count)>;
    void setChangeLookup(ChangeLookup lookup);
    [[nodiscard]] QStringList changedFields(int row) const;
    // The rows asked for together.
    static constexpr int kChangeBlockRows = 64;

protected:
    PagedQueryModel(SharedQuery& query, QObject* parent);

    [[nodiscard]] SharedQuery& pagedQuery() const { return m_query; }

private:
    void queueCount();

    SharedQuery& m_query;
    ChangeLookup m_changeLookup;
    mutable QHash<int, QStringList> m_changes;
    int m_listener = 0;
    int m_rowCount = 0; // the rows announced to the views
    bool m_changing = false; // while the views hear of a change of ours
    bool m_countQueued = false;
};

// Where an operator is in a grid over a paged list: the current record and column, and
// the record at the top of the view, each by its rowid. Kept over a reopening of the list
// (an archive, a stored reading), so that the grid stays where the operator was.
struct GridPlace {
    qint64 currentId = 0;
    int column = -1;
    qint64 topId = 0;
    int topOffset = 0; // pixels of the top record above the view's edge
};
[[nodiscard]] GridPlace TakeGridPlace(const QTableView& grid);
// The grid back at its place; a current record the list no longer holds leaves the first
// row current, and the view keeps the record that was at its top where it was.
void RestoreGridPlace(QTableView& grid, const GridPlace& place);

} // namespace quorvel::ui
