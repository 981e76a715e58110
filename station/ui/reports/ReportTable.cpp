#include "ui/reports/ReportTable.h"

#include "ui/reports/ReportPage.h"

#include <QFontMetricsF>
#include <QTextLine>
#include <QTextOption>
#include <QtMath>

#include <algorithm>
#include <optional>

namespace quorvel::reports {

namespace {

// The rich-text engine's roundings of its lengths to whole units.
constexpr Fixed ceilOf(Fixed value)
{
    return (value + 63) & ~Fixed(63);
}
constexpr Fixed roundOf(Fixed value)
{
    return (value + 32) & ~Fixed(63);
}

// A CSS pixel in layout units.
constexpr qreal kPixel = qreal(kLayoutDpi) / 96;
constexpr Fixed kUnknown = -1;
// What a cell is laid out in to find its widths: no line is ever cut.
constexpr qreal kUnlimited = 1e7;
// Caches are emptied when they grow past this: they serve the values a range repeats.
constexpr qsizetype kCachedCells = 8192;

QString keyOf(const TableCell& cell, Fixed width)
{
    return QString::number(cell.style) + QLatin1Char('|') + QString::number(width) + QLatin1Char('|') + cell.text;
}

} // namespace

TableLayout::TableLayout(TableFormat format, std::vector<CellStyle> styles, QTextOption::WrapMode wrap)
    : m_format(format)
    , m_styles(std::move(styles))
    , m_wrap(wrap)
    , m_border(roundOf(fixedOf(format.border * kPixel)))
    , m_spacing(roundOf(fixedOf(format.cellSpacing * kPixel)))
    , m_padding(fixedOf(format.cellPadding * kPixel))
{
    const auto columns = static_cast<std::size_t>(std::max(format.columns, 1));
    m_format.columns = static_cast<int>(columns);
    m_minWidths.assign(columns, fixedOf(1));
    m_maxWidths.assign(columns, kUnknown);
    m_ownMin.assign(columns, 0);
    m_ownMax.assign(columns, kUnknown);
}

TableLayout::~TableLayout() = default;

TableLayout::Measure TableLayout::measureCell(const TableCell& cell)
{
    const bool cached = cell.formats.isEmpty();
    QString key;
    if (cached) {
        key = keyOf(cell, -1);
        const auto it = m_measured.constFind(key);
        if (it != m_measured.constEnd())
            return it.value();
    }
    QTextLayout layout(cell.text, m_styles.at(static_cast<std::size_t>(cell.style)).font, &layoutDevice());
    (void)lay(layout, cell, fixedOf(kUnlimited));
    Measure m;
    m.min = fixedOf(layout.minimumWidth()) + 2 * m_padding;
    const Fixed max = fixedOf(layout.maximumWidth());
    m.max = max > 0 ? max + 2 * m_padding : kUnknown;
    if (cached) {
        if (m_measured.size() > kCachedCells)
            m_measured.clear();
        m_measured.insert(key, m);
    }
    return m;
}

Fixed TableLayout::widthAbove(const TableCell& cell)
{
    if (m_advances.size() < m_styles.size())
        m_advances.resize(m_styles.size());
    QHash<char16_t, qreal>& advances = m_advances[static_cast<std::size_t>(cell.style)];
    std::optional<QFontMetricsF> metrics;
    qreal width = 0;
    for (const QChar c : cell.text) {
        auto it = advances.constFind(c.unicode());
        if (it == advances.constEnd()) {
            if (!metrics)
                metrics.emplace(m_styles[static_cast<std::size_t>(cell.style)].font, &layoutDevice());
            it = advances.insert(c.unicode(), metrics->horizontalAdvance(c));
        }
        width += it.value();
    }
    // Kerning may bring two letters a little further apart than their own widths.
    return fixedOf(width * 1.05 + 4) + 2 * m_padding;
}

void TableLayout::measure(const TableRow& row)
{
    const int columns = m_format.columns;
    // The rich-text engine goes through a column's cells from the first row to the last, the
    // first column first. A cell that spans columns gives each its share of its widths, as
    // they stand when the cell comes: those start in the first column here, and are taken in
    // their rows' order. The cells of the other columns only raise their own column.
    const auto spread = [&](int first, int span, const Measure& m) {
        Fixed toSpread = m.min;
        for (int n = 0; n < span && first + n < columns; ++n) {
            const auto col = static_cast<std::size_t>(first + n);
            // Whole units, so that rounding the columns later never takes them below.
            m_minWidths[col] = ceilOf(std::max(m_minWidths[col], toSpread / (span - n)));
            toSpread -= m_minWidths[col];
            if (toSpread <= 0)
                break;
        }
        Fixed max = m_maxWidths[static_cast<std::size_t>(first)];
        if (m.max != kUnknown)
            max = max == kUnknown ? m.max : std::max(max, m.max);
        if (max == kUnknown)
            return;
        // Whole units too: a column as wide as its text must not wrap it once rounded.
        toSpread = ceilOf(max);
        for (int n = 0; n < span && first + n < columns; ++n) {
            const auto col = static_cast<std::size_t>(first + n);
            Fixed share = toSpread / (span - n);
            if (m_maxWidths[col] != kUnknown)
                share = std::max(m_maxWidths[col], share);
            m_maxWidths[col] = std::max(m_minWidths[col], share);
            toSpread -= m_maxWidths[col];
            if (toSpread <= 0)
                break;
        }
    };
    const auto own = [&](int column, const Measure& m) {
        const auto col = static_cast<std::size_t>(column);
        m_ownMin[col] = std::max(m_ownMin[col], ceilOf(m.min));
        if (m.max != kUnknown)
            m_ownMax[col] = std::max(m_ownMax[col], ceilOf(m.max));
    };
    int next = 0;
    const Measure empty { 2 * m_padding, kUnknown };
    for (const TableCell& cell : row) {
        if (cell.column >= columns)
            break;
        // Columns the row leaves out are empty cells of the table.
        for (; next < cell.column; ++next)
            next == 0 ? spread(0, 1, empty) : own(next, empty);
        // A cell of one column whose text is narrower than the column already is changes
        // nothing: most of a long range.
        const auto col = static_cast<std::size_t>(cell.column);
        const Fixed known
            = cell.column == 0 ? std::min(m_minWidths[0], m_maxWidths[0]) : std::min(m_ownMin[col], m_ownMax[col]);
        const bool narrower = cell.span == 1 && cell.formats.isEmpty() && known > 0 && widthAbove(cell) <= known;
        if (!narrower) {
            const Measure m = measureCell(cell);
            if (cell.column == 0 || cell.span > 1)
                spread(cell.column, cell.span, m);
            else
                own(cell.column, m);
        }
        next = cell.column + cell.span;
    }
    for (; next < columns; ++next)
        next == 0 ? spread(0, 1, empty) : own(next, empty);
    m_widthsDone = false;
}

qreal TableLayout::minimumFrameWidth() const
{
    Fixed sum = 0;
    for (std::size_t c = 0; c < m_minWidths.size(); ++c)
        sum += c == 0 ? m_minWidths[c] : std::max(m_minWidths[c], m_ownMin[c]);
    const Fixed columns = m_format.columns;
    return realOf(sum + columns * 2 * m_border + (columns + 1) * m_spacing + 2 * m_border);
}

void TableLayout::setAvailableWidth(qreal available)
{
    const int columns = m_format.columns;
    if (!m_widthsDone) {
        for (std::size_t c = 1; c < m_minWidths.size(); ++c) {
            m_minWidths[c] = std::max(m_minWidths[c], m_ownMin[c]);
            if (m_maxWidths[c] != kUnknown || m_ownMax[c] != kUnknown)
                m_maxWidths[c] = std::max({ m_minWidths[c], m_maxWidths[c], m_ownMax[c] });
            m_ownMin[c] = 0;
            m_ownMax[c] = kUnknown;
        }
        m_widthsDone = true;
    }
    Fixed frame = 0;
    switch (m_format.widthType) {
    case TableFormat::Width::Percentage:
        frame = fixedOf(m_format.width * available / 100);
        break;
    case TableFormat::Width::Fixed:
        frame = fixedOf(m_format.width * kPixel);
        break;
    case TableFormat::Width::Variable:
        frame = fixedOf(available);
        break;
    }
    const Fixed contents = frame - 2 * m_border;
    Fixed remaining = contents - columns * 2 * m_border - (columns - 1) * m_spacing - 2 * m_spacing;
    m_widths = m_minWidths;
    for (const Fixed w : m_widths)
        remaining -= w;
    if (remaining > 0) {
        std::vector<std::size_t> bounded;
        for (std::size_t c = 0; c < m_maxWidths.size(); ++c)
            if (m_maxWidths[c] != kUnknown)
                bounded.push_back(c);
        Fixed before = remaining;
        while (remaining > 0) {
            for (std::size_t k = 0; k < bounded.size(); ++k) {
                const std::size_t col = bounded[k];
                const auto left = static_cast<Fixed>(bounded.size() - k);
                const Fixed w = std::min(m_maxWidths[col] - m_widths[col], remaining / left);
                m_widths[col] += w;
                remaining -= w;
            }
            if (remaining == before)
                break;
            before = remaining;
        }
        if (remaining > 0 && m_format.widthType != TableFormat::Width::Variable) {
            const Fixed each = remaining / columns;
            for (Fixed& w : m_widths)
                w += each;
        }
    }
    // Whole units between two cells: the rounding of each column passed on to the next.
    Fixed error = 0;
    for (Fixed& w : m_widths) {
        const Fixed original = w;
        w = roundOf(w - error);
        error = w - original;
    }
    m_columnPositions.assign(m_widths.size(), 0);
    m_columnPositions[0] = m_border + m_spacing + m_border;
    for (std::size_t c = 1; c < m_widths.size(); ++c)
        m_columnPositions[c] = m_columnPositions[c - 1] + m_widths[c - 1] + 2 * m_border + m_spacing;
    const Fixed actual = m_columnPositions.back() + m_widths.back() + m_border + m_spacing - m_border;
    m_frameWidth = actual + 2 * m_border;
}

std::vector<LaidRow::Line> TableLayout::lay(QTextLayout& layout, const TableCell& cell, Fixed width) const
{
    QTextOption option(m_styles.at(static_cast<std::size_t>(cell.style)).alignment);
    option.setWrapMode(m_wrap);
    layout.setTextOption(option);
    layout.setFormats(cell.formats);
    std::vector<LaidRow::Line> lines;
    Fixed y = 0;
    Fixed bottom = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(realOf(width));
        // A word wider than the cell widens its line, as the rich-text engine does.
        if (fixedOf(line.naturalTextWidth()) > width)
            line.setLineWidth(std::max(line.naturalTextWidth(), realOf(width)));
        const Fixed height = fixedOf(qCeil(line.ascent() + line.descent() + line.leading()));
        const Fixed lineBottom = fixedOf(line.height());
        line.setPosition(QPointF(0, realOf(y)));
        lines.push_back({ y, y + std::max(height, lineBottom), {} });
        bottom = y + lineBottom;
        y += height;
    }
    layout.endLayout();
    // The content's height: where the next line would start, or the last line's foot.
    if (!lines.empty())
        lines.back().bottom = std::max(y, bottom);
    return lines;
}

std::shared_ptr<const std::vector<LaidRow::Line>> TableLayout::linesOf(const TableCell& cell, Fixed width)
{
    const bool cached = cell.formats.isEmpty();
    QString key;
    if (cached) {
        key = keyOf(cell, width);
        const auto it = m_laidOut.constFind(key);
        if (it != m_laidOut.constEnd())
            return it.value();
    }
    QTextLayout layout(cell.text, m_styles.at(static_cast<std::size_t>(cell.style)).font, &layoutDevice());
    auto lines = std::make_shared<std::vector<LaidRow::Line>>(lay(layout, cell, width));
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QList<QGlyphRun> runs = layout.lineAt(i).glyphRuns();
        (*lines)[static_cast<std::size_t>(i)].runs.assign(runs.begin(), runs.end());
    }
    if (cached) {
        if (m_laidOut.size() > kCachedCells)
            m_laidOut.clear();
        m_laidOut.insert(key, lines);
    }
    return lines;
}

LaidRow TableLayout::layOut(const TableRow& row)
{
    LaidRow laid;
    const int columns = m_format.columns;
    struct Pending {
        Fixed height;
        Qt::Alignment alignment;
    };
    std::vector<Pending> pending;
    const auto addCell = [&](int column, int span, const TableCell* cell) {
        span = std::min(span, columns - column);
        const auto first = static_cast<std::size_t>(column);
        const auto last = static_cast<std::size_t>(column + span - 1);
        const Fixed width = m_columnPositions[last] + m_widths[last] - m_columnPositions[first];
        LaidRow::Cell out;
        out.boxLeft = m_columnPositions[first];
        out.boxRight = out.boxLeft + width;
        out.left = out.boxLeft + m_padding;
        Fixed content = 0;
        Qt::Alignment alignment = Qt::AlignTop;
        if (cell) {
            out.lines = linesOf(*cell, width - 2 * m_padding);
            if (!out.lines->empty())
                content = out.lines->back().bottom;
            alignment = m_styles.at(static_cast<std::size_t>(cell->style)).verticalAlignment;
        } else {
            static const auto none = std::make_shared<const std::vector<LaidRow::Line>>();
            out.lines = none;
        }
        const Fixed height = content + 2 * m_padding;
        laid.height = std::max(laid.height, roundOf(height));
        laid.cells.push_back(std::move(out));
        pending.push_back({ height, alignment });
    };
    int next = 0;
    for (const TableCell& cell : row) {
        if (cell.column >= columns)
            break;
        for (; next < cell.column; ++next)
            addCell(next, 1, nullptr);
        addCell(cell.column, cell.span, &cell);
        next = cell.column + cell.span;
    }
    for (; next < columns; ++next)
        addCell(next, 1, nullptr);
    for (std::size_t i = 0; i < laid.cells.size(); ++i) {
        Fixed offset = m_padding;
        if (pending[i].alignment & Qt::AlignVCenter)
            offset += (laid.height - pending[i].height) / 2;
        else if (pending[i].alignment & Qt::AlignBottom)
            offset += laid.height - pending[i].height;
        laid.cells[i].offset = offset;
    }
    return laid;
}

qreal TableLayout::topEdge() const
{
    return realOf(m_border + m_spacing + m_border);
}

qreal TableLayout::rowGap() const
{
    return realOf(m_border + m_spacing + m_border);
}

qreal TableLayout::bottomEdge() const
{
    return realOf(m_border + m_spacing + m_border);
}

qreal TableLayout::cutBefore(const LaidRow& row, qreal from, qreal limit) const
{
    LineSpans lines;
    for (const LaidRow::Cell& cell : row.cells)
        for (const LaidRow::Line& line : *cell.lines)
            lines.emplace_back(realOf(cell.offset + line.top), realOf(cell.offset + line.bottom));
    return CutBetweenLines(lines, from, limit, limit);
}

void TableLayout::paint(const LaidRow& row, qreal left, qreal top, qreal from, qreal to, PageDrawing& page) const
{
    const bool first = from <= 0;
    const bool last = to >= realOf(row.height);
    const qreal border = realOf(m_border);
    const qreal height = to - from;
    for (const LaidRow::Cell& cell : row.cells) {
        const QPointF origin(left + realOf(cell.left), top + realOf(cell.offset) - from);
        for (const LaidRow::Line& line : *cell.lines) {
            const qreal y = realOf(cell.offset + line.top);
            if (y < from || y >= to)
                continue;
            for (const QGlyphRun& run : line.runs)
                page.addGlyphs(run, origin);
        }
    }
    // The cells' borders: the tops (on the row's first part) and bottoms (on its last) side
    // by side, then each cell's sides, so that touching rules join.
    if (border > 0) {
        if (first)
            for (const LaidRow::Cell& cell : row.cells)
                page.addRule(QRectF(QPointF(left + realOf(cell.boxLeft) - border, top - border),
                    QPointF(left + realOf(cell.boxRight) + border, top)));
        if (last)
            for (const LaidRow::Cell& cell : row.cells)
                page.addRule(QRectF(QPointF(left + realOf(cell.boxLeft) - border, top + height),
                    QPointF(left + realOf(cell.boxRight) + border, top + height + border)));
        const qreal above = first ? border : 0;
        const qreal below = last ? border : 0;
        for (const LaidRow::Cell& cell : row.cells) {
            page.addRule(QRectF(QPointF(left + realOf(cell.boxLeft) - border, top - above),
                QPointF(left + realOf(cell.boxLeft), top + height + below)));
            page.addRule(QRectF(QPointF(left + realOf(cell.boxRight), top - above),
                QPointF(left + realOf(cell.boxRight) + border, top + height + below)));
        }
        // The frame's sides, down to the next row.
        const qreal spacing = realOf(m_spacing);
        const qreal frameRight = left + realOf(m_frameWidth);
        const qreal sideTop = top - above - (first ? spacing : 0);
        const qreal sideBottom = top + height + below + (last ? spacing : 0);
        page.addRule(QRectF(QPointF(left, sideTop), QPointF(left + border, sideBottom)));
        page.addRule(QRectF(QPointF(frameRight - border, sideTop), QPointF(frameRight, sideBottom)));
    }
}

void TableLayout::paintFrameTop(qreal left, qreal top, PageDrawing& page) const
{
    const qreal border = realOf(m_border);
    if (border > 0)
        page.addRule(QRectF(left, top, realOf(m_frameWidth), border));
}

void TableLayout::paintFrameBottom(qreal left, qreal top, PageDrawing& page) const
{
    const qreal border = realOf(m_border);
    if (border > 0)
        page.addRule(QRectF(left, top - border, realOf(m_frameWidth), border));
}

} // namespace quorvel::reports
