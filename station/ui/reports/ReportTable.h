#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTextLayout>
#include <QVector>

#include <memory>
#include <vector>

namespace quorvel::reports {

// Lengths as the rich-text engine keeps them: 1/64 of a layout unit, cut as it cuts them.
// The table below decides its columns with the same sums, so that a report's columns and
// line breaks stay what they were when it printed through one rich-text document.
using Fixed = qint64;
[[nodiscard]] constexpr Fixed fixedOf(qreal value)
{
    return static_cast<Fixed>(value * 64);
}
[[nodiscard]] constexpr qreal realOf(Fixed value)
{
    return static_cast<qreal>(value) / 64;
}

// What a template's cell gives its text.
struct CellStyle {
    QFont font; // resolved for the layout device
    Qt::Alignment alignment = Qt::AlignLeft;
    Qt::Alignment verticalAlignment = Qt::AlignTop;
};

struct TableCell {
    int column = 0;
    int span = 1;
    int style = 0;
    QString text;
    QList<QTextLayout::FormatRange> formats;
};
using TableRow = std::vector<TableCell>;

// A table's frame as its template sets it (lengths in CSS pixels).
struct TableFormat {
    int columns = 0;
    qreal border = 0;
    qreal cellSpacing = 2;
    qreal cellPadding = 0;
    enum class Width { Variable, Percentage, Fixed };
    Width widthType = Width::Variable;
    qreal width = 0;
};

// One row laid out at the table's column widths.
struct LaidRow {
    struct Line {
        Fixed top = 0; // from the cell's content top
        Fixed bottom = 0;
        std::vector<QGlyphRun> runs; // positions from the cell's content origin
    };
    struct Cell {
        Fixed left = 0; // the content's left edge (after the padding), from the frame's left
        Fixed boxLeft = 0; // the cell's box, without its border
        Fixed boxRight = 0;
        Fixed offset = 0; // down from the row's top to the content: padding and alignment
        std::shared_ptr<const std::vector<Line>> lines;
    };
    Fixed height = 0; // the row's box, without its borders
    std::vector<Cell> cells;
};

// Where a page's glyphs and rules gather until the page is handed on.
class PageDrawing;

// The rows of a table that a report's detail repeats, laid out one at a time as the
// rich-text engine lays out a table: the column widths come from the smallest and largest
// width of every cell of the whole range (measure, then setAvailableWidth), the rows from
// their cells' lines; a page paints the rows that fit.
class TableLayout {
public:
    TableLayout(TableFormat format, std::vector<CellStyle> styles, QTextOption::WrapMode wrap);
    ~TableLayout();

    [[nodiscard]] const TableFormat& format() const { return m_format; }

    // First pass: a row of the range, in the order it prints.
    void measure(const TableRow& row);
    // The frame's width at the least, in layout units: wider than the page, the report is
    // printed smaller.
    [[nodiscard]] qreal minimumFrameWidth() const;
    // Decides the column widths for a parent `available` layout units wide.
    void setAvailableWidth(qreal available);
    [[nodiscard]] qreal frameWidth() const { return realOf(m_frameWidth); }

    // Second pass: a row at the decided widths.
    [[nodiscard]] LaidRow layOut(const TableRow& row);

    // The frame's top edge down to the first row's box, the gap between two rows and the
    // last row's box down to the frame's bottom edge.
    [[nodiscard]] qreal topEdge() const;
    [[nodiscard]] qreal rowGap() const;
    [[nodiscard]] qreal bottomEdge() const;
    // Where a row may be cut (from its top) at `limit` at the latest: between two lines of
    // every cell; `limit` itself when a line is taller.
    [[nodiscard]] qreal cutBefore(const LaidRow& row, qreal from, qreal limit) const;

    // Paints rows [from, to) of the row's box (from its top) with the box's top at `top`
    // and the frame's left edge at `left`: its text, its cells' borders, and the frame's
    // sides.
    void paint(const LaidRow& row, qreal left, qreal top, qreal from, qreal to, PageDrawing& page) const;
    // The frame's edge above the first row of a page and below its last.
    void paintFrameTop(qreal left, qreal top, PageDrawing& page) const;
    void paintFrameBottom(qreal left, qreal top, PageDrawing& page) const;

private:
    struct Measure {
        Fixed min = 0;
        Fixed max = 0; // -1: no text, no width of its own
    };
    [[nodiscard]] Measure measureCell(const TableCell& cell);
    // A width the cell's text does not reach, from its characters' own widths: a cell that
    // cannot widen its column is not laid out to be measured.
    [[nodiscard]] Fixed widthAbove(const TableCell& cell);
    [[nodiscard]] std::shared_ptr<const std::vector<LaidRow::Line>> linesOf(const TableCell& cell, Fixed width);
    // Lays the cell's text out in lines `width` wide, as a table cell's block is laid out.
    [[nodiscard]] std::vector<LaidRow::Line> lay(QTextLayout& layout, const TableCell& cell, Fixed width) const;
    [[nodiscard]] Fixed cellPadding() const { return m_padding; }

    TableFormat m_format;
    std::vector<CellStyle> m_styles;
    QTextOption::WrapMode m_wrap;
    Fixed m_border = 0;
    Fixed m_spacing = 0;
    Fixed m_padding = 0;
    // The rich-text engine's state while it runs through the cells: the smallest and largest
    // width of every column; the cells of later columns count once the first is done.
    std::vector<Fixed> m_minWidths;
    std::vector<Fixed> m_maxWidths; // -1: not known
    std::vector<Fixed> m_ownMin;
    std::vector<Fixed> m_ownMax; // -1: not known
    bool m_widthsDone = false;
    std::vector<Fixed> m_widths;
    std::vector<Fixed> m_columnPositions;
    Fixed m_frameWidth = 0;
    // Cells already measured or laid out, by their text: a range repeats most of its values.
    QHash<QString, Measure> m_measured;
    std::vector<QHash<char16_t, qreal>> m_advances; // by style
    QHash<QString, std::shared_ptr<const std::vector<LaidRow::Line>>> m_laidOut;
};

} // namespace quorvel::reports
