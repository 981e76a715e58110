#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QTableView;

namespace quorvel::ui {

// The grids' design widths are pixels of another platform at another font. A column gets
// its design width, or more where its heading (bold, italic and with its sort arrow once
// it is sorted) or one of `texts` needs more at the grid's own font.
void FitColumn(QTableView& grid, int column, int designWidth, const QStringList& texts = {});

// What a column of dates has to fit: `format` of a moment late in a day of each month,
// whose names differ in length.
[[nodiscard]] QStringList SampleDateTexts(const std::function<QString(const QDateTime&)>& format);

} // namespace quorvel::ui
