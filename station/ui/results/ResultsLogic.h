#pragma once

#include "data/lists/ResultQueries.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <optional>

// What the two result pages decide without widgets: their columns, the filter conditions
// built from the filter controls, the sort lists, the banner, the cell colours and the
// title hints. The pages and their item models are thin layers over these rules.
namespace quorvel::ui {

// ---- grid columns ------------------------------------------------------------------------
struct ResultColumnSpec {
    QString field; // the list's column name
    QString heading; // empty for a hidden column
    int width = 0;
    bool centred = false;
    bool hidden = false;
    bool editable = false;
    // Items offered by the cell's editor; empty: a plain edit.
    QStringList pickList;
};

// The columns of the biological-indicator and the protein-test results grids, in their
// field order.
[[nodiscard]] QList<ResultColumnSpec> ResultsGridColumns();
[[nodiscard]] QList<ResultColumnSpec> ProResultsGridColumns();

inline constexpr int kResultsRowHeight = 27;
inline const QColor kAlternateRowColor { 239, 239, 239 };

// ---- filters -------------------------------------------------------------------------------
// The filter controls of a page as they stand; an unchecked date or result box is nothing.
struct ResultsFilterInput {
    std::optional<QDate> from;
    std::optional<QDate> until;
    QString op;
    QString brand;
    std::optional<int> resultIndex; // the item index of the result list while its box is checked
    QString book;
    QString sheet;
    QString cycle;
    QString program;
    // Results page.
    QString sterilizer;
    QString sterilSerial;
    QString load;
    // Protein-test results page.
    QString washer;
    QString washerSerial;
    QString group;
    QString observations;
};

// The conditions of the results page, in their order; a non-empty `restrictTo` (the user
// of a level other than 0) adds Operator = that user.
[[nodiscard]] QList<Condition> ResultsFilterConditions(
    const ResultsFilterInput& input, const std::optional<QString>& restrictTo);
// The same for the protein-test results page; writes its trace lines to the log.
[[nodiscard]] QList<Condition> ProResultsFilterConditions(
    const ResultsFilterInput& input, const std::optional<QString>& restrictTo);
// The filter a page falls back to when the operator removes his: Operator = user for a
// level other than 0, nothing for the administrator.
[[nodiscard]] QList<Condition> ClearedFilter(const std::optional<QString>& restrictTo);
// The user the lists are restricted to: the signed-in user unless he is the administrator.
[[nodiscard]] std::optional<QString> OperatorRestriction();

// Julian days of the first and last second of a day, as julianday() reads
// "yyyy-mm-dd 00:00:00" and "yyyy-mm-dd 23:59:59".
[[nodiscard]] double DayStartJulian(const QDate& day);
[[nodiscard]] double DayEndJulian(const QDate& day);

// ---- sort ------------------------------------------------------------------------------------
// The columns of the sort lists by item index.
[[nodiscard]] const QStringList& ResultsSortColumns();
[[nodiscard]] const QStringList& ProResultsSortColumns();

// A title click: tag 0 (never sorted) and 2 (descending) become 1 (ascending), 1 becomes 2.
[[nodiscard]] int NextSortTag(int tag);
inline constexpr int kTitleImageAscending = 9;
inline constexpr int kTitleImageDescending = 10;

// ---- cell colours ------------------------------------------------------------------------------
struct CellStyle {
    bool bold = false;
    std::optional<QColor> background;
    std::optional<QColor> text;
    friend bool operator==(const CellStyle&, const CellStyle&) = default;
};
// The colours of a cell by its column's field (compared exactly) and its value as an
// integer.
[[nodiscard]] CellStyle ResultCellStyle(QStringView field, const QVariant& value);

// ---- title hints ---------------------------------------------------------------------------------
// The hint of a title of the results grid by the field the column shows; empty for none.
[[nodiscard]] QString ResultsTitleHint(QStringView field);
// The pointer is over the title row while it is at most this far below the grid's top.
inline constexpr int kTitleHintBand = 26;

// ---- show more -----------------------------------------------------------------------------------
struct FilterLayout {
    int panelHeight;
    int bannerTop;
    int gridTop;
};
[[nodiscard]] FilterLayout FilterLayoutFor(bool showMore);
// The grid's height on a page of `pageHeight` with a filter panel of `panelHeight`.
[[nodiscard]] inline int GridHeightFor(int pageHeight, int panelHeight)
{
    return pageHeight - panelHeight - 48;
}

} // namespace quorvel::ui
