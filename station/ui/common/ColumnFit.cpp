#include "ui/common/ColumnFit.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <algorithm>

namespace quorvel::ui {

namespace {

int headingWidth(const QTableView& grid, int column)
{
    const QHeaderView* header = grid.horizontalHeader();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text = grid.model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    const QVariant given = grid.model()->headerData(column, Qt::Horizontal, Qt::FontRole);
    QFont font = given.canConvert<QFont>() ? given.value<QFont>() : header->font();
    font.setBold(true);
    font.setItalic(true);
    option.fontMetrics = QFontMetrics(font);
    // Room for the sort arrow, which any column may get.
    const int arrow = header->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, header);
    QPixmap room(arrow, arrow);
    room.fill(Qt::transparent);
    option.icon = QIcon(room);
    return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
}

int cellWidth(const QTableView& grid, const QString& text)
{
    QStyleOptionViewItem option;
    option.initFrom(grid.viewport());
    option.font = grid.font();
    option.fontMetrics = QFontMetrics(grid.font());
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const int gridLine = grid.showGrid() ? 1 : 0;
    return grid.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &grid).width() + gridLine;
}

} // namespace

void FitColumn(QTableView& grid, int column, int designWidth, const QStringList& texts)
{
    int width = std::max(designWidth, headingWidth(grid, column));
    for (const QString& text : texts)
        width = std::max(width, cellWidth(grid, text));
    grid.setColumnWidth(column, width);
}

QStringList SampleDateTexts(const std::function<QString(const QDateTime&)>& format)
{
    QStringList texts;
    for (int month = 1; month <= 12; ++month)
        texts << format(QDateTime(QDate(2028, month, 28), QTime(23, 58, 58)));
    return texts;
}

} // namespace quorvel::ui
