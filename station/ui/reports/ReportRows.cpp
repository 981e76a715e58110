/*
 * Compiles a table of a report template into flat lists of rows, cells and text pieces, then fills
 * them from the current record's values. Compiling walks the node tree once, gives every
 * placeholder name it meets a slot in the shared Placeholders, and sorts the rows into those
 * before, inside and after the detail. Markup it cannot represent makes the whole compile return
 * nothing. Placeholders::fill must run after compiling and before rows are asked for, since
 * filling reads only the stored values. Filling then tests the conditions, folds white space and
 * gives the cells their text, format ranges and columns.
 */
#include "ui/reports/ReportRows.h"

#include "ui/reports/ReportPage.h"

#include <QRegularExpression>

#include <map>

namespace quorvel::reports {

using Node = TReportTemplate::Node;

// ---- placeholders ------------------------------------------------------------------------------

int Placeholders::slotOf(const QString& name)
{
    // A linear search: the index found here is the slot, so names must never be reordered or
    // removed once a piece holds their slot.
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name)
            return static_cast<int>(i);
    // The three vectors grow together, so one slot indexes them all. The value stays empty until
    // the next fill().
    m_names.push_back(name);
    m_answers.push_back(BindPlaceholder(name, m_data));
    m_values.emplace_back();
    return static_cast<int>(m_names.size() - 1);
}

bool Placeholders::isNote(int slot) const
{
    // With no isNote set in the data, no slot counts as a note. at() throws on a slot that was
    // never given out.
    return m_data.isNote && m_data.isNote(m_names.at(static_cast<std::size_t>(slot)));
}

void Placeholders::fill()
{
    // Each distinct name is asked once here, however many cells and conditions use it, so they all
    // see the same answer for a record.
    for (std::size_t i = 0; i < m_answers.size(); ++i)
        m_values[i] = m_answers[i]();
}

// ---- compiling a table -----------------------------------------------------------------------

namespace {

// What an inline CSS style sets on text (font size, weight, style, family, decoration) and
// on the cell (alignment).
struct Style {
    QTextCharFormat format;
    std::optional<Qt::Alignment> alignment;
    std::optional<Qt::Alignment> verticalAlignment;
};

// Sets only the properties it knows and can read; others leave `style` untouched. When a property
// comes twice, the later declaration wins.
void applyStyle(const QString& css, Style& style)
{
    for (const QString& declaration : css.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString property = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed();
        const QString lower = value.toLower();
        if (property == u"font-size") {
            // Static, so the pattern is built once. It takes "10.5pt" or "12 px"; "1.2em" or a
            // bare "12" does not match and leaves the size unset.
            static const QRegularExpression length(QStringLiteral(R"(^(\d+(?:\.\d+)?)\s*(pt|px)$)"));
            const auto match = length.match(lower);
            if (match.hasMatch()) {
                // Points keep their fraction, pixels are rounded to a whole number: "10.5pt" sets
                // 10.5, "12.6px" sets 13.
                if (match.captured(2) == u"pt")
                    style.format.setFontPointSize(match.captured(1).toDouble());
                else
                    style.format.setProperty(QTextFormat::FontPixelSize, qRound(match.captured(1).toDouble()));
            }
        } else if (property == u"font-weight") {
            // A number such as "600" is passed on as the weight itself. Words other than the three
            // below leave the weight as it was.
            bool number = false;
            const int weight = lower.toInt(&number);
            if (number)
                style.format.setFontWeight(weight);
            else if (lower == u"bold" || lower == u"bolder")
                style.format.setFontWeight(QFont::Bold);
            else if (lower == u"normal")
                style.format.setFontWeight(QFont::Normal);
        } else if (property == u"font-style") {
            // Any other value sets italic to false rather than leaving it unset, so "normal" on a
            // cell can undo an italic it inherits.
            style.format.setFontItalic(lower == u"italic" || lower == u"oblique");
        } else if (property == u"font-family") {
            QStringList families;
            // Split from `value`, not `lower`, so family names keep their case: "'Open Sans',
            // Arial" gives Open Sans and Arial.
            for (QString family : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                family = family.trimmed();
                // The size check keeps a lone quote character from reaching mid() with a negative
                // length, which would mean the whole rest of the string.
                if (family.size() > 1 && (family.startsWith(u'"') || family.startsWith(u'\'')))
                    family = family.mid(1, family.size() - 2);
                families << family;
            }
            style.format.setFontFamilies(families);
        } else if (property == u"text-decoration") {
            // Both flags are set each time, so "none" clears the two of them and "underline
            // line-through" sets both.
            style.format.setFontUnderline(lower.contains(u"underline"));
            style.format.setFontStrikeOut(lower.contains(u"line-through"));
        } else if (property == u"text-align") {
            if (lower == u"center")
                style.alignment = Qt::AlignHCenter;
            else if (lower == u"right")
                style.alignment = Qt::AlignRight;
            else if (lower == u"justify")
                style.alignment = Qt::AlignJustify;
            else if (lower == u"left")
                style.alignment = Qt::AlignLeft;
        } else if (property == u"vertical-align") {
            if (lower == u"middle")
                style.verticalAlignment = Qt::AlignVCenter;
            else if (lower == u"bottom")
                style.verticalAlignment = Qt::AlignBottom;
            else if (lower == u"top")
                style.verticalAlignment = Qt::AlignTop;
        }
    }
}

// Nothing for an empty or unknown value, so the caller keeps the alignment it inherited instead of
// falling back to left.
std::optional<Qt::Alignment> alignmentOf(const QString& value)
{
    const QString v = value.toLower();
    if (v == u"center")
        return Qt::AlignHCenter;
    if (v == u"right")
        return Qt::AlignRight;
    if (v == u"justify")
        return Qt::AlignJustify;
    if (v == u"left")
        return Qt::AlignLeft;
    return std::nullopt;
}

// Takes "center" as well as "middle", unlike the CSS property in applyStyle, which knows only
// "middle".
std::optional<Qt::Alignment> verticalAlignmentOf(const QString& value)
{
    const QString v = value.toLower();
    if (v == u"middle" || v == u"center")
        return Qt::AlignVCenter;
    if (v == u"bottom")
        return Qt::AlignBottom;
    if (v == u"top")
        return Qt::AlignTop;
    return std::nullopt;
}

// A cell's own style over its row's and its table's.
Style cellStyle(const Node& cell, const Style& row)
{
    Style style = row;
    // From here on later steps win: the row's style, then the <th> defaults, then the align and
    // valign attributes, then the cell's own CSS. A <th> with "font-weight: normal" therefore ends
    // up not bold, and one with align="right" is not centred.
    if (cell.name == u"th") {
        style.format.setFontWeight(QFont::Bold);
        style.alignment = Qt::AlignHCenter;
    }
    if (const auto a = alignmentOf(cell.attribute(QStringLiteral("align"))))
        style.alignment = a;
    if (const auto v = verticalAlignmentOf(cell.attribute(QStringLiteral("valign"))))
        style.verticalAlignment = v;
    Style own;
    applyStyle(cell.attribute(QStringLiteral("style")), own);
    // merge() copies only the properties `own` has set, so a cell that changes its weight keeps
    // the font size of its table.
    style.format.merge(own.format);
    if (own.alignment)
        style.alignment = own.alignment;
    if (own.verticalAlignment)
        style.verticalAlignment = own.verticalAlignment;
    return style;
}

// The whole text must be a number: " 12 " gives 12, while "12px" and an empty text give the
// fallback.
qreal lengthOf(const QString& value, qreal fallback)
{
    bool ok = false;
    const qreal length = value.trimmed().toDouble(&ok);
    return ok ? length : fallback;
}

} // namespace

// Walks the table's nodes and writes into the TableTemplate it is given. Its walking methods
// return false at the first thing they cannot represent, and each caller passes that up at once.
// What was written by then is incomplete and must be dropped.
class TableTemplate::Compiler {
public:
    // Keeps references to everything but the font, so the template, the set of visible names and
    // the placeholders must outlive the compiler.
    Compiler(TableTemplate& out, const std::set<QString>& visible, Placeholders& answers, const QFont& font,
        bool needsDetail)
        : m_out(out)
        , m_needsDetail(needsDetail)
        , m_visible(visible)
        , m_slots(answers)
        , m_font(font)
    {
    }

    bool table(const Node& table)
    {
        TableFormat& f = m_out.m_format;
        f.border = lengthOf(table.attribute(QStringLiteral("border")), 0);
        f.cellSpacing = lengthOf(table.attribute(QStringLiteral("cellspacing")), 2);
        // One length for every side, or two: above and below the text, then beside it.
        const QStringList padding
            = table.attribute(QStringLiteral("cellpadding")).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "4" gives 4 on every side, "2 6" gives 2 above and below and 6 beside. On an empty list
        // value(0) is an empty string, which falls back to 0.
        f.paddingV = lengthOf(padding.value(0), 0);
        f.paddingH = padding.size() > 1 ? lengthOf(padding.value(1), f.paddingV) : f.paddingV;
        const QString width = table.attribute(QStringLiteral("width")).trimmed();
        // "80%" becomes a percentage of 80, "80" a fixed 80, and an unreadable percentage 100.
        // Without a width the format keeps its defaults.
        if (width.endsWith(u'%')) {
            f.widthType = TableFormat::Width::Percentage;
            f.width = lengthOf(width.chopped(1), 100);
        } else if (!width.isEmpty()) {
            f.widthType = TableFormat::Width::Fixed;
            f.width = lengthOf(width, 0);
        }
        // Must come before rows(), because every row starts from a copy of m_table.
        applyStyle(table.attribute(QStringLiteral("style")), m_table);
        m_table.alignment.reset(); // a table's text-align does not reach into its cells
        if (!rows(table, {}))
            return false;
        // The phase leaves Header only when a <detail> is met, so still being there means that
        // none was found.
        if (m_phase == Phase::Header && m_needsDetail) // no detail among the rows
            return false;
        // A table that yields no cells has no columns to lay out and is refused too.
        return f.columns > 0;
    }

private:
    // Moves forward only, from Header through Detail to Footer, and decides which list a finished
    // row goes to.
    enum class Phase { Header, Detail, Footer };

    std::vector<Row>& target()
    {
        return m_phase == Phase::Header ? m_out.m_header : m_phase == Phase::Detail ? m_out.m_detail : m_out.m_footer;
    }

    // An object is hidden only if it says visible="false" and its name is not in the set. The set
    // can bring a hidden object back but cannot hide a shown one.
    bool shown(const Node& object) const
    {
        return object.attribute(QStringLiteral("visible")) != u"false"
            || m_visible.count(object.attribute(QStringLiteral("name")));
    }

    // Compiles the text of the "filled" attribute like a cell's text, which also gives its
    // placeholders slots. Callers keep an index, not a pointer, because m_conditions may move in
    // memory as it grows.
    int condition(const Node& when)
    {
        std::vector<Piece> pieces;
        textPieces(when.attribute(QStringLiteral("filled")), pieces);
        m_out.m_conditions.push_back(std::move(pieces));
        return static_cast<int>(m_out.m_conditions.size() - 1);
    }

    // `conditions` holds those of all enclosing <when> nodes. A row stores the full list, so no
    // nesting is left to follow when rows are filled.
    bool rows(const Node& parent, std::vector<int> conditions)
    {
        for (const Node& child : parent.children) {
            if (child.kind == Node::Kind::Text)
                continue;
            if (child.name == u"tr") {
                if (!row(child, conditions))
                    return false;
            } else if (child.name == u"detail") {
                // Refuses a second <detail>, met in the Footer phase, and one inside another, met
                // in the Detail phase.
                if (m_phase != Phase::Header)
                    return false;
                m_phase = Phase::Detail;
                if (!rows(child, conditions))
                    return false;
                m_phase = Phase::Footer;
            } else if (child.name == u"when") {
                // A copy, so the condition ends with this <when>. A row inside two nested ones
                // carries both conditions, and a row after them carries neither.
                std::vector<int> inner = conditions;
                inner.push_back(condition(child));
                if (!rows(child, inner))
                    return false;
            } else if (child.name == u"object") {
                // A hidden object is not walked at all, so unsupported markup inside it does not
                // make the table fail.
                if (shown(child) && !rows(child, conditions))
                    return false;
            } else if (child.name == u"thead" || child.name == u"tbody" || child.name == u"tfoot") {
                // These are only looked through. Whether a row is header or footer depends on
                // where it stands to <detail>, so a <tfoot> before the detail still lands among
                // the header rows.
                if (!rows(child, conditions))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    bool row(const Node& tr, const std::vector<int>& conditions)
    {
        // Each row starts afresh from the table's style, so one row's alignment does not leak into
        // the next.
        Style rowStyle = m_table;
        if (const auto a = alignmentOf(tr.attribute(QStringLiteral("align"))))
            rowStyle.alignment = a;
        if (const auto v = verticalAlignmentOf(tr.attribute(QStringLiteral("valign"))))
            rowStyle.verticalAlignment = v;
        Row out;
        out.conditions = conditions;
        int columns = 0;
        // The cells start with no conditions of their own: the row's are kept in out.conditions
        // and tested before any cell is looked at.
        if (!cells(tr, rowStyle, {}, out, columns))
            return false;
        // The table is as wide as its widest row, spans counted and conditional cells included. A
        // row with colspan 2 and a plain cell needs 3 columns.
        m_out.m_format.columns = std::max(m_out.m_format.columns, columns);
        target().push_back(std::move(out));
        return true;
    }

    bool cells(const Node& parent, const Style& rowStyle, const std::vector<int>& conditions, Row& out, int& columns)
    {
        for (const Node& child : parent.children) {
            if (child.kind == Node::Kind::Text)
                continue;
            if (child.name == u"td" || child.name == u"th") {
                // A cell's own width or a span over several rows needs the rich-text layout, so
                // the whole table is given up. rowspan="1" is accepted.
                if (!child.attribute(QStringLiteral("width")).isEmpty()
                    || lengthOf(child.attribute(QStringLiteral("rowspan")), 1) > 1)
                    return false;
                Cell cell;
                // A colspan of 0, below 0 or unreadable counts as 1, so each cell moves the column
                // on by at least one.
                cell.span = std::max(1, static_cast<int>(lengthOf(child.attribute(QStringLiteral("colspan")), 1)));
                cell.conditions = conditions;
                const Style style = cellStyle(child, rowStyle);
                cell.style = styleIndex(style);
                if (!inline_(child, cell.pieces))
                    return false;
                // Only after inline_() has filled the pieces, as they are what it looks at.
                cell.note = isNoteCell(cell);
                columns += cell.span;
                out.cells.push_back(std::move(cell));
            } else if (child.name == u"when") {
                std::vector<int> inner = conditions;
                inner.push_back(condition(child));
                if (!cells(child, rowStyle, inner, out, columns))
                    return false;
            } else if (child.name == u"object") {
                if (shown(child) && !cells(child, rowStyle, conditions, out, columns))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // A cell of notes alone (blanks and line breaks beside them aside).
    [[nodiscard]] bool isNoteCell(const Cell& cell) const
    {
        // Stays false for a cell without any value, so an empty cell or one of blanks is not a
        // note. One value that is not a note is enough to refuse the cell.
        bool notes = false;
        for (const Piece& piece : cell.pieces) {
            if (piece.kind == Piece::Kind::Value) {
                if (!m_slots.isNote(piece.slot))
                    return false;
                notes = true;
            } else if (piece.kind == Piece::Kind::Literal && !piece.text.trimmed().isEmpty()) {
                return false;
            }
        }
        return notes;
    }

    // The parts of a text: literals between its placeholders.
    void textPieces(const QString& text, std::vector<Piece>& out)
    {
        // `last` is the end of the previous placeholder. In a text of 10 characters with a
        // placeholder from 3 to 7, this gives the literal 0 to 3, the value, and the literal 7 to
        // 10. Placeholders side by side leave no empty literal between them.
        qsizetype last = 0;
        for (const PlaceholderSpan& span : PlaceholdersOf(text)) {
            if (span.start > last)
                out.push_back({ Piece::Kind::Literal, text.mid(last, span.start - last), -1, -1, {} });
            out.push_back({ Piece::Kind::Value, {}, m_slots.slotOf(span.name), -1, {} });
            last = span.end;
        }
        if (last < text.size())
            out.push_back({ Piece::Kind::Literal, text.mid(last), -1, -1, {} });
    }

    // What a cell holds: text with bold, italic and other inline styles, line breaks, and
    // parts that only print where a value is there.
    bool inline_(const Node& parent, std::vector<Piece>& out)
    {
        // Flattens nested markup into a list in which every Begin is followed by its End once the
        // children are done. Filling relies on this pairing to keep its format stack and skip
        // depth right.
        for (const Node& child : parent.children) {
            if (child.kind == Node::Kind::Text) {
                textPieces(child.text, out);
                continue;
            }
            const QString& name = child.name;
            QTextCharFormat format;
            if (name == u"br") {
                out.push_back({ Piece::Kind::LineBreak, {}, -1, -1, {} });
                continue;
            }
            if (name == u"object") {
                if (shown(child) && !inline_(child, out))
                    return false;
                continue;
            }
            if (name == u"when") {
                // Unlike a <when> around rows or cells, this one becomes a pair of markers, as it
                // may hide just part of the cell's text.
                out.push_back({ Piece::Kind::WhenBegin, {}, -1, condition(child), {} });
                if (!inline_(child, out))
                    return false;
                out.push_back({ Piece::Kind::WhenEnd, {}, -1, -1, {} });
                continue;
            }
            if (name == u"b" || name == u"strong") {
                format.setFontWeight(QFont::Bold);
            } else if (name == u"i" || name == u"em") {
                format.setFontItalic(true);
            } else if (name == u"u") {
                format.setFontUnderline(true);
            } else if (name == u"s" || name == u"strike" || name == u"del") {
                format.setFontStrikeOut(true);
            } else if (name == u"span" || name == u"font") {
                // Only the character format is used; an alignment in this style is dropped, since
                // alignment belongs to the cell as a whole.
                Style style;
                applyStyle(child.attribute(QStringLiteral("style")), style);
                format = style.format;
            } else {
                return false; // a block, a table or a picture: for a rich-text document
            }
            // Holds only what this element sets. What it inherits from the elements around it is
            // merged in when the row is filled.
            out.push_back({ Piece::Kind::FormatBegin, {}, -1, -1, format });
            if (!inline_(child, out))
                return false;
            out.push_back({ Piece::Kind::FormatEnd, {}, -1, -1, {} });
        }
        return true;
    }

    int styleIndex(const Style& style)
    {
        // resolve() takes from m_font whatever the style leaves unset. The font is then bound to
        // the layout device, so that its metrics are those of that device.
        QFont font = style.format.font().resolve(m_font);
        font = QFont(font, &layoutDevice());
        const Qt::Alignment alignment = style.alignment.value_or(Qt::AlignLeft);
        const Qt::Alignment vertical = style.verticalAlignment.value_or(Qt::AlignTop);
        std::vector<CellStyle>& styles = m_out.m_styles;
        // Cells that look the same share one entry, and the index stays valid because styles are
        // only ever appended.
        for (std::size_t i = 0; i < styles.size(); ++i) {
            if (styles[i].font == font && styles[i].alignment == alignment && styles[i].verticalAlignment == vertical)
                return static_cast<int>(i);
        }
        styles.push_back({ font, alignment, vertical });
        return static_cast<int>(styles.size() - 1);
    }

    TableTemplate& m_out;
    // Whether a table without a <detail> is refused: true for Compile, false for CompileBand.
    bool m_needsDetail = true;
    const std::set<QString>& m_visible;
    Placeholders& m_slots;
    QFont m_font;
    // The table's own style without its text-align, from which each row starts.
    Style m_table;
    Phase m_phase = Phase::Header;
};

std::optional<TableTemplate> TableTemplate::Compile(
    const Node& table, const std::set<QString>& visibleObjects, Placeholders& answers, const QFont& font)
{
    TableTemplate out;
    Compiler compiler(out, visibleObjects, answers, font, true);
    // On a refusal `out` is dropped, but slots already given out in `answers` stay, and later
    // fills go on asking them.
    if (!compiler.table(table))
        return std::nullopt;
    return out;
}

std::optional<TableTemplate> TableTemplate::CompileBand(
    const Node& table, const std::set<QString>& visibleObjects, Placeholders& answers, const QFont& font)
{
    TableTemplate out;
    // Without the need for a detail the phase may stay at Header to the end, which puts all the
    // rows in the header list.
    Compiler compiler(out, visibleObjects, answers, font, false);
    if (!compiler.table(table))
        return std::nullopt;
    return out;
}

// ---- filling rows ------------------------------------------------------------------------------

bool TableTemplate::filled(int condition, const Placeholders& values) const
{
    // As a rich-text document reads the filled text: a value's runs of blanks are kept, a
    // lone blank is nothing.
    QString text;
    // Literals count as well as values, so a condition with any visible literal text is filled
    // whatever its placeholders answer.
    for (const Piece& piece : m_conditions[static_cast<std::size_t>(condition)]) {
        if (piece.kind == Piece::Kind::Literal)
            text += piece.text;
        else if (piece.kind == Piece::Kind::Value)
            text += KeepBlanks(values.value(piece.slot));
    }
    // isSpace() is true for a no-break space too, so that one is let through by name. A text of
    // ordinary white space alone does not count as filled.
    for (const QChar c : text)
        if (!c.isSpace() || c == QChar(QChar::Nbsp))
            return true;
    return false;
}

bool TableTemplate::allFilled(const std::vector<int>& conditions, const Placeholders& values) const
{
    // An empty list is true, so rows and cells outside any <when> always print.
    for (const int condition : conditions)
        if (!filled(condition, values))
            return false;
    return true;
}

namespace {

// A cell's text as HTML reads it: white space folded into one blank and none at the ends,
// a value's own runs of blanks kept, formats where the template sets them.
class CellText {
public:
    // `format` may be null, which means the text gets no format range and shows in the cell's own
    // style.
    void literal(const QString& text, const QTextCharFormat* format) { add(text, format); }
    void value(const QString& text, const QTextCharFormat* format) { add(KeepBlanks(text), format); }
    void lineBreak()
    {
        // A blank waiting before the break is dropped and blanks after it are skipped, so "a <br>
        // b" has none on either side of the break.
        m_text += QChar(QChar::LineSeparator);
        m_pendingBlank = false;
        m_atLineStart = true;
    }
    // Moves the text out, so it is called once, at the end. A blank still pending then is never
    // written, which is how trailing blanks vanish.
    void take(TableCell& cell)
    {
        cell.text = std::move(m_text);
        cell.formats = std::move(m_formats);
    }

private:
    // The no-break space is not listed, so it always survives folding.
    static bool folds(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
    // Whether folding leaves `text` as it is: no blank at its ends, nor one after another, no
    // other white space.
    static bool isFolded(const QString& text)
    {
        // Starting as if after a blank makes a leading blank fail the same test as a doubled one.
        bool blank = true; // at the start, as after a blank
        for (const QChar c : text) {
            if (c == u' ') {
                if (blank)
                    return false;
                blank = true;
            } else if (folds(c)) {
                return false;
            } else {
                blank = false;
            }
        }
        return !blank || text.isEmpty();
    }
    void add(const QString& text, const QTextCharFormat* format)
    {
        // Only the first text of a cell can take this way, as a format range or earlier text would
        // need the loop below. The string is assigned whole instead of character by character.
        if (!format && m_text.isEmpty() && m_atLineStart && isFolded(text)) {
            // A cell of one value, as most are: its text as it is.
            m_text = text;
            m_atLineStart = text.isEmpty();
            return;
        }
        for (const QChar c : text) {
            // A blank is only remembered here and written once another character follows. The flag
            // lasts from piece to piece, so "a " followed by " b" gives "a b" with one blank.
            if (folds(c)) {
                if (!m_atLineStart)
                    m_pendingBlank = true;
                continue;
            }
            if (m_pendingBlank) {
                // The blank takes the format of the text after it: in "a <b>b</b>" it is bold.
                append(QLatin1Char(' '), format);
                m_pendingBlank = false;
            }
            append(c, format);
            m_atLineStart = false;
        }
    }
    void append(QChar c, const QTextCharFormat* format)
    {
        const int at = static_cast<int>(m_text.size());
        m_text += c;
        if (!format)
            return;
        if (!m_formats.isEmpty()) {
            QTextLayout::FormatRange& last = m_formats.last();
            // Lengthens the last range when it ends right here with the same format, so "ab" in
            // bold at position 3 is one range of length 2. A line break in between belongs to no
            // range and so starts a new one.
            if (last.start + last.length == at && last.format == *format) {
                ++last.length;
                return;
            }
        }
        m_formats.append({ at, 1, *format });
    }

    QString m_text;
    QList<QTextLayout::FormatRange> m_formats;
    bool m_pendingBlank = false;
    bool m_atLineStart = true;
};

} // namespace

std::vector<TableRow> TableTemplate::fill(const std::vector<Row>& rows, const Placeholders& values) const
{
    std::vector<TableRow> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        // A row whose condition is not filled is left out altogether, not printed empty.
        if (!allFilled(row.conditions, values))
            continue;
        TableRow cells;
        cells.reserve(row.cells.size());
        int column = 0;
        for (const Cell& cell : row.cells) {
            // A skipped cell does not move `column`, so the cells after it shift left. With spans
            // 1, 2 and 1 the columns are 0, 1 and 3; without the second cell the third starts at
            // 1.
            if (!allFilled(cell.conditions, values))
                continue;
            CellText text;
            std::vector<QTextCharFormat> formats;
            int skipping = 0; // depth inside <when> parts that are not filled
            for (const Piece& piece : cell.pieces) {
                if (piece.kind == Piece::Kind::WhenBegin) {
                    // Inside a skipped part each nested begin only adds to the depth, untested, so
                    // that its own end takes it off again. An unfilled outer part with one inside
                    // goes 1, 2, 1, 0, and text prints again only at 0.
                    if (skipping || !filled(piece.condition, values))
                        ++skipping;
                    continue;
                }
                if (piece.kind == Piece::Kind::WhenEnd) {
                    if (skipping)
                        --skipping;
                    continue;
                }
                if (piece.kind == Piece::Kind::FormatBegin) {
                    // Starts from the enclosing format, so <i> inside <b> gives bold italic. The
                    // stack is kept up even while skipping, so begins and ends stay paired.
                    QTextCharFormat merged = formats.empty() ? QTextCharFormat() : formats.back();
                    merged.merge(piece.format);
                    formats.push_back(merged);
                    continue;
                }
                if (piece.kind == Piece::Kind::FormatEnd) {
                    if (!formats.empty())
                        formats.pop_back();
                    continue;
                }
                if (skipping)
                    continue;
                // Points into the stack and is valid only until the next push or pop. CellText
                // copies the format, so nothing keeps the pointer.
                const QTextCharFormat* format = formats.empty() ? nullptr : &formats.back();
                if (piece.kind == Piece::Kind::Literal)
                    text.literal(piece.text, format);
                else if (piece.kind == Piece::Kind::Value)
                    text.value(values.value(piece.slot), format);
                else if (piece.kind == Piece::Kind::LineBreak)
                    text.lineBreak();
            }
            TableCell filledCell;
            filledCell.column = column;
            filledCell.span = cell.span;
            filledCell.style = cell.style;
            filledCell.note = cell.note;
            text.take(filledCell);
            column += cell.span;
            cells.push_back(std::move(filledCell));
        }
        out.push_back(std::move(cells));
    }
    return out;
}

std::vector<TableRow> TableTemplate::headerRows(const Placeholders& values) const
{
    return fill(m_header, values);
}

std::vector<TableRow> TableTemplate::detailRows(const Placeholders& values) const
{
    return fill(m_detail, values);
}

std::vector<TableRow> TableTemplate::footerRows(const Placeholders& values) const
{
    // Reads whatever the last Placeholders::fill left, so the footer shows the values of the
    // record filled last.
    return fill(m_footer, values);
}

} // namespace quorvel::reports
