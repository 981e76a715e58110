#pragma once

#include <QAbstractTableModel>

namespace quorvel {
class SharedQuery;
} // namespace quorvel

namespace quorvel::ui {

// A table over the rows of a shared query as far as they have been read: reopening the
// query resets the model, rows read later (by the grid as it scrolls, or by whoever needs
// all of them) are announced as inserted at the end, and views fetch the next page.
// The query is reopened and read on the GUI thread only.
class PagedQueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ~PagedQueryModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

protected:
    PagedQueryModel(SharedQuery& query, QObject* parent);

    [[nodiscard]] SharedQuery& pagedQuery() const { return m_query; }

private:
    SharedQuery& m_query;
    int m_listener = 0;
    int m_rowCount = 0; // the rows announced to the views
    bool m_changing = false; // while the views hear of a change of ours
    bool m_fetchQueued = false;
};

} // namespace quorvel::ui
