#pragma once

#include "data/lists/ResultQueries.h"
#include "ui/common/PagedQueryModel.h"
#include "ui/results/ResultsLogic.h"

#include <QList>

namespace quorvel {
class SharedQuery;
class TDataModule1;
} // namespace quorvel

namespace quorvel::ui {

// One result list of the data module as a grid shows it: the rows of its shared query
// (reopening the query resets the model), the display texts of the field rules, the cell
// colours as roles, and the sort state of every column title. Edits of the editable
// columns are stored at once through the data module.
class TResultsModel final : public PagedQueryModel {
    Q_OBJECT
public:
    // The list's column name of a title (header data).
    static constexpr int FieldNameRole = Qt::UserRole + 1;
    // The title image: 9 ascending, 10 descending, 0 none (header data).
    static constexpr int TitleImageRole = Qt::UserRole + 2;
    // The column's sort state: 0 never sorted, 1 ascending, 2 descending (header data).
    static constexpr int SortTagRole = Qt::UserRole + 3;
    // The stored value of a cell.
    static constexpr int RawValueRole = Qt::UserRole + 4;

    TResultsModel(
        TDataModule1& dataModule, ResultList list, QList<ResultColumnSpec> columns, QObject* parent = nullptr);
    ~TResultsModel() override;

    [[nodiscard]] ResultList list() const { return m_list; }
    [[nodiscard]] const QList<ResultColumnSpec>& columns() const { return m_columns; }
    [[nodiscard]] QString fieldName(int column) const;
    // The first column showing `field` (exact name); -1 when none.
    [[nodiscard]] int columnOfField(const QString& field) const;
    [[nodiscard]] QVariant rawValue(int row, const QString& field) const;
    // Whether the column shows a date and time of day.
    [[nodiscard]] bool showsDateTime(int column) const;

    // Title state, changed by the title click.
    [[nodiscard]] int sortTag(int column) const { return m_tags.value(column); }
    void setSortTag(int column, int tag);
    [[nodiscard]] int titleImage(int column) const { return m_images.value(column); }
    // Every title bold without an image; `italicColumn` (when >= 0) bold and italic.
    void resetTitles(int italicColumn);
    void setTitleImage(int column, int image);
    [[nodiscard]] bool titleItalic(int column) const { return column == m_italicColumn; }

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    [[nodiscard]] SharedQuery& query() const;
    [[nodiscard]] QString displayText(int row, int column) const;
    [[nodiscard]] int rowSetColumn(int column) const;

    TDataModule1& m_dataModule;
    ResultList m_list;
    QList<ResultColumnSpec> m_columns;
    QList<int> m_tags;
    QList<int> m_images;
    int m_italicColumn = -1;
};

} // namespace quorvel::ui
