#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTextLayout>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorvel::reports {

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
    bool note = false; // free text whatever its length (ReportData::isNote)
};
using TableRow = std::vector<TableCell>;

// A table's frame as its template sets it (lengths in CSS pixels).
struct TableFormat {
    int columns = 0;
    qreal border = 0;
    qreal cellSpacing = 2;
    // Inside each cell, above and below its text, and left and right of it.
    qreal paddingV = 0;
    qreal paddingH = 0;
    enum class Width { Variable, Percentage, Fixed };
    Width widthType = Width::Variable;
    qreal width = 0;
};

// One row laid out at the table's column widths, in layout units.
struct LaidRow {
    struct Line {
        qreal top = 0; // from the cell's content top
        qreal bottom = 0;
        qreal width = 0; // its text's
        std::vector<QGlyphRun> runs; // positions from the cell's content origin
    };
    struct Cell {
        qreal left = 0; // the content's left edge (after the padding), from the frame's left
        qreal boxLeft = 0; // the cell's box, without its border
        qreal boxRight = 0;
        qreal offset = 0; // down from the row's top to the content: padding and alignment
        // A caption set from the bottom up: its lines run upwards from `offset` + `length`,
        // the first one leftmost.
        bool turned = false;
        qreal length = 0;
        std::shared_ptr<const std::vector<Line>> lines;
    };
    qreal height = 0; // the row's box, without its borders
    std::vector<Cell> cells;
};

// Where a page's glyphs and rules gather until the page is handed on.
class PageDrawing;

// The lowest place in (from, limit] that cuts through none of the lines (each its top and
// bottom): a page break that leaves every line whole on one side; `none` where every place
// there cuts one. In time of the lines' count and its logarithm, however many there are.
[[nodiscard]] qreal LowestCut(std::vector<std::pair<qreal, qreal>> lines, qreal from, qreal limit, qreal none);

// Where a short text may break: between its phrases, each a word with what belongs to it. A
// number keeps the word or unit after it ("4 min", "10 Jun"), a word the number or code
// after it ("STEAM (121)", "tray 4"), and a sign standing alone the word before it ("134 C
// /"): the text breaks at a blank only between two words of letters ("Jean-Pierre O'Brien")
// or after such a sign ("134 C / 4 min" as "134 C /" and "4 min"). A date and time, a number
// or a code is one phrase. The places are those of the first character of each phrase but
// the first.
[[nodiscard]] std::vector<qsizetype> ShortTextBreaks(QStringView text);

// The rows of a table that a report's detail repeats, laid out a row at a time. The columns
// come from every cell of the range (a first pass measures them all): a short text (a date,
// a time, a number, a code, a name, a setting) does not wrap, and its column is at least as
// wide as its widest one; a column of free text (anything long, and a note however short)
// takes what is left and wraps within it, a word wider than its column breaking inside it,
// its rows' heights known from the first pass all the same. Only a parent too narrow for
// the short texts (a report printed as small as it may be) wraps them, and only between
// their phrases (ShortTextBreaks), and the width is shared so that the fewest rows wrap
// (a row wraps where any of its cells does): free text may then take the width its common
// texts need, where the short texts give it up at the cost of fewer rows. Never is a column
// narrower than its widest phrase; dates, numbers and codes, one phrase each, stay whole. Narrower than their phrases,
// names break between their words, and narrower still every short text. The head's captions wrap between their words;
// where their words do not fit above the columns the values need, they are set upright (read
// from the bottom up) instead, on lines as long as the table needs to stand at the least
// size. At the least size, the cells' padding left and right gives up what its rows lack to
// take one line each, down to half of it; where that is not enough, it stays whole.
class TableLayout {
public:
    TableLayout(TableFormat format, std::vector<CellStyle> styles);
    ~TableLayout();
    TableLayout(const TableLayout&) = delete;
    TableLayout& operator=(const TableLayout&) = delete;

    [[nodiscard]] const TableFormat& format() const { return m_format; }

    // First pass: a row of the table's head (its captions).
    void measureHead(const TableRow& row);
    // First pass: a row of the range or of the table's foot, in the order it prints; its
    // number among them, by which its height is known later without its text.
    int measure(const TableRow& row);

    // The width of the parent (in layout units) that the table needs for its short texts
    // to stand whole, at the least; `available` is the page's, `least` the smallest share of
    // its size the report may be printed at (the parent is then available / least wide).
    // Decides whether the captions are set upright, and their lines. Wider than the page,
    // the report is printed smaller.
    [[nodiscard]] qreal requiredWidth(qreal available, qreal least = 1);
    // The smallest text of the table, in points.
    [[nodiscard]] qreal smallestPointSize() const;
    // Decides the column widths for a parent `available` layout units wide.
    void setAvailableWidth(qreal available);
    [[nodiscard]] qreal frameWidth() const { return m_frameWidth; }
    [[nodiscard]] bool captionsTurned() const { return m_turned; }

    // The height of measured row `index` at the decided widths, its texts that wrap laid out
    // as they were measured; nothing when its text has to be laid out again to know it (a
    // text not kept, past what the layout keeps of them).
    [[nodiscard]] std::optional<qreal> heightOf(int index);

    // Second pass: a row at the decided widths; `head`: one of the head's rows.
    [[nodiscard]] LaidRow layOut(const TableRow& row, bool head = false);

    // The frame's top edge down to the first row's box, the gap between two rows and the
    // last row's box down to the frame's bottom edge.
    [[nodiscard]] qreal topEdge() const { return m_gap; }
    [[nodiscard]] qreal rowGap() const { return m_gap; }
    [[nodiscard]] qreal bottomEdge() const { return m_gap; }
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

    class Fonts;

private:
    struct Column {
        qreal shortWidth = 0; // the widest short text, padding included
        qreal wholeWidth = 0; // the widest short text of one phrase
        qreal phraseWidth = 0; // the widest phrase of its short texts of several
        qreal plainPhrase = 0; // the widest phrase of its short texts that are no name
        qreal nameWord = 0; // the widest word of its short names
        qreal freeWidth = 0; // the widest longer text (0: none)
        qreal freeMinimum = 0; // what a column of free text keeps at the least
        qreal wordWidth = 0; // the widest word of its texts
        qreal captionWord = 0; // the widest word of its caption
        qreal captionWidth = 0; // its caption on one line
        qreal turnedWidth = 0; // its caption set upright
    };
    // A measured row: its height where no text of it wraps, and the texts that might.
    struct Planned {
        double height = 0;
        std::uint32_t firstWrap = 0;
        std::uint16_t wraps = 0;
        bool exact = true; // false: its text must be laid out to know its height
    };
    struct Wrap {
        std::uint16_t column = 0;
        std::uint16_t span = 1;
        float width = 0; // the text on one line, padding included
        std::uint32_t text = kNoText; // in m_texts, where kept
        std::uint16_t style = 0;
        bool note = false;
    };
    static constexpr std::uint32_t kNoText = 0xffffffff;

    // How the columns hold the short texts at the decided widths: whole; broken between
    // their phrases; names broken between their words, the others between their phrases;
    // every text between its words; anywhere (a parent narrower than their words).
    enum class Fit { Whole, Phrases, Names, Words, Anywhere };
    // Where a short text may break.
    enum class Breaks { Phrases, NamesAtWords, Words };
    static Breaks breaksOf(Fit fit)
    {
        return fit == Fit::Whole || fit == Fit::Phrases ? Breaks::Phrases
            : fit == Fit::Names                         ? Breaks::NamesAtWords
                                                        : Breaks::Words;
    }

    [[nodiscard]] qreal contentWidth(int first, int span) const;
    [[nodiscard]] std::shared_ptr<const std::vector<LaidRow::Line>> linesOf(
        const TableCell& cell, qreal width, bool turned, Breaks breaks);
    // Upright captions broken between their words on lines `line` long.
    void turnCaptions(qreal line);
    [[nodiscard]] qreal uprightWidth() const;
    // What a column needs for its short texts broken between their phrases.
    [[nodiscard]] qreal phraseWidthOf(const Column& column) const;
    // The widths of a parent too narrow for the short texts whole, from the widths that
    // hold every text whole `whole` down to their least `least`, narrowed where the fewest
    // rows then wrap; nothing where the least do not fit either.
    [[nodiscard]] std::optional<std::vector<qreal>> narrowed(
        const std::vector<qreal>& whole, const std::vector<qreal>& least, qreal content) const;

    TableFormat m_format;
    std::vector<CellStyle> m_styles;
    std::unique_ptr<Fonts> m_fonts;
    qreal m_border = 0;
    qreal m_spacing = 0;
    qreal m_padV = 0;
    qreal m_padH = 0;
    qreal m_give = 0; // of m_padH each side, at the least size (requiredWidth)
    qreal m_gap = 0; // between two cells' boxes, and from the frame's edge to the first
    bool m_collapsed = false; // the cells share their borders
    std::vector<Column> m_columns;
    std::vector<TableCell> m_captions; // the head's cells of one column
    bool m_turned = false;
    qreal m_turnedLine = 0; // the line width of an upright caption
    Fit m_fit = Fit::Whole;
    std::vector<Planned> m_planned;
    std::vector<Wrap> m_wraps;
    // The texts that may wrap, each once, while they are not too many.
    std::vector<QString> m_texts;
    QHash<QString, std::uint32_t> m_textIds;
    qsizetype m_textChars = 0;
    std::vector<std::uint32_t> m_lastTexts; // the text kept last of each column
    // The text's place in m_texts, kept there if it is not; kNoText past what is kept.
    [[nodiscard]] std::uint32_t keptText(const TableCell& cell);
    std::vector<qreal> m_widths;
    std::vector<qreal> m_columnPositions;
    qreal m_frameWidth = 0;
    // Cells laid out, by style, width and text: a range repeats most of its values.
    struct CellKey {
        QString text;
        qint64 width = 0; // in 1/64 of a layout unit
        int style = 0;
        bool turned = false;
        Breaks breaks = Breaks::Phrases;
        bool note = false;
        bool operator==(const CellKey&) const = default;
    };
    struct CellKeyHash {
        std::size_t operator()(const CellKey& key) const noexcept
        {
            return qHashMulti(0, key.text, key.width, key.style, key.turned, static_cast<int>(key.breaks), key.note);
        }
    };
    std::unordered_map<CellKey, std::shared_ptr<const std::vector<LaidRow::Line>>, CellKeyHash> m_laidOut;
};

} // namespace quorvel::reports
