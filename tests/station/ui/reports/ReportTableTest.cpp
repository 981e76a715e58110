// The columns of a list: short texts (dates, numbers, codes) whole on one line, free text
// in what is left and wrapped there, a word wider than its column broken inside it, the
// head's captions upright where their words do not fit, and each row's height known from
// the first pass unless its text wraps.
#include "ui/reports/ReportTable.h"
#include "ui/reports/ReportLayout.h"
#include "ui/reports/ReportPage.h"
#include "ui/reports/ReportRows.h"

#include "UiTestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <set>

using namespace quorvel::reports;

namespace {

constexpr qreal kWidth = 13000; // about a landscape page's printable width, in layout units

// A table of the template's head and detail rows, filled from `values` (the detail's row k
// takes values[k], cell by cell), measured and laid out `width` wide.
struct Laid {
    std::unique_ptr<TableLayout> layout;
    std::vector<TableRow> head;
    std::vector<TableRow> rows;
    std::vector<int> indexes;
    std::vector<LaidRow> laid;
    std::vector<LaidRow> laidHead;
};

// `least`: the smallest share of its size the list may be printed at, as a report's layout
// gives it; the list is then laid out as wide as the print at the size it chooses.
Laid layOut(const QString& tableXml, const std::vector<QStringList>& values, qreal width = kWidth,
    std::function<bool(const QString&)> isNote = {}, qreal least = 1)
{
    const TReportTemplate parsed
        = TReportTemplate::LoadFromText(QStringLiteral("<report>") + tableXml + QStringLiteral("</report>"));
    const TReportTemplate::Node* node = nullptr;
    for (const auto& child : parsed.root()->children)
        if (child.isElement(u"table"))
            node = &child;
    EXPECT_NE(node, nullptr);
    auto record = std::make_shared<int>(0);
    ReportData data;
    data.getValue = [record, values](const QString& name) -> std::optional<QString> {
        bool ok = false;
        const int cell = name.mid(1).toInt(&ok);
        if (!name.startsWith(u'V') || !ok)
            return std::nullopt;
        return values.at(static_cast<std::size_t>(*record)).value(cell);
    };
    data.isNote = std::move(isNote);
    Placeholders answers(data);
    const auto compiled = TableTemplate::Compile(*node, {}, answers, QGuiApplication::font());
    EXPECT_TRUE(compiled);
    Laid out;
    out.layout = std::make_unique<TableLayout>(compiled->format(), compiled->styles());
    answers.fill();
    out.head = compiled->headerRows(answers);
    for (const TableRow& row : out.head)
        out.layout->measureHead(row);
    for (std::size_t k = 0; k < values.size(); ++k) {
        *record = static_cast<int>(k);
        answers.fill();
        for (TableRow& row : compiled->detailRows(answers)) {
            out.indexes.push_back(out.layout->measure(row));
            out.rows.push_back(std::move(row));
        }
    }
    const qreal needed = out.layout->requiredWidth(width, least);
    const qreal fit = needed > width ? std::max(width / needed, least) : 1;
    out.layout->setAvailableWidth(width / fit);
    for (const TableRow& row : out.head)
        out.laidHead.push_back(out.layout->layOut(row, true));
    for (const TableRow& row : out.rows)
        out.laid.push_back(out.layout->layOut(row));
    return out;
}

// A list of four columns: a date and time, a number, a code and free text.
// A list of four columns under `captions`; `padding`: the cells', above and below, then left
// and right (CSS pixels).
QString fourColumnList(const QString& padding,
    const QStringList& captions = { QStringLiteral("Start time"), QStringLiteral("Cycle"), QStringLiteral("Process"),
        QStringLiteral("Observations") })
{
    QString head;
    for (const QString& caption : captions)
        head += QStringLiteral("<th>") + caption + QStringLiteral("</th>");
    return QStringLiteral(R"(<table width="100%" border="1" cellspacing="0" cellpadding=")") + padding
        + QStringLiteral(R"(" style="font-size:7pt"><tr>)") + head
        + QStringLiteral(
            R"(</tr><detail><tr><td>[V0]</td><td>[V1]</td><td>[V2]</td><td>[V3]</td></tr></detail></table>)");
}
const QString kFourColumnList = fourColumnList(QStringLiteral("0 1"));

// The lists' notes: their fourth cell.
bool isObservation(const QString& name)
{
    return name == u"V3";
}

QStringList row(const QString& observation)
{
    return { QStringLiteral("25 Jun 2016 21:03:56"), QStringLiteral("2316"), QStringLiteral("STEAM (121)"),
        observation };
}

qreal widthOf(const LaidRow::Cell& cell)
{
    return cell.boxRight - cell.boxLeft;
}

int glyphsOf(const LaidRow::Cell& cell)
{
    int glyphs = 0;
    for (const LaidRow::Line& line : *cell.lines)
        for (const QGlyphRun& run : line.runs)
            glyphs += static_cast<int>(run.glyphIndexes().size());
    return glyphs;
}

} // namespace

TEST(ReportTable, ShortTextsStandWholeAndFreeTextWrapsInWhatIsLeft)
{
    (void)uitest::app();
    QString note = QStringLiteral("Wrapped set, double pouch, moved to tray 4 and run again after the "
                                  "second vacuum test of the day.");
    note = note + QLatin1Char(' ') + note + QLatin1Char(' ') + note;
    const struct {
        const char* name;
        qreal width;
    } cases[] = {
        { "a page with room for the short texts and more", kWidth },
        { "a page that leaves the free text little", 3500 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Laid t = layOut(kFourColumnList, { row(QStringLiteral("ok")), row(note), row(QString()) }, c.width);
        EXPECT_NEAR(t.layout->frameWidth(), c.width, 1); // a page-wide table
        const LaidRow& wrapped = t.laid[1];
        for (const LaidRow& laid : t.laid)
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_EQ(laid.cells[k].lines->size(), 1U) << "cell " << k << " wrapped";
        // The free text takes what the short ones leave of the frame, and wraps within it.
        const qreal others = widthOf(wrapped.cells[0]) + widthOf(wrapped.cells[1]) + widthOf(wrapped.cells[2]);
        EXPECT_NEAR(widthOf(wrapped.cells[3]) + others, t.layout->frameWidth() - 5 * t.layout->rowGap(), 1);
        EXPECT_GT(wrapped.cells[3].lines->size(), 1U);
        const qreal room = widthOf(wrapped.cells[3]) - 2 * (wrapped.cells[3].left - wrapped.cells[3].boxLeft);
        for (const LaidRow::Line& line : *wrapped.cells[3].lines)
            EXPECT_LE(line.width, room + 0.01);
        EXPECT_EQ(glyphsOf(wrapped.cells[3]), note.size() - note.count(QLatin1Char(' ')));
        EXPECT_GT(wrapped.height, t.laid[0].height);
        EXPECT_EQ(t.laid[0].height, t.laid[2].height);
    }
}

// Too narrow for its short texts whole, a list wraps the names among them between their
// words before a date, a code or a number wraps at all.
TEST(ReportTable, ANarrowListWrapsNamesBeforeDatesAndCodes)
{
    (void)uitest::app();
    const QString list = fourColumnList(QStringLiteral("0 1"),
        { QStringLiteral("Start"), QStringLiteral("Operator"), QStringLiteral("Process"), QStringLiteral("Cycle") });
    const QStringList values = { QStringLiteral("25 Jun 2016 21:03:56"), QStringLiteral("Jean-Pierre O'Brien"),
        QStringLiteral("STEAM (121)"), QStringLiteral("2316") };
    bool onlyTheName = false;
    for (qreal width = 6000; width >= 1000; width -= 100) {
        SCOPED_TRACE(width);
        const Laid t = layOut(list, { values }, width);
        const auto lines = [&t](std::size_t cell) { return t.laid[0].cells[cell].lines->size(); };
        for (const std::size_t other : { 0U, 2U, 3U }) {
            if (lines(other) > 1) {
                EXPECT_GT(lines(1), 1U) << "cell " << other << " wrapped before the name";
            }
        }
        onlyTheName = onlyTheName || (lines(1) > 1 && lines(0) == 1 && lines(2) == 1 && lines(3) == 1);
    }
    EXPECT_TRUE(onlyTheName);
}

// A note of 10 kB without a blank breaks inside its column, over many lines; the other rows
// keep their height, their texts whole on one line.
TEST(ReportTable, AWordWiderThanItsColumnBreaksInsideItAndChangesNoOtherRow)
{
    (void)uitest::app();
    const QString word = QString(10240, QLatin1Char('x')).replace(7, 1, QLatin1Char('Y'));
    const Laid plain = layOut(kFourColumnList, { row(QStringLiteral("ok")), row(QStringLiteral("fine")) });
    const Laid with = layOut(kFourColumnList, { row(QStringLiteral("ok")), row(word), row(QStringLiteral("fine")) });
    ASSERT_EQ(with.laid.size(), 3U);
    for (const std::size_t r : { 0U, 2U })
        for (const LaidRow::Cell& cell : with.laid[r].cells)
            EXPECT_EQ(cell.lines->size(), 1U) << "row " << r;
    EXPECT_EQ(with.laid[0].height, plain.laid[0].height);
    EXPECT_EQ(with.laid[2].height, plain.laid[1].height);
    const LaidRow::Cell& cell = with.laid[1].cells[3];
    const qreal room = widthOf(cell) - 2 * (cell.left - cell.boxLeft);
    EXPECT_GT(cell.lines->size(), 50U);
    for (const LaidRow::Line& line : *cell.lines)
        EXPECT_LE(line.width, room + 0.01);
    EXPECT_EQ(glyphsOf(cell), word.size());
    // Its lines are those of the text's own font, one under the other.
    const qreal line = cell.lines->at(1).top - cell.lines->at(0).top;
    EXPECT_NEAR(with.laid[1].height, line * static_cast<qreal>(cell.lines->size()), 1);
    EXPECT_NEAR(line, with.laid[0].cells[3].lines->front().bottom - with.laid[0].cells[3].lines->front().top, 0.01);
}

namespace {

// As many columns of long captions over short values as given, and the values of a row.
std::pair<QString, QStringList> captionedList(int columns)
{
    QString heads;
    QString cells;
    QStringList values;
    for (int c = 0; c < columns; ++c) {
        heads += QStringLiteral("<th>Sterilizer Parameters</th>");
        cells += QStringLiteral("<td>[V%1]</td>").arg(c);
        values << QString::number(c);
    }
    return { QStringLiteral(R"(<table width="100%" border="1" cellspacing="0" cellpadding="0 1" )"
                            R"(style="font-size:7pt"><tr>)")
            + heads + QStringLiteral("</tr><detail><tr>") + cells + QStringLiteral("</tr></detail></table>"),
        values };
}

} // namespace

TEST(ReportTable, CaptionsStandUprightOnlyWhereTheirWordsDoNotFitAboveTheColumns)
{
    (void)uitest::app();
    const auto listOf = [](int columns) { return captionedList(columns); };
    for (const auto& [columns, upright] : { std::pair { 4, false }, { 28, true } }) {
        SCOPED_TRACE(columns);
        const auto [xml, values] = listOf(columns);
        const Laid t = layOut(xml, { values });
        EXPECT_EQ(t.layout->captionsTurned(), upright);
        ASSERT_EQ(t.laidHead.size(), 1U);
        for (const LaidRow::Cell& caption : t.laidHead[0].cells) {
            EXPECT_EQ(caption.turned, upright);
            // Its words whole: on one line where the columns leave room, else a word a line.
            EXPECT_EQ(caption.lines->size(), upright ? 2U : 1U);
            if (upright) {
                // Across its column the lines' heights; along it no line longer than the head.
                EXPECT_LE(caption.lines->back().bottom, widthOf(caption) + 0.01);
                for (const LaidRow::Line& line : *caption.lines)
                    EXPECT_LE(line.width, caption.length + 0.01);
            } else {
                for (const LaidRow::Line& line : *caption.lines)
                    EXPECT_LE(line.width, widthOf(caption) + 0.01);
            }
        }
        // The values stand whole under them.
        for (const LaidRow::Cell& cell : t.laid[0].cells)
            EXPECT_EQ(cell.lines->size(), 1U);
    }
}

// The pages are counted before they are laid out: a row's height is known from the first
// pass, a text that wraps laid out from what the layout kept of it, without its record read
// again.
TEST(ReportTable, ARowsHeightIsKnownFromTheFirstPassEvenWhereItsTextWraps)
{
    (void)uitest::app();
    const QString note = QStringLiteral("a note long enough to be free text and to wrap in what its column gets");
    const Laid t
        = layOut(kFourColumnList, { row(QStringLiteral("ok")), row(note), row(QStringLiteral("short note")) }, 3500);
    ASSERT_EQ(t.indexes.size(), 3U);
    const auto first = t.layout->heightOf(t.indexes[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, t.laid[0].height);
    ASSERT_GT(t.laid[1].cells[3].lines->size(), 1U);
    const auto wrapped = t.layout->heightOf(t.indexes[1]);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*wrapped, t.laid[1].height);
    EXPECT_GT(*wrapped, *first);
    ASSERT_TRUE(t.layout->heightOf(t.indexes[2]));
    EXPECT_EQ(*t.layout->heightOf(t.indexes[2]), t.laid[2].height);
    // The same note where its column holds it on one line.
    const Laid wide = layOut(kFourColumnList, { row(note) }, 40000);
    ASSERT_TRUE(wide.layout->heightOf(wide.indexes[0]));
    EXPECT_EQ(*wide.layout->heightOf(wide.indexes[0]), wide.laid[0].height);
}

// Upright captions are part of the page the preview keeps and reads back to draw.
TEST(ReportTable, UprightCaptionsDrawAlikeFromThePreviewsStore)
{
    (void)uitest::app();
    const auto [xml, values] = captionedList(28);
    ReportData data;
    data.recordCount = 3;
    data.getValue = [values = values](const QString& name) -> std::optional<QString> {
        return name.startsWith(u'V') ? std::optional(values.value(name.mid(1).toInt())) : std::nullopt;
    };
    BandedReport report(
        TReportTemplate::LoadFromText(QStringLiteral("<report>") + xml + QStringLiteral("</report>")), data);
    std::vector<ReportPage> pages;
    ASSERT_TRUE(report.run({}, [&pages](ReportPage&& page) { pages.push_back(std::move(page)); }));
    ASSERT_EQ(pages.size(), 1U);
    const auto picture = [&report](const ReportPage& page) {
        const QSizeF size = report.pageSetup().printable() * 100 / kLayoutDpi;
        QImage image(size.toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(100.0 / kLayoutDpi, 100.0 / kLayoutDpi);
        page.paint(painter);
        return image;
    };
    PageStore store;
    store.add(pages.front());
    const QImage before = picture(pages.front());
    EXPECT_TRUE(picture(store.page(0)) == before);
}

// Where a short text breaks: between two words of letters, or after a sign standing alone;
// a number keeps the word after it, a word the number after it.
TEST(ReportTable, AShortTextBreaksOnlyBetweenItsPhrases)
{
    const struct {
        const char* text;
        QStringList phrases;
    } cases[] = {
        { "134 C / 4 min", { "134 C /", "4 min" } },
        { "1/2h / 60°C", { "1/2h /", "60°C" } },
        { "Dovresk / 60°C", { "Dovresk /", "60°C" } },
        { "Jean-Pierre O'Brien", { "Jean-Pierre", "O'Brien" } },
        { "Terragene <Bionova>", { "Terragene", "<Bionova>" } },
        { "Steris & Co", { "Steris &", "Co" } },
        { "STEAM (121)", { "STEAM (121)" } },
        { "Tuttnauer 3870 ELV", { "Tuttnauer 3870 ELV" } },
        { "25 Jun 2016 21:03:56", { "25 Jun 2016 21:03:56" } },
        { "121 °C", { "121 °C" } },
        { "tray 4", { "tray 4" } },
        { "2316", { "2316" } },
        { "", { "" } },
        // Each line on its own.
        { "Steam flash\u2028134 C / 4 min", { "Steam", "flash\u2028134 C /", "4 min" } },
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        QStringList phrases;
        qsizetype from = 0;
        for (const qsizetype at : ShortTextBreaks(text)) {
            phrases << text.mid(from, at - from).trimmed();
            from = at;
        }
        phrases << text.mid(from);
        EXPECT_EQ(phrases, c.phrases);
    }
}

namespace {

// The glyphs of each line of a cell.
std::vector<int> lineGlyphs(const LaidRow::Cell& cell)
{
    std::vector<int> counts;
    for (const LaidRow::Line& line : *cell.lines) {
        int glyphs = 0;
        for (const QGlyphRun& run : line.runs)
            glyphs += static_cast<int>(run.glyphIndexes().size());
        counts.push_back(glyphs);
    }
    return counts;
}

// Whether lines of these glyph counts hold `text`'s phrases whole, one or more a line.
bool holdsWholePhrases(const std::vector<int>& lines, const QString& text)
{
    std::vector<int> phrases;
    qsizetype from = 0;
    std::vector<qsizetype> breaks = ShortTextBreaks(text);
    breaks.push_back(text.size());
    for (const qsizetype at : breaks) {
        const QString phrase = text.mid(from, at - from);
        phrases.push_back(static_cast<int>(phrase.size() - phrase.count(QLatin1Char(' '))));
        from = at;
    }
    std::size_t p = 0;
    for (const int line : lines) {
        int held = 0;
        while (p < phrases.size() && held < line)
            held += phrases[p++];
        if (held != line)
            return false;
    }
    return p == phrases.size();
}

} // namespace

// A list too wide for its short texts whole at the page's width: the width they lack comes
// from the column where the fewest of them then wrap, each between its phrases ("134 C /"
// over "4 min", never a word a line); dates, numbers and codes stay whole, and each row's
// height is still known from the first pass.
TEST(ReportTable, ANarrowListBreaksItsShortTextsBetweenPhrasesWhereTheFewestWrap)
{
    (void)uitest::app();
    const QString list
        = QStringLiteral(R"(<table width="100%" border="1" cellspacing="0" cellpadding="0 1" style="font-size:7pt">)"
                         R"(<tr><th>Start</th><th>Program</th><th>Process</th><th>Conditions</th><th>Cycle</th></tr>)"
                         R"(<detail><tr><td>[V0]</td><td>[V1]</td><td>[V2]</td><td>[V3]</td><td>[V4]</td></tr>)"
                         R"(</detail></table>)");
    std::vector<QStringList> values;
    for (int k = 0; k < 10; ++k)
        values.push_back({ QStringLiteral("25 Jun 2016 21:03:56"),
            k == 3 ? QStringLiteral("1/2h / 60°C") : QStringLiteral("4h / 37°C"), QStringLiteral("STEAM (121)"),
            QStringLiteral("134 C / 4 min"), QString::number(2316 + k) });
    bool someWrapped = false;
    bool onlyTheLongProgram = false;
    for (qreal width = 4000; width >= 3300; width -= 25) {
        SCOPED_TRACE(width);
        const Laid t = layOut(list, values, width);
        int wrapped = 0;
        for (std::size_t r = 0; r < t.laid.size(); ++r) {
            const LaidRow& laid = t.laid[r];
            for (const std::size_t whole : { 0U, 2U, 4U })
                EXPECT_EQ(laid.cells[whole].lines->size(), 1U) << "row " << r << " cell " << whole;
            bool rowWrapped = false;
            for (const std::size_t cell : { 1U, 3U }) {
                const auto lines = lineGlyphs(laid.cells[cell]);
                EXPECT_TRUE(holdsWholePhrases(lines, values[r][static_cast<int>(cell)]))
                    << "row " << r << " cell " << cell << " broken inside a phrase";
                rowWrapped = rowWrapped || lines.size() > 1;
                wrapped += lines.size() > 1 ? 1 : 0;
            }
            // A row is as tall as the first pass said, on one line or wrapped.
            const auto height = t.layout->heightOf(t.indexes[r]);
            ASSERT_TRUE(height) << "row " << r;
            EXPECT_EQ(*height, laid.height) << "row " << r;
        }
        if (wrapped > 0 && !someWrapped) {
            // The first to give: the one long program, not the conditions of every row.
            EXPECT_EQ(wrapped, 1);
            EXPECT_GT(t.laid[3].cells[1].lines->size(), 1U);
            onlyTheLongProgram = true;
        }
        someWrapped = someWrapped || wrapped > 0;
    }
    EXPECT_TRUE(onlyTheLongProgram);
}

// Where the short texts do not all fit whole, the width is shared so that the fewest rows
// wrap (a row wraps where any of its cells does). A long program in one row gives up its
// width before the observations of two rows wrap; past the program's width, a long setting
// in one more row before them; and where the long programs are those of the rows whose
// observations are long, the observations give the rest at no row's cost, not the setting.
TEST(ReportTable, TheWidthGoesWhereTheFewestRowsWrap)
{
    (void)uitest::app();
    const QString list = fourColumnList(QStringLiteral("0 1"),
        { QStringLiteral("Start"), QStringLiteral("Cycle"), QStringLiteral("Set"), QStringLiteral("Note") });
    const auto observations = isObservation;
    const QString longProgram = QStringLiteral("12h / 121°C / 30 min");
    const QString shortProgram = QStringLiteral("4h / 37°C");
    const QString longSetting = QStringLiteral("134 C / 4 min / 2");
    const QString shortSetting = QStringLiteral("134 C / 4 min");
    const QString longNote = QStringLiteral("observation 99");
    const QString shortNote = QStringLiteral("none");
    constexpr int kRows = 20;
    using Rows = std::set<int>;
    const auto valuesOf = [&](const Rows& programs, const Rows& notes, const Rows& settings) {
        std::vector<QStringList> values;
        for (int k = 0; k < kRows; ++k)
            values.push_back({ QStringLiteral("25 Jun 2016 21:03:56"), programs.count(k) ? longProgram : shortProgram,
                settings.count(k) ? longSetting : shortSetting, notes.count(k) ? longNote : shortNote });
        return values;
    };
    // What each text needs whole, from a list wide enough for all of them.
    const Laid wide = layOut(list, valuesOf({ 0 }, { 0 }, { 0 }), kWidth, observations);
    const auto natural
        = [](const LaidRow::Cell& cell) { return cell.lines->front().width + 2 * (cell.left - cell.boxLeft); };
    const LaidRow& longs = wide.laid[0];
    const LaidRow& shorts = wide.laid[1];
    qreal whole = 5 * wide.layout->rowGap();
    for (const LaidRow::Cell& cell : longs.cells)
        whole += natural(cell);
    const qreal program = natural(longs.cells[1]) - natural(shorts.cells[1]);
    const qreal setting = natural(longs.cells[2]) - natural(shorts.cells[2]);
    // The fixture's proportions: a note's column keeps six ems at the least, and the short
    // texts whole with it need more than 0.9 of the program's width; the program gives more
    // than twice what the setting gives; and a little more than the program gives is less
    // than what the long note needs over its least.
    const qreal pad = 2 * (longs.cells[3].left - longs.cells[3].boxLeft);
    const qreal noteOver = natural(longs.cells[3]) - (6 * 7 * kLayoutDpi / 72.0 + pad);
    const qreal little = 20; // layout units
    ASSERT_GT(0.9 * program, noteOver);
    ASSERT_GT(program, 2 * setting);
    ASSERT_GT(noteOver, 2 * little);

    const struct {
        const char* what;
        Rows programs;
        Rows notes;
        qreal lacking;
        Rows wrapped;
    } cases[] = {
        { "the program gives it", { 5 }, { 0, 10 }, 0.9 * program, { 5 } },
        { "then the setting", { 5 }, { 0, 10 }, program + little, { 5, 15 } },
        { "the notes of the rows that wrap anyway", { 0, 10 }, { 0, 10 }, program + little, { 0, 10 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<QStringList> values = valuesOf(c.programs, c.notes, { 15 });
        const Laid t = layOut(list, values, whole - c.lacking, observations);
        EXPECT_LE(t.layout->frameWidth(), whole - c.lacking + 1);
        Rows wrapped;
        for (int r = 0; r < kRows; ++r) {
            const LaidRow& laid = t.laid[static_cast<std::size_t>(r)];
            EXPECT_EQ(laid.cells[0].lines->size(), 1U) << "row " << r;
            for (const std::size_t cell : { 1U, 2U })
                EXPECT_TRUE(holdsWholePhrases(lineGlyphs(laid.cells[cell]), values[r][static_cast<int>(cell)]))
                    << "row " << r << " cell " << cell << " broken inside a phrase";
            for (const LaidRow::Cell& cell : laid.cells)
                if (cell.lines->size() > 1)
                    wrapped.insert(r);
            const auto height = t.layout->heightOf(t.indexes[static_cast<std::size_t>(r)]);
            ASSERT_TRUE(height) << "row " << r;
            EXPECT_EQ(*height, laid.height) << "row " << r;
        }
        EXPECT_EQ(wrapped, c.wrapped);
    }
}

// At the least size a list may be printed at, a row that would take two lines for a little
// width takes it from the cells' padding, down to half of it, and no more than it needs; one
// that needs more than that wraps with its padding whole, and one that fits keeps it whole.
TEST(ReportTable, AtTheLeastSizeThePaddingGivesWayBeforeARowWraps)
{
    (void)uitest::app();
    const QString list = fourColumnList(QStringLiteral("0 4"));
    const auto observations = isObservation;
    std::vector<QStringList> values;
    for (int k = 0; k < 10; ++k)
        values.push_back(row(k % 3 == 0 ? QStringLiteral("observation 123") : QStringLiteral("ok")));
    const Laid wide = layOut(list, values, kWidth, observations);
    const auto padOf = [](const LaidRow::Cell& cell) { return cell.left - cell.boxLeft; };
    const qreal pad = padOf(wide.laid[0].cells[0]);
    ASSERT_NEAR(pad, 4 * kPixel, 0.5);
    qreal whole = 5 * wide.layout->rowGap();
    for (const LaidRow::Cell& cell : wide.laid[0].cells)
        whole += cell.lines->front().width + 2 * pad;

    constexpr qreal kLeast = 0.5;
    const struct {
        const char* what;
        qreal room; // at the least size
        qreal leastPad;
        qreal mostPad;
        std::size_t noteLines;
    } cases[] = {
        { "short of a quarter of the padding", whole - 2 * pad, pad * 0.7, pad * 0.8, 1 },
        { "short of more than half of it", whole - 5 * pad, pad, pad, 2 },
        { "whole at the least size", whole + 1, pad, pad, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qreal width = c.room * kLeast;
        const Laid t = layOut(list, values, width, observations, kLeast);
        EXPECT_LE(t.layout->frameWidth(), c.room + 1);
        for (std::size_t r = 0; r < values.size(); ++r) {
            const LaidRow& laid = t.laid[r];
            for (std::size_t k = 0; k < laid.cells.size(); ++k) {
                const LaidRow::Cell& cell = laid.cells[k];
                EXPECT_GE(padOf(cell), c.leastPad - 0.5) << "row " << r << " cell " << k;
                EXPECT_LE(padOf(cell), c.mostPad + 0.5) << "row " << r << " cell " << k;
                for (const LaidRow::Line& line : *cell.lines)
                    EXPECT_LE(line.width, widthOf(cell) - 2 * padOf(cell) + 1) << "row " << r << " cell " << k;
                EXPECT_EQ(cell.lines->size(), k == 3 && r % 3 == 0 ? c.noteLines : 1U) << "row " << r << " cell " << k;
            }
            const auto height = t.layout->heightOf(t.indexes[r]);
            ASSERT_TRUE(height) << "row " << r;
            EXPECT_EQ(*height, laid.height) << "row " << r;
        }
    }
}

// Upright captions a word a line would make a list of many columns wider than its page,
// its values whole: they take longer lines (a caption on one line is narrower), and the
// table stands on the page.
TEST(ReportTable, UprightCaptionsTakeLongerLinesWhereTheirWordsWouldWidenTheTable)
{
    (void)uitest::app();
    const auto [xml, values] = captionedList(60);
    const Laid t = layOut(xml, { values });
    EXPECT_TRUE(t.layout->captionsTurned());
    EXPECT_LE(t.layout->frameWidth(), kWidth + 1);
    for (const LaidRow::Cell& caption : t.laidHead[0].cells)
        EXPECT_EQ(caption.lines->size(), 1U);
    for (const LaidRow::Cell& cell : t.laid[0].cells)
        EXPECT_EQ(cell.lines->size(), 1U);
}

// A note is free text however short: it breaks in what its column gets, where as a short
// text ("observation 123", one phrase) it would have widened its column and made the dates
// break instead.
TEST(ReportTable, ANoteBreaksInItsColumnHoweverShort)
{
    (void)uitest::app();
    const auto observations = isObservation;
    const Laid wide = layOut(kFourColumnList, { row(QStringLiteral("observation 123")) }, kWidth, observations);
    for (const LaidRow::Cell& cell : wide.laid[0].cells)
        EXPECT_EQ(cell.lines->size(), 1U);
    // Narrower than the row on one line, wide enough for its dates, number and code.
    const auto natural
        = [](const LaidRow::Cell& cell) { return cell.lines->front().width + 2 * (cell.left - cell.boxLeft); };
    const LaidRow& one = wide.laid[0];
    const qreal others
        = natural(one.cells[0]) + natural(one.cells[1]) + natural(one.cells[2]) + 5 * wide.layout->rowGap();
    const qreal narrow = others + natural(one.cells[3]) * 0.8;
    const Laid t = layOut(kFourColumnList, { row(QStringLiteral("observation 123")) }, narrow, observations);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(t.laid[0].cells[k].lines->size(), 1U) << "cell " << k;
    EXPECT_EQ(t.laid[0].cells[3].lines->size(), 2U);
    const auto height = t.layout->heightOf(t.indexes[0]);
    ASSERT_TRUE(height);
    EXPECT_EQ(*height, t.laid[0].height);
}
