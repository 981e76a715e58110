#include "ui/reports/ReportTable.h"

#include "ui/reports/ReportPage.h"

#include <QFontMetricsF>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvel::reports {

namespace {

// A text up to this many ems long is short (a date and time, a number, a code, a name): it
// wraps only where the page leaves no room for it, a name before a date. A longer one is
// free text, which wraps within what its column gets, never less than the second figure.
constexpr qreal kShortEms = 12;
constexpr qreal kFreeEms = 6;
// What a comparison of two widths forgives.
constexpr qreal kSlack = 1e-6;
// A text's width as the first pass keeps it (a float) may fall short of the width it is laid
// out at by its rounding: a column holds it whole from the next layout unit above this much more.
constexpr qreal kFitMargin = qreal(1) / 64;
// The share of a cell's padding left and right that it may give up at the least size.
constexpr qreal kPaddingGiven = 0.5;
// Cells laid out are kept for the values a range repeats, up to this many a width.
constexpr qsizetype kCachedCells = 4096;
// The characters of the texts that may wrap a layout keeps from its first pass, so that a
// row's height is known without its record read again.
constexpr qsizetype kKeptTextChars = qsizetype { 1 } << 21;

// Follows a line of a short text character by character and tells where a phrase begins
// (ShortTextBreaks). A word is one of letters or a number by its first letter or digit
// ("(121)" a number, "<Bionova>" of letters), a sign standing alone without either.
class PhraseScan {
public:
    // The next character; true where it shows that a new phrase begins with the word it is
    // in: its first character after a sign, its first letter after a word of letters.
    bool next(QChar c)
    {
        if (c == u' ') {
            if (m_inWord) {
                m_before = m_word;
                m_afterWord = true;
                m_inWord = false;
            }
            return false;
        }
        bool begins = false;
        if (!m_inWord) {
            m_inWord = true;
            m_word = Kind::Sign;
            m_open = m_afterWord && m_before == Kind::Letters;
            begins = m_afterWord && m_before == Kind::Sign;
        }
        if (m_word == Kind::Sign && c.isLetterOrNumber()) {
            m_word = c.isLetter() ? Kind::Letters : Kind::Number;
            begins = begins || (m_open && m_word == Kind::Letters);
            m_open = false;
        }
        return begins;
    }

private:
    enum class Kind { Letters, Number, Sign };
    bool m_inWord = false;
    bool m_afterWord = false;
    bool m_open = false; // whether the word's first letter or digit decides
    Kind m_word = Kind::Sign;
    Kind m_before = Kind::Sign;
};

// Two words or more with letters, one of them of three letters in a row at least: a name, a
// description ("Tuttnauer 3870 ELV", "134 C / 4 min"). A date and a time ("25 Jun 2016
// 21:03"), a number with its unit ("121 °C"), a code ("STEAM (121)") is none: where even the
// phrases of the short texts do not fit, names break between their words before these do.
bool isName(const QString& text)
{
    int lettered = 0;
    bool long_ = false;
    bool inWord = false;
    int letters = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = false;
            letters = 0;
            continue;
        }
        if (!c.isLetter()) {
            letters = 0;
            continue;
        }
        if (!inWord)
            ++lettered;
        inWord = true;
        long_ = long_ || ++letters >= 3;
        if (lettered >= 2 && long_)
            return true;
    }
    return false;
}

bool drawnAsBlank(QChar c)
{
    return c == u' ' || c == QChar(QChar::Nbsp);
}

// Whether a character is drawn by one glyph of its own, left to right and without shaping:
// what a plain text of a list holds. Anything else is left to the text engine.
bool plainCharacter(QChar c)
{
    if (c.isSurrogate() || c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
        return false;
    switch (c.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        break;
    }
    switch (c.direction()) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirRLI:
    case QChar::DirAN:
        return false;
    default:
        return true;
    }
}

} // namespace

// The lowest place in (from, limit] that cuts through none of the lines (each its top and
// bottom): a page break that leaves every line whole on one side; `none` where every place
// there cuts one. In time of the lines' count and its logarithm, however many there are.
qreal LowestCut(std::vector<std::pair<qreal, qreal>> lines, qreal from, qreal limit, qreal none)
{
    std::vector<qreal> places;
    places.reserve(lines.size() * 2);
    for (const auto& [top, bottom] : lines)
        for (const qreal y : { top, bottom })
            if (y > from && y <= limit)
                places.push_back(y);
    if (places.empty())
        return none;
    // The lines joined where they overlap: a place inside one of them cuts a line.
    std::sort(lines.begin(), lines.end());
    std::vector<std::pair<qreal, qreal>> blocked;
    for (const auto& [top, bottom] : lines) {
        if (bottom <= top)
            continue;
        if (!blocked.empty() && top < blocked.back().second)
            blocked.back().second = std::max(blocked.back().second, bottom);
        else
            blocked.emplace_back(top, bottom);
    }
    std::sort(places.begin(), places.end(), std::greater<>());
    for (const qreal y : places) {
        const auto after = std::upper_bound(blocked.begin(), blocked.end(), y,
            [](qreal value, const std::pair<qreal, qreal>& span) { return value < span.first; });
        const bool cuts = after != blocked.begin() && std::prev(after)->first < y && y < std::prev(after)->second;
        if (!cuts)
            return y;
    }
    return none;
}

std::vector<qsizetype> ShortTextBreaks(QStringView text)
{
    std::vector<qsizetype> breaks;
    PhraseScan scan;
    qsizetype wordStart = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QChar(QChar::LineSeparator)) {
            scan = {};
            wordStart = -1;
            continue;
        }
        if (c == u' ')
            wordStart = -1;
        else if (wordStart < 0)
            wordStart = i;
        if (scan.next(c))
            breaks.push_back(wordStart);
    }
    return breaks;
}

// ---- the texts of a style ---------------------------------------------------------------------

// Each style's font, and the glyphs and widths of the characters it draws alone: a list's
// texts are measured, broken into lines and drawn from those, without the text engine
// (which a range of a hundred thousand rows pays for in every cell); a text with formats or
// with characters that need it goes to the engine.
class TableLayout::Fonts {
public:
    struct Glyph {
        quint32 index = 0;
        float advance = 0;
        std::uint8_t state = 0; // 0: not looked at; 1: drawn alone; 2: for the text engine
    };
    struct Face {
        QFont font;
        QRawFont raw;
        qreal ascent = 0;
        qreal lineHeight = 0;
        qreal em = 0;
        std::vector<Glyph> low; // the characters below kLow
        QHash<char16_t, Glyph> high;
    };
    static constexpr char16_t kLow = 0x3000;

    explicit Fonts(const std::vector<CellStyle>& styles)
    {
        for (const CellStyle& style : styles) {
            Face face;
            face.font = style.font;
            // Kerning and ligatures left out: a cell's text draws alike on either path, and a
            // PDF's text reads back as it was written.
            face.font.setKerning(false);
            face.font.setStyleStrategy(QFont::StyleStrategy(face.font.styleStrategy() | QFont::PreferNoShaping));
            face.raw = QRawFont::fromFont(face.font);
            const QFontMetricsF metrics(face.font, &layoutDevice());
            face.ascent = metrics.ascent();
            face.lineHeight = metrics.ascent() + metrics.descent() + std::max<qreal>(0, metrics.leading());
            face.em = face.font.pointSizeF() > 0 ? face.font.pointSizeF() * kLayoutDpi / 72 : face.font.pixelSize();
            face.low.resize(kLow);
            m_faces.push_back(std::move(face));
        }
    }

    Face& face(int style) { return m_faces.at(static_cast<std::size_t>(style)); }
    [[nodiscard]] std::size_t size() const { return m_faces.size(); }

    // The glyph that draws `c` alone; nothing where the text engine must.
    const Glyph* glyph(Face& face, QChar c)
    {
        Glyph* g = nullptr;
        if (c.unicode() < kLow) {
            g = &face.low[c.unicode()];
        } else {
            auto it = face.high.find(c.unicode());
            if (it == face.high.end())
                it = face.high.insert(c.unicode(), Glyph {});
            g = &it.value();
        }
        if (g->state == 0) {
            g->state = 2;
            if (face.raw.isValid() && plainCharacter(c) && face.raw.supportsCharacter(c)) {
                const QList<quint32> indexes = face.raw.glyphIndexesForString(QString(c));
                if (indexes.size() == 1 && indexes.front() != 0) {
                    const QList<QPointF> advances = face.raw.advancesForGlyphIndexes(indexes);
                    g->index = indexes.front();
                    g->advance = advances.isEmpty() ? 0 : static_cast<float>(advances.front().x());
                    g->state = 1;
                }
            }
        }
        return g->state == 1 ? g : nullptr;
    }

    // The width of a text without formats on one line (its widest line), where it is drawn
    // without the text engine.
    std::optional<qreal> plainNatural(const TableCell& cell)
    {
        if (!cell.formats.isEmpty())
            return std::nullopt;
        Face& f = face(cell.style);
        qreal widest = 0;
        qreal line = 0;
        for (const QChar c : cell.text) {
            if (c == QChar(QChar::LineSeparator)) {
                widest = std::max(widest, line);
                line = 0;
                continue;
            }
            const Glyph* g = glyph(f, c);
            if (!g)
                return std::nullopt;
            line += g->advance;
        }
        return std::max(widest, line);
    }

    // The widths of a text on one line (its widest line where it holds line breaks), of its
    // widest word, and its lines; `plain` false where the text engine must lay it out.
    // `phrase`: the widest phrase of a short text (ShortTextBreaks), `breaks` whether it has
    // more than one.
    struct Extent {
        qreal natural = 0;
        qreal word = 0;
        qreal phrase = 0;
        int lines = 1;
        bool plain = true;
        bool breaks = false;
        bool name = false;
    };
    Extent extentOf(const TableCell& cell)
    {
        Extent e;
        e.name = isName(cell.text);
        if (!cell.formats.isEmpty()) {
            e.plain = false;
        } else {
            Face& f = face(cell.style);
            qreal line = 0;
            qreal word = 0;
            qreal phrase = 0; // the phrase so far, with the blanks inside it
            qreal phraseEnd = 0; // the same up to the end of its last word
            qreal wordStart = 0; // the phrase up to the word's first character
            bool inWord = false;
            PhraseScan scan;
            for (const QChar c : cell.text) {
                if (c == QChar(QChar::LineSeparator)) {
                    e.natural = std::max(e.natural, line);
                    e.phrase = std::max(e.phrase, inWord ? phrase : phraseEnd);
                    line = word = phrase = phraseEnd = 0;
                    inWord = false;
                    scan = {};
                    ++e.lines;
                    continue;
                }
                const Glyph* g = glyph(f, c);
                if (!g) {
                    e.plain = false;
                    break;
                }
                line += g->advance;
                const bool begins = scan.next(c);
                if (c == u' ') {
                    if (inWord)
                        phraseEnd = phrase;
                    inWord = false;
                    phrase += g->advance;
                    word = 0;
                    continue;
                }
                if (!inWord) {
                    inWord = true;
                    wordStart = phrase;
                }
                if (begins) {
                    // A phrase ends with the word before; this word's characters so far begin the next.
                    e.breaks = true;
                    e.phrase = std::max(e.phrase, phraseEnd);
                    phrase -= wordStart;
                }
                phrase += g->advance;
                word += g->advance;
                e.word = std::max(e.word, word);
            }
            e.natural = std::max(e.natural, line);
            e.phrase = std::max(e.phrase, inWord ? phrase : phraseEnd);
        }
        if (e.plain)
            return e;
        // The text engine measures it: on one line, and broken between its words.
        Extent engine;
        engine.plain = false;
        QTextLayout layout(cell.text, face(cell.style).font, &layoutDevice());
        layout.setFormats(cell.formats);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine())
            l.setLineWidth(1e7);
        layout.endLayout();
        engine.name = e.name;
        engine.lines = std::max(1, layout.lineCount());
        engine.natural = layout.maximumWidth();
        engine.word = layout.minimumWidth();
        engine.phrase = engine.natural; // one phrase: the engine's texts break only where free
        return engine;
    }

    // The lines of a plain text `width` wide: between words where they fit (`phrases`: only
    // between the phrases of a short text), inside a word wider than the width.
    std::vector<LaidRow::Line> lay(const QString& text, int style, qreal width, Qt::Alignment alignment, bool phrases)
    {
        Face& f = face(style);
        std::vector<LaidRow::Line> lines;
        qsizetype begin = 0;
        while (begin <= text.size()) {
            qsizetype end = text.indexOf(QChar(QChar::LineSeparator), begin);
            if (end < 0)
                end = text.size();
            laySegment(f, text, begin, end, width, alignment, phrases, lines);
            begin = end + 1;
        }
        return lines;
    }

private:
    void laySegment(Face& f, const QString& text, qsizetype begin, qsizetype end, qreal width, Qt::Alignment alignment,
        bool phrases, std::vector<LaidRow::Line>& lines)
    {
        qreal natural = 0;
        for (qsizetype i = begin; i < end; ++i)
            natural += glyph(f, text.at(i))->advance;
        if (natural <= width + kSlack || end - begin <= 1) {
            addLine(f, text, begin, end, width, alignment, lines);
            return;
        }
        // Where a line may end: between the phrases of a short text, else at Unicode's
        // line-break opportunities of the segment.
        std::vector<char> mayBreak(static_cast<std::size_t>(end - begin + 1), 0);
        if (phrases) {
            for (const qsizetype at : ShortTextBreaks(QStringView(text).mid(begin, end - begin)))
                mayBreak[static_cast<std::size_t>(at)] = 1;
        } else {
            const QString segment = text.mid(begin, end - begin);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Line, segment);
            for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
                mayBreak[static_cast<std::size_t>(at)] = 1;
        }
        qsizetype start = begin;
        while (start < end) {
            qreal x = 0;
            qsizetype i = start;
            qsizetype lastBreak = -1;
            for (; i < end; ++i) {
                if (i > start && mayBreak[static_cast<std::size_t>(i - begin)])
                    lastBreak = i;
                const QChar c = text.at(i);
                const qreal advance = glyph(f, c)->advance;
                // Blanks at the end of a line hang over its edge.
                if (i > start && c != u' ' && x + advance > width + kSlack)
                    break;
                x += advance;
            }
            const qsizetype stop = i >= end ? end : lastBreak > start ? lastBreak : i;
            addLine(f, text, start, stop, width, alignment, lines);
            start = stop;
        }
    }

    void addLine(Face& f, const QString& text, qsizetype begin, qsizetype end, qreal width, Qt::Alignment alignment,
        std::vector<LaidRow::Line>& lines)
    {
        while (end > begin && text.at(end - 1) == u' ')
            --end;
        qreal natural = 0;
        for (qsizetype i = begin; i < end; ++i)
            natural += glyph(f, text.at(i))->advance;
        qreal x = 0;
        if (alignment & Qt::AlignRight)
            x = width - natural;
        else if (alignment & Qt::AlignHCenter)
            x = (width - natural) / 2;
        x = std::max<qreal>(0, x);
        LaidRow::Line line;
        line.top = static_cast<qreal>(lines.size()) * f.lineHeight;
        line.bottom = line.top + f.lineHeight;
        line.width = natural;
        const qreal baseline = line.top + f.ascent;
        QList<quint32> indexes;
        QList<QPointF> positions;
        indexes.reserve(end - begin);
        positions.reserve(end - begin);
        for (qsizetype i = begin; i < end; ++i) {
            const QChar c = text.at(i);
            const Glyph* g = glyph(f, c);
            if (!drawnAsBlank(c)) {
                indexes.append(g->index);
                positions.append(QPointF(std::round(x), std::round(baseline)));
            }
            x += g->advance;
        }
        if (!indexes.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(f.raw);
            run.setGlyphIndexes(indexes);
            run.setPositions(positions);
            line.runs.push_back(std::move(run));
        }
        lines.push_back(std::move(line));
    }

    std::vector<Face> m_faces;
};

// ---- measuring ------------------------------------------------------------------------------

TableLayout::TableLayout(TableFormat format, std::vector<CellStyle> styles)
    : m_format(format)
    , m_styles(std::move(styles))
    , m_border(format.border * kPixel)
    , m_spacing(format.cellSpacing * kPixel)
    , m_padV(format.paddingV * kPixel)
    , m_padH(format.paddingH * kPixel)
{
    if (m_styles.empty())
        m_styles.push_back({});
    m_fonts = std::make_unique<Fonts>(m_styles);
    m_format.columns = std::max(format.columns, 1);
    m_collapsed = m_spacing <= 0;
    m_gap = m_spacing + (m_collapsed ? m_border : 2 * m_border);
    m_columns.resize(static_cast<std::size_t>(m_format.columns));
}

TableLayout::~TableLayout() = default;

void TableLayout::measureHead(const TableRow& row)
{
    for (const TableCell& cell : row) {
        if (cell.column >= m_format.columns || cell.span != 1)
            continue;
        const Fonts::Extent e = m_fonts->extentOf(cell);
        Column& column = m_columns[static_cast<std::size_t>(cell.column)];
        column.captionWord = std::max(column.captionWord, e.word + 2 * m_padH);
        column.captionWidth = std::max(column.captionWidth, e.natural + 2 * m_padH);
        m_captions.push_back(cell);
    }
}

int TableLayout::measure(const TableRow& row)
{
    Planned planned;
    planned.firstWrap = static_cast<std::uint32_t>(m_wraps.size());
    qreal height = 0;
    int next = 0;
    const auto emptyCell = [&] { height = std::max(height, m_fonts->face(0).lineHeight + 2 * m_padV); };
    for (const TableCell& cell : row) {
        if (cell.column >= m_format.columns)
            break;
        for (; next < cell.column; ++next)
            emptyCell();
        next = cell.column + cell.span;
        Fonts::Face& face = m_fonts->face(cell.style);
        const Fonts::Extent e = m_fonts->extentOf(cell);
        planned.exact = planned.exact && e.plain;
        height = std::max(height, e.lines * face.lineHeight + 2 * m_padV);
        const qreal natural = e.natural + 2 * m_padH;
        if (cell.span == 1) {
            Column& column = m_columns[static_cast<std::size_t>(cell.column)];
            column.wordWidth = std::max(column.wordWidth, e.word + 2 * m_padH);
            if (!cell.note && e.natural <= kShortEms * face.em) {
                column.shortWidth = std::max(column.shortWidth, natural);
                if (e.name)
                    column.nameWord = std::max(column.nameWord, e.word + 2 * m_padH);
                else
                    column.plainPhrase = std::max(column.plainPhrase, (e.breaks ? e.phrase : e.natural) + 2 * m_padH);
                if (!e.breaks) {
                    column.wholeWidth = std::max(column.wholeWidth, natural);
                    continue;
                }
                // It wraps where its column is narrowed below it.
                column.phraseWidth = std::max(column.phraseWidth, e.phrase + 2 * m_padH);
            } else {
                column.freeWidth = std::max(column.freeWidth, natural);
                column.freeMinimum = std::max(column.freeMinimum, kFreeEms * face.em + 2 * m_padH);
            }
        }
        Wrap wrap { static_cast<std::uint16_t>(cell.column),
            static_cast<std::uint16_t>(std::min(cell.span, m_format.columns - cell.column)),
            static_cast<float>(natural) };
        if (e.plain && !cell.text.isEmpty()) {
            wrap.text = keptText(cell);
            wrap.style = static_cast<std::uint16_t>(cell.style);
            wrap.note = cell.note;
        }
        m_wraps.push_back(wrap);
    }
    for (; next < m_format.columns; ++next)
        emptyCell();
    planned.height = height;
    planned.wraps = static_cast<std::uint16_t>(std::min<std::size_t>(m_wraps.size() - planned.firstWrap, 0xffff));
    if (m_wraps.size() - planned.firstWrap > 0xffff)
        planned.exact = false;
    m_planned.push_back(planned);
    return static_cast<int>(m_planned.size() - 1);
}

std::uint32_t TableLayout::keptText(const TableCell& cell)
{
    // A column repeats its texts, often from one row to the next.
    if (m_lastTexts.size() < m_columns.size())
        m_lastTexts.resize(m_columns.size(), kNoText);
    std::uint32_t& last = m_lastTexts[static_cast<std::size_t>(cell.column)];
    if (last != kNoText && m_texts[last] == cell.text)
        return last;
    auto id = m_textIds.constFind(cell.text);
    if (id == m_textIds.constEnd()) {
        if (m_textChars + cell.text.size() > kKeptTextChars)
            return kNoText;
        id = m_textIds.insert(cell.text, static_cast<std::uint32_t>(m_texts.size()));
        m_texts.push_back(cell.text);
        m_textChars += cell.text.size();
    }
    last = *id;
    return last;
}

qreal TableLayout::smallestPointSize() const
{
    qreal smallest = 0;
    for (const CellStyle& style : m_styles) {
        const qreal size
            = style.font.pointSizeF() > 0 ? style.font.pointSizeF() : style.font.pixelSize() * qreal(72) / kLayoutDpi;
        if (size > 0 && (smallest <= 0 || size < smallest))
            smallest = size;
    }
    return smallest;
}

// ---- the columns -------------------------------------------------------------------------------

void TableLayout::turnCaptions(qreal line)
{
    m_turnedLine = line;
    for (Column& column : m_columns)
        column.turnedWidth = 0;
    for (const TableCell& caption : m_captions) {
        const auto lines = linesOf(caption, m_turnedLine, true, Breaks::Words);
        const qreal across = lines->empty() ? 0 : lines->back().bottom;
        Column& column = m_columns[static_cast<std::size_t>(caption.column)];
        column.turnedWidth = std::max(column.turnedWidth, across + 2 * m_padH);
    }
}

qreal TableLayout::phraseWidthOf(const Column& c) const
{
    return std::max({ c.wholeWidth, c.phraseWidth, std::min(c.freeWidth, c.freeMinimum), 2 * m_padH });
}

qreal TableLayout::uprightWidth() const
{
    qreal width = m_gap * (m_format.columns + 1);
    for (const Column& c : m_columns)
        width += std::max({ c.shortWidth, std::min(c.freeWidth, c.freeMinimum), 2 * m_padH, c.turnedWidth });
    return width;
}

namespace {

// Widths grown from `base` towards `demand` by one level for all: the narrower demands are
// met in full, the wider ones stop at the level, so that `total` is not passed.
std::vector<qreal> fillTowards(const std::vector<qreal>& base, const std::vector<qreal>& demand, qreal total)
{
    const auto widthsAt = [&](qreal level) {
        std::vector<qreal> w(base.size());
        for (std::size_t c = 0; c < base.size(); ++c)
            w[c] = std::max(base[c], std::min(demand[c], level));
        return w;
    };
    const auto sum = [](const std::vector<qreal>& w) { return std::accumulate(w.begin(), w.end(), qreal(0)); };
    qreal high = 0;
    for (std::size_t c = 0; c < base.size(); ++c)
        high = std::max({ high, demand[c], base[c] });
    if (sum(widthsAt(high)) <= total)
        return widthsAt(high);
    qreal low = 0;
    for (int i = 0; i < 60; ++i) {
        const qreal mid = (low + high) / 2;
        (sum(widthsAt(mid)) <= total ? low : high) = mid;
    }
    return widthsAt(low);
}

} // namespace

qreal TableLayout::requiredWidth(qreal available, qreal least)
{
    m_give = 0;
    const qreal edges = m_gap * (m_format.columns + 1);
    qreal flat = edges;
    qreal flatPhrases = edges; // the short texts broken between their phrases
    for (const Column& c : m_columns) {
        const qreal values = std::max({ c.shortWidth, std::min(c.freeWidth, c.freeMinimum), 2 * m_padH });
        flat += std::max(values, c.captionWord);
        flatPhrases += std::max(phraseWidthOf(c), c.captionWord);
    }
    qreal frameRoom = available;
    if (m_format.widthType == TableFormat::Width::Percentage && m_format.width > 0)
        frameRoom = available * m_format.width / 100;
    // Upright captions are broken between their words at the widest word of them all; where
    // the table then stands at the least size only with short texts broken, on longer lines,
    // as short as makes it stand (a caption on fewer lines is narrower): the head grows by a
    // little, each row would by a line.
    std::vector<qreal> lines;
    qreal widestWord = 0;
    for (const TableCell& caption : m_captions) {
        const Fonts::Extent e = m_fonts->extentOf(caption);
        widestWord = std::max(widestWord, e.word);
        lines.push_back(e.natural);
    }
    std::sort(lines.begin(), lines.end());
    turnCaptions(widestWord);
    qreal upright = uprightWidth();
    const qreal leastRoom = frameRoom / std::max(least, kSlack);
    for (auto line = std::upper_bound(lines.begin(), lines.end(), widestWord);
         upright > leastRoom + kSlack && line != lines.end(); ++line) {
        turnCaptions(*line);
        upright = uprightWidth();
    }
    qreal uprightPhrases = edges;
    for (const Column& c : m_columns)
        uprightPhrases += std::max(phraseWidthOf(c), c.turnedWidth);
    // Captions stand upright only where their words do not fit above the values' columns,
    // and standing upright makes the table fit, or narrower by more than a little, or keeps
    // short texts whole, or between their phrases, at the least size where flat ones would
    // not.
    m_turned = !m_captions.empty() && flat > frameRoom
        && (upright <= frameRoom || upright < 0.95 * flat || (flat > leastRoom && upright <= leastRoom)
            || (flatPhrases > leastRoom && uprightPhrases <= leastRoom));
    qreal frame = m_turned ? upright : flat;
    // Printed smaller for its short texts, the table is printed smaller still where that
    // lets its free texts too stand whole on one line at the least size, the captions on
    // lines as long as that takes: each row then takes one line. A table that stands at
    // its size keeps it, its free text broken in its column.
    if (frame <= frameRoom + kSlack) {
        if (m_format.widthType == TableFormat::Width::Percentage && m_format.width > 0)
            return frame * 100 / m_format.width;
        return frame;
    }
    const auto whole = [&] {
        qreal width = edges;
        for (const Column& c : m_columns)
            width += std::max({ c.shortWidth, c.freeWidth, 2 * m_padH, m_turned ? c.turnedWidth : c.captionWord });
        return width;
    };
    const auto wholeWithin = [&](qreal room) {
        qreal width = whole();
        if (m_turned) {
            const qreal shortest = m_turnedLine;
            for (auto line = std::upper_bound(lines.begin(), lines.end(), m_turnedLine);
                 width > room + kSlack && line != lines.end(); ++line) {
                turnCaptions(*line);
                width = whole();
            }
            if (width > room + kSlack) {
                turnCaptions(shortest);
                width = whole();
            }
        }
        return width;
    };
    qreal full = wholeWithin(leastRoom);
    // Where even the least size leaves a row of more than one line, the cells' padding gives
    // up as much as that takes, down to its least, before any row wraps: a long list whose
    // notes lack a few points takes a tenth more pages for a second line in their rows.
    const qreal spare = 2 * m_format.columns * m_padH * kPaddingGiven;
    if (full > leastRoom + kSlack && spare > kSlack) {
        full = wholeWithin(leastRoom + spare);
        if (full <= leastRoom + spare + kSlack) {
            m_give = std::clamp((full - leastRoom) / (2 * m_format.columns), qreal(0), m_padH * kPaddingGiven);
            full -= 2 * m_format.columns * m_give;
            frame = full;
        }
    }
    if (full <= leastRoom + kSlack)
        frame = std::max(frame, full);
    if (m_format.widthType == TableFormat::Width::Percentage && m_format.width > 0)
        return frame * 100 / m_format.width;
    return frame;
}

void TableLayout::setAvailableWidth(qreal available)
{
    const auto columns = static_cast<std::size_t>(m_format.columns);
    const qreal edges = m_gap * (m_format.columns + 1);
    qreal frame = available;
    if (m_format.widthType == TableFormat::Width::Percentage)
        frame = available * m_format.width / 100;
    else if (m_format.widthType == TableFormat::Width::Fixed)
        frame = m_format.width * kPixel;
    // The columns are shared as at the template's padding, the padding given up counted
    // as room, and then give it up.
    const qreal given = 2 * m_give;
    const qreal content = std::max<qreal>(0, frame - edges) + given * static_cast<qreal>(columns);
    std::vector<qreal> floors(columns);
    std::vector<qreal> values(columns);
    std::vector<qreal> whole(columns);
    std::vector<qreal> least(columns);
    std::vector<qreal> names(columns);
    std::vector<qreal> words(columns);
    std::vector<qreal> captions(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        const Column& col = m_columns[c];
        captions[c] = m_turned ? col.turnedWidth : col.captionWord;
        floors[c] = std::max({ col.shortWidth, std::min(col.freeWidth, col.freeMinimum), captions[c], 2 * m_padH });
        values[c] = std::max({ floors[c], col.shortWidth, col.freeWidth });
        whole[c] = std::max(values[c], m_turned ? col.turnedWidth : col.captionWidth);
        words[c] = std::max({ captions[c], std::min(col.wordWidth, floors[c]), 2 * m_padH });
        least[c] = std::max(captions[c], phraseWidthOf(col));
        names[c] = std::max(
            { words[c], col.plainPhrase, std::min(col.nameWord, floors[c]), std::min(col.freeWidth, col.freeMinimum) });
    }
    const qreal needed = std::accumulate(floors.begin(), floors.end(), qreal(0));
    m_fit = needed <= content + kSlack ? Fit::Whole : Fit::Phrases;
    std::optional<std::vector<qreal>> narrow;
    if (m_fit != Fit::Whole)
        narrow = narrowed(values, least, content);
    if (m_fit == Fit::Whole) {
        // The values on one line as far as they go, then the captions.
        m_widths = fillTowards(fillTowards(floors, values, content), whole, content);
        const qreal used = std::accumulate(m_widths.begin(), m_widths.end(), qreal(0));
        if (m_format.widthType != TableFormat::Width::Variable && used > 0 && content > used) {
            const qreal grow = content / used;
            for (qreal& w : m_widths)
                w *= grow;
        }
    } else if (narrow) {
        // Too narrow for the short texts: some break between their phrases.
        m_widths = std::move(*narrow);
    } else if (std::accumulate(names.begin(), names.end(), qreal(0)) <= content) {
        // Narrower than their phrases: the names and descriptions among them wrap between
        // their words, the widest first; dates, numbers and codes stay whole.
        m_fit = Fit::Names;
        m_widths = fillTowards(names, floors, content);
    } else if (std::accumulate(words.begin(), words.end(), qreal(0)) <= content) {
        // Narrower than their phrases: every short text wraps between its words, the widest
        // first.
        m_fit = Fit::Words;
        m_widths = fillTowards(words, floors, content);
    } else {
        // Narrower still: every column its share, words broken where they must.
        m_fit = Fit::Anywhere;
        const qreal sum = std::accumulate(words.begin(), words.end(), qreal(0));
        m_widths = words;
        for (qreal& w : m_widths)
            w = sum > 0 ? w * content / sum : content / static_cast<qreal>(columns);
    }
    for (qreal& w : m_widths)
        w = std::max<qreal>(0, w - given);
    m_columnPositions.assign(columns, 0);
    m_columnPositions[0] = m_gap;
    for (std::size_t c = 1; c < columns; ++c)
        m_columnPositions[c] = m_columnPositions[c - 1] + m_widths[c - 1] + m_gap;
    m_frameWidth = m_columnPositions.back() + m_widths.back() + m_gap;
    m_laidOut.clear();
}

std::optional<std::vector<qreal>> TableLayout::narrowed(
    const std::vector<qreal>& whole, const std::vector<qreal>& least, qreal content) const
{
    if (std::accumulate(least.begin(), least.end(), qreal(0)) > content + kSlack)
        return std::nullopt;
    // Each column's texts that may wrap, the widest first, by the whole layout unit below
    // which each wraps: a row wraps where any of its texts does, and once it has wrapped its
    // other texts wrap at no cost.
    const auto unitOf = [](qreal width) { return static_cast<std::uint32_t>(std::floor(width + kFitMargin)); };
    const std::size_t columns = whole.size();
    std::vector<qreal> widths(columns);
    for (std::size_t c = 0; c < columns; ++c)
        widths[c] = std::max(least[c], std::min(qreal(unitOf(whole[c])) + 1, content));
    qreal lacking = std::accumulate(widths.begin(), widths.end(), qreal(0)) - content;
    if (lacking <= kSlack)
        return widths;
    const auto fits = [](std::uint32_t unit, qreal width) { return qreal(unit) + 1 <= width + kSlack; };
    const auto eachText = [&](std::size_t row, const auto& use) {
        const Planned& planned = m_planned[row];
        for (std::uint32_t i = planned.firstWrap; i < planned.firstWrap + planned.wraps; ++i) {
            const Wrap& wrap = m_wraps[i];
            if (wrap.span == 1 && wrap.column < columns)
                use(wrap.column, unitOf(wrap.width));
        }
    };
    struct Text {
        std::uint32_t unit = 0;
        std::uint32_t row = 0;
    };
    // The units from which a column holds its texts in its ladder: below, they never wrap;
    // above, they wrap at any width it may take.
    std::vector<std::uint32_t> lowest(columns);
    std::vector<std::uint32_t> highest(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        lowest[c] = static_cast<std::uint32_t>(std::max<qreal>(0, std::ceil(least[c] - 1 + kSlack)));
        highest[c] = static_cast<std::uint32_t>(std::max<qreal>(0, std::floor(widths[c] - 1 + kSlack)));
    }
    const auto inLadder
        = [&](std::size_t c, std::uint32_t unit) { return !fits(unit, least[c]) && unit <= highest[c]; };
    std::vector<std::uint8_t> wrapped(m_planned.size(), 0);
    std::vector<std::vector<std::uint32_t>> counts(columns);
    for (std::size_t c = 0; c < columns; ++c)
        if (highest[c] >= lowest[c])
            counts[c].assign(highest[c] - lowest[c] + 2, 0);
    for (std::size_t r = 0; r < m_planned.size(); ++r)
        eachText(r, [&](std::size_t c, std::uint32_t unit) {
            if (!fits(unit, widths[c]))
                wrapped[r] = 1;
            else if (inLadder(c, unit))
                ++counts[c][highest[c] - unit + 1];
        });
    // Sorted by counting: unit `highest - k` from counts[k] on.
    std::vector<std::vector<Text>> ladders(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        std::partial_sum(counts[c].begin(), counts[c].end(), counts[c].begin());
        ladders[c].resize(counts[c].empty() ? 0 : counts[c].back());
    }
    for (std::size_t r = 0; r < m_planned.size(); ++r)
        eachText(r, [&](std::size_t c, std::uint32_t unit) {
            if (fits(unit, widths[c]) && inLadder(c, unit))
                ladders[c][counts[c][highest[c] - unit]++] = { unit, static_cast<std::uint32_t>(r) };
        });
    counts.clear();

    // The texts of each column that still fit begin at `next`; the widest of them, those of
    // one unit, end at `groupEnd`, and `unwrapped` of their rows have not wrapped yet.
    std::vector<std::size_t> next(columns, 0);
    std::vector<std::size_t> groupEnd(columns, 0);
    std::vector<std::uint32_t> unwrapped(columns, 0);
    const auto takeGroup = [&](std::size_t c) {
        const std::vector<Text>& ladder = ladders[c];
        std::size_t end = next[c];
        std::uint32_t open = 0;
        for (; end < ladder.size() && ladder[end].unit == ladder[next[c]].unit; ++end)
            open += wrapped[ladder[end].row] ? 0 : 1;
        groupEnd[c] = end;
        unwrapped[c] = open;
    };
    for (std::size_t c = 0; c < columns; ++c)
        takeGroup(c);
    const auto wrap = [&](std::uint32_t row) {
        if (wrapped[row])
            return;
        wrapped[row] = 1;
        eachText(row, [&](std::size_t c, std::uint32_t unit) {
            if (next[c] < ladders[c].size() && ladders[c][next[c]].unit == unit)
                --unwrapped[c];
        });
    };

    // A step at a time, from the column that wraps the fewest rows not wrapped yet for the
    // width it gives: below its widest texts that still fit, down to the next narrower ones.
    while (lacking > kSlack) {
        std::size_t best = columns;
        qreal bestCost = 0;
        qreal bestGain = 0;
        bool bestPasses = false;
        for (std::size_t c = 0; c < columns; ++c) {
            if (widths[c] <= least[c] + kSlack)
                continue;
            const std::vector<Text>& ladder = ladders[c];
            qreal to = least[c];
            std::uint32_t cost = 0;
            bool passes = false;
            if (next[c] < ladder.size()) {
                const std::uint32_t top = ladder[next[c]].unit;
                if (widths[c] > qreal(top) + 1 + kSlack) {
                    to = std::max(least[c], qreal(top) + 1);
                } else {
                    passes = true;
                    cost = unwrapped[c];
                    if (groupEnd[c] < ladder.size())
                        to = std::max(least[c], qreal(ladder[groupEnd[c]].unit) + 1);
                }
            }
            const qreal gain = std::min(widths[c] - to, lacking);
            if (gain <= kSlack)
                continue;
            const qreal ratio = cost / gain;
            if (best == columns || ratio < bestCost || (ratio == bestCost && gain > bestGain)) {
                best = c;
                bestCost = ratio;
                bestGain = gain;
                bestPasses = passes;
            }
        }
        if (best == columns)
            return std::nullopt;
        widths[best] -= bestGain;
        lacking -= bestGain;
        if (bestPasses) {
            for (std::size_t i = next[best]; i < groupEnd[best]; ++i)
                wrap(ladders[best][i].row);
            next[best] = groupEnd[best];
            takeGroup(best);
        }
    }
    return widths;
}

qreal TableLayout::contentWidth(int first, int span) const
{
    const auto a = static_cast<std::size_t>(first);
    const auto b = static_cast<std::size_t>(std::min(first + span, m_format.columns) - 1);
    return m_columnPositions[b] + m_widths[b] - m_columnPositions[a] - 2 * (m_padH - m_give);
}

std::optional<qreal> TableLayout::heightOf(int index)
{
    const Planned& planned = m_planned.at(static_cast<std::size_t>(index));
    if (!planned.exact || (m_fit != Fit::Whole && m_fit != Fit::Phrases))
        return std::nullopt;
    qreal height = planned.height;
    for (std::uint32_t i = planned.firstWrap; i < planned.firstWrap + planned.wraps; ++i) {
        const Wrap& wrap = m_wraps[i];
        const qreal width = contentWidth(wrap.column, wrap.span);
        if (wrap.width <= width + 2 * m_padH + kSlack)
            continue;
        if (wrap.text == kNoText)
            return std::nullopt;
        // As layOut lays it out.
        TableCell cell;
        cell.column = wrap.column;
        cell.span = wrap.span;
        cell.style = wrap.style;
        cell.text = m_texts[wrap.text];
        cell.note = wrap.note;
        const auto lines = linesOf(cell, width, false, breaksOf(m_fit));
        const qreal content = lines->empty() ? m_fonts->face(cell.style).lineHeight : lines->back().bottom;
        height = std::max(height, content + 2 * m_padV);
    }
    return height;
}

// ---- laying out ------------------------------------------------------------------------------

std::shared_ptr<const std::vector<LaidRow::Line>> TableLayout::linesOf(
    const TableCell& cell, qreal width, bool turned, Breaks breaks)
{
    const bool cached = cell.formats.isEmpty();
    CellKey key;
    if (cached) {
        key = { cell.text, qRound64(width * 64), cell.style, turned, breaks, cell.note };
        const auto it = m_laidOut.find(key);
        if (it != m_laidOut.end())
            return it->second;
    }
    const Qt::Alignment alignment
        = turned ? Qt::AlignLeft : m_styles.at(static_cast<std::size_t>(cell.style)).alignment;
    std::vector<LaidRow::Line> lines;
    if (const std::optional<qreal> natural = m_fonts->plainNatural(cell)) {
        // A short text breaks between its phrases (a name between its words where even
        // those do not fit), free text between its words.
        const bool short_ = !cell.note && *natural <= kShortEms * m_fonts->face(cell.style).em;
        const bool phrases
            = short_ && (breaks == Breaks::Phrases || (breaks == Breaks::NamesAtWords && !isName(cell.text)));
        lines = m_fonts->lay(cell.text, cell.style, width, alignment, phrases);
    } else {
        QTextLayout layout(cell.text, m_fonts->face(cell.style).font, &layoutDevice());
        QTextOption option(alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.setFormats(cell.formats);
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            lines.push_back({ y, y + line.height(), line.naturalTextWidth(), {} });
            y += line.height();
        }
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QList<QGlyphRun> runs = layout.lineAt(i).glyphRuns();
            lines[static_cast<std::size_t>(i)].runs.assign(runs.begin(), runs.end());
        }
    }
    auto shared = std::make_shared<const std::vector<LaidRow::Line>>(std::move(lines));
    if (cached) {
        if (m_laidOut.size() > kCachedCells)
            m_laidOut.clear();
        m_laidOut.emplace(std::move(key), shared);
    }
    return shared;
}

LaidRow TableLayout::layOut(const TableRow& row, bool head)
{
    LaidRow laid;
    const int columns = m_format.columns;
    std::vector<std::pair<qreal, Qt::Alignment>> contents; // each cell's content height, its alignment
    const auto addCell = [&](int column, int span, const TableCell* cell) {
        span = std::min(span, columns - column);
        const auto first = static_cast<std::size_t>(column);
        const auto last = static_cast<std::size_t>(column + span - 1);
        LaidRow::Cell out;
        out.boxLeft = m_columnPositions[first];
        out.boxRight = m_columnPositions[last] + m_widths[last];
        out.left = out.boxLeft + m_padH - m_give;
        const qreal width = out.boxRight - out.boxLeft - 2 * (m_padH - m_give);
        qreal content = m_fonts->face(cell ? cell->style : 0).lineHeight;
        Qt::Alignment alignment = Qt::AlignTop;
        if (cell) {
            out.turned = head && m_turned && span == 1;
            out.lines
                = linesOf(*cell, out.turned ? m_turnedLine : width, out.turned, head ? Breaks::Words : breaksOf(m_fit));
            if (out.turned) {
                qreal length = 0;
                for (const LaidRow::Line& line : *out.lines)
                    length = std::max(length, line.width);
                content = length;
                const qreal across = out.lines->empty() ? 0 : out.lines->back().bottom;
                out.left += std::max<qreal>(0, (width - across) / 2);
            } else if (!out.lines->empty()) {
                content = out.lines->back().bottom;
            }
            alignment = m_styles.at(static_cast<std::size_t>(cell->style)).verticalAlignment;
        } else {
            static const auto none = std::make_shared<const std::vector<LaidRow::Line>>();
            out.lines = none;
        }
        laid.height = std::max(laid.height, content + 2 * m_padV);
        laid.cells.push_back(std::move(out));
        contents.emplace_back(content, alignment);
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
        LaidRow::Cell& cell = laid.cells[i];
        const auto [content, alignment] = contents[i];
        cell.offset = m_padV;
        if (cell.turned) {
            cell.length = laid.height - 2 * m_padV; // from the foot of the head up
            continue;
        }
        if (alignment & Qt::AlignVCenter)
            cell.offset += (laid.height - 2 * m_padV - content) / 2;
        else if (alignment & Qt::AlignBottom)
            cell.offset += laid.height - 2 * m_padV - content;
    }
    return laid;
}

qreal TableLayout::cutBefore(const LaidRow& row, qreal from, qreal limit) const
{
    std::vector<std::pair<qreal, qreal>> lines;
    for (const LaidRow::Cell& cell : row.cells) {
        if (cell.turned)
            continue;
        // Only the lines about the window: a cell of a long text holds thousands.
        const std::vector<LaidRow::Line>& all = *cell.lines;
        auto it = std::lower_bound(all.begin(), all.end(), from - cell.offset,
            [](const LaidRow::Line& line, qreal y) { return line.bottom <= y; });
        for (; it != all.end() && cell.offset + it->top < limit; ++it)
            lines.emplace_back(cell.offset + it->top, cell.offset + it->bottom);
    }
    return LowestCut(std::move(lines), from, limit, limit);
}

// ---- painting ------------------------------------------------------------------------------

void TableLayout::paint(const LaidRow& row, qreal left, qreal top, qreal from, qreal to, PageDrawing& page) const
{
    const bool first = from <= 0;
    const bool last = to >= row.height;
    const qreal height = to - from;
    for (const LaidRow::Cell& cell : row.cells) {
        if (cell.turned) {
            if (!first)
                continue;
            const QPointF foot(left + cell.left, top + cell.offset + cell.length);
            for (const LaidRow::Line& line : *cell.lines)
                for (const QGlyphRun& run : line.runs)
                    page.addTurnedGlyphs(run, foot);
            continue;
        }
        // Glyphs on whole layout units (a fiftieth of a millimetre): a PDF writes each one's
        // place, far shorter so.
        const QPointF origin(std::round(left + cell.left), std::round(top + cell.offset - from));
        const std::vector<LaidRow::Line>& all = *cell.lines;
        auto it = std::lower_bound(all.begin(), all.end(), from - cell.offset,
            [](const LaidRow::Line& line, qreal y) { return line.top < y; });
        for (; it != all.end() && cell.offset + it->top < to; ++it)
            for (const QGlyphRun& run : it->runs)
                page.addGlyphs(run, origin);
    }
    const qreal b = m_border;
    if (b <= 0)
        return;
    if (m_collapsed) {
        // One grid: each cell's left rule and the last one's right rule, from the rule above
        // the row down the part of it on this page, so that the next row's continue them (a
        // page gets one rule a column, not one a cell); the rule under the row where it ends.
        const qreal ruleTop = top - (first ? b : 0);
        const qreal ruleBottom = top + height;
        for (const LaidRow::Cell& cell : row.cells)
            page.addRule(QRectF(QPointF(left + cell.boxLeft - b, ruleTop), QPointF(left + cell.boxLeft, ruleBottom)));
        if (!row.cells.empty()) {
            const qreal right = left + row.cells.back().boxRight;
            page.addRule(QRectF(QPointF(right, ruleTop), QPointF(right + b, ruleBottom)));
        }
        if (last)
            page.addRule(QRectF(QPointF(left, top + height), QPointF(left + m_frameWidth, top + height + b)));
        return;
    }
    // Cells of their own: the tops (on the row's first part) and bottoms (on its last) side
    // by side, then each cell's sides, so that touching rules join.
    if (first)
        for (const LaidRow::Cell& cell : row.cells)
            page.addRule(QRectF(QPointF(left + cell.boxLeft - b, top - b), QPointF(left + cell.boxRight + b, top)));
    if (last)
        for (const LaidRow::Cell& cell : row.cells)
            page.addRule(QRectF(
                QPointF(left + cell.boxLeft - b, top + height), QPointF(left + cell.boxRight + b, top + height + b)));
    const qreal above = first ? b : 0;
    const qreal below = last ? b : 0;
    for (const LaidRow::Cell& cell : row.cells) {
        page.addRule(
            QRectF(QPointF(left + cell.boxLeft - b, top - above), QPointF(left + cell.boxLeft, top + height + below)));
        page.addRule(QRectF(
            QPointF(left + cell.boxRight, top - above), QPointF(left + cell.boxRight + b, top + height + below)));
    }
    // The frame's sides, down to the next row.
    const qreal frameRight = left + m_frameWidth;
    const qreal sideTop = top - above - (first ? m_spacing : 0);
    const qreal sideBottom = top + height + below + (last ? m_spacing : 0);
    page.addRule(QRectF(QPointF(left, sideTop), QPointF(left + b, sideBottom)));
    page.addRule(QRectF(QPointF(frameRight - b, sideTop), QPointF(frameRight, sideBottom)));
}

void TableLayout::paintFrameTop(qreal left, qreal top, PageDrawing& page) const
{
    if (m_border > 0)
        page.addRule(QRectF(left, top, m_frameWidth, m_border));
}

void TableLayout::paintFrameBottom(qreal left, qreal top, PageDrawing& page) const
{
    if (m_border > 0)
        page.addRule(QRectF(left, top - m_border, m_frameWidth, m_border));
}

} // namespace quorvel::reports
