#include "ui/reports/ReportLayout.h"

#include "ui/reports/ReportRows.h"
#include "ui/reports/ReportTable.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

namespace quorvel::reports {

using Node = TReportTemplate::Node;

namespace {

// A document's own margin (4 pixels) around its content.
constexpr qreal kDocumentMargin = 4 * kPixel;
// Laid out without page breaks of its own: the report cuts where it must.
constexpr qreal kUnpaged = 1e7;
// How far a cut through a document keeps from the lines on either side of it.
constexpr qreal kClear = 0.5;
// Lines break between words, and inside a word wider than the page: no text makes a page
// wider (and the report smaller).
constexpr QTextOption::WrapMode kWrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
// A report wider than its page is printed smaller, but its smallest text no smaller than
// this (in points): beyond, its short texts wrap instead.
constexpr qreal kLegiblePoints = 6;
// A rule of the band at the top of a page (<hr/>): the space above and below it, its own.
constexpr qreal kRuleSpace = 3 * kPixel;
constexpr qreal kRuleWidth = kPixel;
// Records read in one step while the columns are measured, or planned while the pages are
// counted.
constexpr int kMeasuredPerStep = 256;
constexpr int kPlannedPerStep = 1024;
// The page numbers a band is measured with before the pages are counted: wider than any.
constexpr int kProbePage = 888888;

// The detail's rows of the range's first records as the first reading filled them, kept
// compactly (a text of the range's records one after the other) while they take no more than
// a given size, so that the second reading takes them from here instead of reading and
// filling them again; the records after the first that does not fit are read again.
class KeptRows {
public:
    explicit KeptRows(qsizetype bytes)
        : m_limit(bytes)
    {
    }

    // The rows of the next record of the first reading.
    void keep(const std::vector<TableRow>& rows)
    {
        if (m_full)
            return;
        qsizetype size = 0;
        for (const TableRow& row : rows) {
            size += static_cast<qsizetype>(sizeof(std::uint32_t) + row.size() * sizeof(Cell));
            for (const TableCell& cell : row)
                size += cell.text.size() * static_cast<qsizetype>(sizeof(QChar));
        }
        if (m_bytes + size > m_limit || m_cells.size() + 0x10000 > std::numeric_limits<std::uint32_t>::max()) {
            m_full = true;
            return;
        }
        m_bytes += size;
        m_recordRows.push_back(static_cast<std::uint32_t>(m_rowCells.size()));
        for (const TableRow& row : rows) {
            m_rowCells.push_back(static_cast<std::uint32_t>(m_cells.size()));
            for (const TableCell& cell : row) {
                m_text += cell.text;
                m_cells.push_back({ static_cast<std::uint16_t>(cell.column), static_cast<std::uint16_t>(cell.span),
                    static_cast<std::uint16_t>(cell.style), cell.note, static_cast<std::uint32_t>(m_text.size()) });
                if (!cell.formats.isEmpty())
                    m_formats.emplace(static_cast<std::uint32_t>(m_cells.size() - 1), cell.formats);
            }
        }
    }

    // The rows of record `record`, where they were kept.
    [[nodiscard]] std::optional<std::vector<TableRow>> rowsOf(int record) const
    {
        if (record < 0 || static_cast<std::size_t>(record) >= m_recordRows.size())
            return std::nullopt;
        const auto k = static_cast<std::size_t>(record);
        const std::size_t firstRow = m_recordRows[k];
        const std::size_t endRow = k + 1 < m_recordRows.size() ? m_recordRows[k + 1] : m_rowCells.size();
        std::vector<TableRow> rows;
        rows.reserve(endRow - firstRow);
        for (std::size_t r = firstRow; r < endRow; ++r) {
            const std::size_t first = m_rowCells[r];
            const std::size_t end = r + 1 < m_rowCells.size() ? m_rowCells[r + 1] : m_cells.size();
            TableRow row;
            row.reserve(end - first);
            for (std::size_t c = first; c < end; ++c) {
                const Cell& cell = m_cells[c];
                const qsizetype from = c > 0 ? m_cells[c - 1].end : 0;
                TableCell out;
                out.column = cell.column;
                out.span = cell.span;
                out.style = cell.style;
                out.note = cell.note;
                out.text = m_text.mid(from, cell.end - from);
                if (const auto formats = m_formats.find(static_cast<std::uint32_t>(c)); formats != m_formats.end())
                    out.formats = formats->second;
                row.push_back(std::move(out));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    struct Cell {
        std::uint16_t column;
        std::uint16_t span;
        std::uint16_t style;
        bool note;
        std::uint32_t end; // of its text in m_text
    };
    qsizetype m_limit;
    qsizetype m_bytes = 0;
    bool m_full = false;
    QString m_text;
    std::vector<Cell> m_cells;
    std::vector<std::uint32_t> m_rowCells; // each row's first cell
    std::vector<std::uint32_t> m_recordRows; // each record's first row
    std::map<std::uint32_t, QList<QTextLayout::FormatRange>> m_formats;
};

bool shown(const Node& object, const std::set<QString>& visible)
{
    return object.attribute(QStringLiteral("visible")) != u"false"
        || visible.count(object.attribute(QStringLiteral("name")));
}

bool holdsDetail(const Node& node)
{
    if (node.kind != Node::Kind::Element)
        return false;
    if (node.name == u"detail")
        return true;
    return std::any_of(node.children.begin(), node.children.end(), holdsDetail);
}

bool blank(const Node& node)
{
    return node.kind == Node::Kind::Text && node.text.trimmed().isEmpty();
}

// A part of the template as a small document of its own, `width` layout units wide.
std::shared_ptr<QTextDocument> documentOf(const QString& title, const QString& body, const QFont& font, qreal width)
{
    auto document = std::make_shared<QTextDocument>();
    document->setDefaultFont(font);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(kWrap);
    document->setDefaultTextOption(option);
    document->documentLayout()->setPaintDevice(&layoutDevice());
    document->setHtml(DocumentHtml(title, body));
    document->setPageSize(QSizeF(width, kUnpaged));
    (void)document->size(); // laid out now
    return document;
}

qreal pointSizeOf(const QFont& font)
{
    return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * qreal(72) / kLayoutDpi;
}

} // namespace

QSizeF PageSetup::printable() const
{
    const QPageLayout layout(QPageSize(QPageSize::A4), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    const QRect rect = layout.paintRectPixels(kLayoutDpi);
    return QSizeF(rect.width(), rect.height());
}

// The template cut into its bands: what comes before the detail, the detail (a table's
// rows, or a block), what comes after.
struct BandedReport::Bands {
    std::vector<const Node*> header;
    std::vector<const Node*> footer;
    const Node* block = nullptr; // a <detail> of its own: one block per record
    const Node* table = nullptr; // a table whose rows hold the <detail>
    std::vector<const Node*> whole; // a detail elsewhere: printed as one document

    Bands(const Node& root, const ReportData& data)
    {
        std::vector<const Node*> parts;
        flatten(root, data, parts);
        bool after = false;
        for (const Node* part : parts) {
            if (!after && holdsDetail(*part)) {
                after = true;
                if (part->name == u"detail")
                    block = part;
                else if (part->name == u"table")
                    table = part;
                else
                    whole.push_back(part);
                continue;
            }
            (after ? footer : header).push_back(part);
        }
    }

private:
    // The template's top level with its shown objects opened up, and the parts around the
    // detail that only print where a value is there decided at once.
    static void flatten(const Node& parent, const ReportData& data, std::vector<const Node*>& out)
    {
        for (const Node& child : parent.children) {
            if (child.kind == Node::Kind::Element && holdsDetail(child)) {
                if (child.name == u"object") {
                    if (shown(child, data.visibleObjects))
                        flatten(child, data, out);
                    continue;
                }
                if (child.name == u"when") {
                    if (!FillPlaceholders(child.attribute(QStringLiteral("filled")), data).trimmed().isEmpty())
                        flatten(child, data, out);
                    continue;
                }
            }
            out.push_back(&child);
        }
    }
};

// A part of the band at the top of every page: a table of texts, laid out by rows as the
// list is; a rule; or anything else as a small document.
struct BandedReport::BandPart {
    enum class Kind { Rows, Rule, Document };
    Kind kind = Kind::Document;
    std::vector<const Node*> nodes;
    std::unique_ptr<Placeholders> answers;
    std::optional<TableTemplate> table;
    std::unique_ptr<TableLayout> layout;
    std::shared_ptr<QTextDocument> document;
    bool perPage = false; // a document whose text changes from page to page
    qreal height = 0;
};

// Fills pages from the top down and hands each on when it is full; the band heads every
// page. A dry pager only counts the pages: nothing is drawn or handed on.
class BandedReport::Pager {
public:
    Pager(QSizeF page, qreal fit, bool dry, qreal band, const RunControl& control,
        const std::function<void(ReportPage&&)>& deliver, std::function<void()> drawBand)
        : m_page(page)
        , m_fit(fit)
        , m_dry(dry)
        , m_band(band)
        , m_control(control)
        , m_deliver(deliver)
        , m_drawBand(std::move(drawBand))
    {
    }
    // Pages handed on (or counted) so far.
    [[nodiscard]] int delivered() const { return m_number - 1; }
    [[nodiscard]] bool dry() const { return m_dry; }

    [[nodiscard]] qreal width() const { return m_page.width(); }
    [[nodiscard]] qreal y() const { return m_y; }
    void setY(qreal y) { m_y = y; }
    [[nodiscard]] qreal room() const { return m_page.height() - m_y; }
    // What a page holds below its band.
    [[nodiscard]] qreal pageRoom() const { return m_page.height() - m_band; }
    // Whether anything stands below the band.
    [[nodiscard]] bool contentUsed() const { return m_y > m_band + 0.01; }
    [[nodiscard]] int pageNumber() const { return m_number; }
    PageDrawing& drawing() { return m_drawing; }

    void begin() { top(); }
    // Hands the page on; false when the run is to stop.
    bool nextPage()
    {
        finish();
        top();
        return !(m_control.cancelled && m_control.cancelled());
    }
    void finish()
    {
        if (m_dry) {
            ++m_number;
            return;
        }
        ReportPage page = m_drawing.take(m_number++);
        page.setFit(m_fit);
        m_deliver(std::move(page));
    }

    // A document band: on this page when it fits, else on the next; cut between two of its
    // lines where it is taller than a page, never through a table of it that a page holds.
    // Every cut is found before the first page is handed on: the document is not read again
    // once a page holding it has gone.
    bool place(const std::shared_ptr<QTextDocument>& document)
    {
        const qreal height = document->size().height();
        const qreal full = pageRoom();
        bool newPageFirst = height > room() && height <= full && contentUsed();
        std::vector<std::pair<qreal, qreal>> slices;
        qreal room = newPageFirst ? full : this->room();
        bool used = newPageFirst ? false : contentUsed();
        for (qreal from = 0; from < height;) {
            qreal to = height - from <= room ? height : cutBefore(*document, from, from + room, full);
            if (to <= from) {
                if (used) {
                    slices.emplace_back(from, from); // a page break first
                    room = full;
                    used = false;
                    continue;
                }
                to = std::min(height, from + room); // a line taller than a page: cut through it
            }
            slices.emplace_back(from, to);
            from = to;
            room = full;
            used = false;
        }
        if (slices.empty())
            slices.emplace_back(0, height);
        if (newPageFirst && !nextPage())
            return false;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            const auto [from, to] = slices[i];
            if (i > 0 && !nextPage())
                return false;
            if (to <= from)
                continue;
            if (!m_dry) {
                // A document draws every line its clip touches: a cut keeps clear of both lines.
                const qreal top = from > 0 ? from + kClear : from;
                const qreal bottom = to < height ? to - kClear : to;
                m_drawing.addDocument(
                    document, QPointF(0, m_y + top - from), QRectF(0, top, m_page.width(), bottom - top));
            }
            m_y += to - from;
        }
        return true;
    }

private:
    void top()
    {
        m_y = 0;
        if (m_drawBand)
            m_drawBand();
        m_y = m_band;
    }

    // Where a document may be cut at `limit` at the latest: between two lines of every
    // block (also those of its tables' cells), and around a table that a page holds;
    // `from` when no place before will do.
    static qreal cutBefore(const QTextDocument& document, qreal from, qreal limit, qreal pageRoom)
    {
        std::vector<std::pair<qreal, qreal>> lines;
        QAbstractTextDocumentLayout* layout = document.documentLayout();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* text = block.layout();
            if (!text)
                continue;
            const QRectF rect = layout->blockBoundingRect(block);
            const qreal origin = rect.top() - text->boundingRect().top();
            for (int i = 0; i < text->lineCount(); ++i) {
                const QTextLine line = text->lineAt(i);
                lines.emplace_back(origin + line.y(), origin + line.y() + line.height());
            }
        }
        const bool anyLine = !lines.empty();
        for (QTextFrame* frame : document.rootFrame()->childFrames()) {
            const QRectF rect = layout->frameBoundingRect(frame);
            if (rect.height() <= pageRoom)
                lines.emplace_back(rect.top(), rect.bottom());
        }
        return LowestCut(std::move(lines), from, limit, anyLine ? from : limit);
    }

    QSizeF m_page;
    qreal m_fit;
    bool m_dry;
    qreal m_band;
    const RunControl& m_control;
    const std::function<void(ReportPage&&)>& m_deliver;
    std::function<void()> m_drawBand;
    PageDrawing m_drawing;
    qreal m_y = 0;
    int m_number = 1;
};

// Everything a run keeps from one step to the next.
struct BandedReport::State {
    enum class Phase { Measure, Prepare, Place, Footer, Done };

    State(BandedReport& owner, RunControl control, std::function<void(ReportPage&&)> deliver)
        : report(owner)
        , data(owner.m_data)
        , control(std::move(control))
        , deliver(std::move(deliver))
        , bands(*owner.m_template.root(), data)
        , answers(data)
        , title(owner.m_template.title())
        , page(owner.m_setup.printable())
    {
    }

    BandedReport& report;
    ReportData data; // the report's, with the page being laid out
    RunControl control;
    std::function<void(ReportPage&&)> deliver;
    Bands bands;
    Placeholders answers;
    QString title;
    QSizeF page;
    qreal fit = 1;
    Phase phase = Phase::Measure;
    bool begun = false;
    int record = 0; // the next record of the phase

    std::vector<BandPart> band;
    qreal bandHeight = 0;

    std::optional<TableTemplate> table;
    std::unique_ptr<TableLayout> rows;
    std::vector<TableRow> headRows;
    std::vector<TableRow> footRows;
    std::vector<LaidRow> laidHead;
    qreal headHeight = 0;
    std::vector<std::uint16_t> recordRows; // the detail's rows of each record
    KeptRows kept { data.keptBytes };
    std::shared_ptr<QTextDocument> footer;
    std::shared_ptr<QTextDocument> whole;
    std::unique_ptr<Pager> pager;

    // The table's part on the page: begun, and the range's rows on it.
    bool open = false;
    int dataRows = 0;
    int flatRow = 0; // the next row of the range, counted over its records
    // The last record: its first row, its height, and whether it began a page.
    int lastRecordRow = -1;
    qreal lastRecordHeight = 0;
    bool lastRecordFirstOnPage = false;
    // The row before which a page begins, so that the footer goes with the last record.
    int forcedBreak = -1;
    bool replanned = false;

    [[nodiscard]] bool cancelled() const { return control.cancelled && control.cancelled(); }
    void progress(int pageNumber, int done) const
    {
        if (control.progress)
            control.progress({ pageNumber, done, data.recordCount });
    }
    void moveTo(int k) const
    {
        if (data.moveTo)
            data.moveTo(k);
    }
    [[nodiscard]] bool dry() const { return pager->dry(); }
    // The tables and rules span the page's width: a document's margin is its own.
    [[nodiscard]] qreal tableWidth() const { return page.width(); }

    // ---- first: the band and the header, then every record read once for the columns ----

    void buildBand()
    {
        std::vector<const Node*> pending;
        const auto flush = [&] {
            if (pending.empty())
                return;
            BandPart part;
            part.kind = BandPart::Kind::Document;
            part.nodes = std::move(pending);
            pending.clear();
            band.push_back(std::move(part));
        };
        for (const Node* node : bands.header) {
            if (blank(*node))
                continue;
            if (node->isElement(u"hr")) {
                flush();
                BandPart part;
                part.kind = BandPart::Kind::Rule;
                part.height = 2 * kRuleSpace + kRuleWidth;
                band.push_back(std::move(part));
                continue;
            }
            if (node->isElement(u"table")) {
                auto answersOfPart = std::make_unique<Placeholders>(data);
                auto compiled = TableTemplate::CompileBand(*node, data.visibleObjects, *answersOfPart, report.m_font);
                if (compiled) {
                    flush();
                    BandPart part;
                    part.kind = BandPart::Kind::Rows;
                    part.answers = std::move(answersOfPart);
                    part.layout = std::make_unique<TableLayout>(compiled->format(), compiled->styles());
                    part.table = std::move(compiled);
                    band.push_back(std::move(part));
                    continue;
                }
            }
            pending.push_back(node);
        }
        flush();
    }

    void begin()
    {
        if (data.countRecords)
            data.recordCount = data.countRecords();
        buildBand();
        if (bands.table)
            table = TableTemplate::Compile(*bands.table, data.visibleObjects, answers, report.m_font);
        if (table) {
            rows = std::make_unique<TableLayout>(table->format(), table->styles());
            answers.fill();
            headRows = table->headerRows(answers);
            for (const TableRow& row : headRows)
                rows->measureHead(row);
        }
    }

    void measure()
    {
        const int last = std::min(record + kMeasuredPerStep, data.recordCount);
        for (; record < last; ++record) {
            moveTo(record);
            answers.fill();
            const std::vector<TableRow> detail = table->detailRows(answers);
            for (const TableRow& row : detail)
                (void)rows->measure(row);
            kept.keep(detail);
            recordRows.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(detail.size(), 0xffff)));
        }
        progress(0, record);
    }

    // ---- then the page: its size (a report wider than the page is printed smaller) -----------

    [[nodiscard]] std::vector<TableRow> bandRows(BandPart& part) const
    {
        part.answers->fill();
        return part.table->headerRows(*part.answers);
    }

    void prepare()
    {
        // The footer, as it reads after the last record; a table that cannot be laid out by
        // rows prints whole.
        std::vector<const Node*> wholeParts = bands.whole;
        if (bands.table && !table)
            wholeParts.insert(wholeParts.begin(), bands.table);
        const QString wholeHtml = wholeParts.empty() ? QString() : PartsHtml(wholeParts, data);
        const QString footerHtml = PartsHtml(bands.footer, data);
        if (table) {
            footRows = table->footerRows(answers);
            for (const TableRow& row : footRows)
                (void)rows->measure(row);
        }
        // The band as its widest page number reads it.
        data.page = data.pages = kProbePage;
        std::vector<QString> bandHtml(band.size());
        for (std::size_t i = 0; i < band.size(); ++i) {
            BandPart& part = band[i];
            if (part.kind == BandPart::Kind::Rows) {
                for (const TableRow& row : bandRows(part))
                    (void)part.layout->measure(row);
            } else if (part.kind == BandPart::Kind::Document) {
                bandHtml[i] = PartsHtml(part.nodes, data);
                data.page = data.pages = 1;
                part.perPage = PartsHtml(part.nodes, data) != bandHtml[i];
                data.page = data.pages = kProbePage;
            }
        }

        const qreal width = page.width();
        std::vector<TableLayout*> tables;
        if (rows)
            tables.push_back(rows.get());
        for (BandPart& part : band)
            if (part.kind == BandPart::Kind::Rows)
                tables.push_back(part.layout.get());
        qreal smallest = pointSizeOf(report.m_font);
        for (const TableLayout* layout : tables)
            if (const qreal size = layout->smallestPointSize(); size > 0)
                smallest = std::min(smallest, size);
        const qreal least = smallest > kLegiblePoints ? kLegiblePoints / smallest : 1;
        qreal needed = width;
        for (TableLayout* layout : tables)
            needed = std::max(needed, layout->requiredWidth(width, least));
        const auto documents = [&](qreal w) {
            footer = documentOf(title, footerHtml, report.m_font, w);
            whole = wholeHtml.isEmpty() ? nullptr : documentOf(title, wholeHtml, report.m_font, w);
            for (std::size_t i = 0; i < band.size(); ++i)
                if (band[i].kind == BandPart::Kind::Document)
                    band[i].document = documentOf(title, bandHtml[i], report.m_font, w);
        };
        documents(width);
        needed = std::max(needed, footer->size().width());
        if (whole)
            needed = std::max(needed, whole->size().width());
        for (const BandPart& part : band)
            if (part.document)
                needed = std::max(needed, part.document->size().width());
        if (needed > width) {
            fit = std::max(width / needed, least);
            page = QSizeF(width / fit, page.height() / fit);
            documents(page.width());
        }
        if (rows) {
            rows->setAvailableWidth(tableWidth());
            for (const TableRow& row : headRows) {
                laidHead.push_back(rows->layOut(row, true));
                headHeight += laidHead.back().height + rows->rowGap();
            }
        }
        bandHeight = 0;
        for (BandPart& part : band) {
            if (part.kind == BandPart::Kind::Rows) {
                part.layout->setAvailableWidth(tableWidth());
                part.height = part.layout->topEdge() + part.layout->bottomEdge();
                const std::vector<TableRow> texts = bandRows(part);
                for (std::size_t r = 0; r < texts.size(); ++r)
                    part.height += part.layout->layOut(texts[r]).height + (r > 0 ? part.layout->rowGap() : 0);
            } else if (part.kind == BandPart::Kind::Document) {
                part.height = part.document->size().height();
            }
            bandHeight += part.height;
        }
        if (!band.empty())
            bandHeight += kDocumentMargin;
        data.page = data.pages = 0;
        startPass(true);
    }

    // ---- the pages: counted first (dry), then laid out -----------------------------------------------

    void startPass(bool dryRun)
    {
        pager = std::make_unique<Pager>(page, fit, dryRun, bandHeight, control, deliver, [this] { drawBand(); });
        record = 0;
        flatRow = 0;
        open = false;
        dataRows = 0;
        lastRecordRow = -1;
        lastRecordHeight = 0;
        lastRecordFirstOnPage = false;
        pager->begin();
        phase = Phase::Place;
    }

    void drawBand()
    {
        data.page = pager->pageNumber();
        if (dry())
            return;
        qreal y = 0;
        for (BandPart& part : band) {
            switch (part.kind) {
            case BandPart::Kind::Rows: {
                TableLayout& layout = *part.layout;
                layout.paintFrameTop(0, y, pager->drawing());
                qreal at = y + layout.topEdge();
                for (const TableRow& row : bandRows(part)) {
                    const LaidRow laid = layout.layOut(row);
                    layout.paint(laid, 0, at, 0, laid.height, pager->drawing());
                    at += laid.height + layout.rowGap();
                }
                layout.paintFrameBottom(0, y + part.height, pager->drawing());
                break;
            }
            case BandPart::Kind::Rule:
                pager->drawing().addRule(QRectF(0, y + kRuleSpace, tableWidth(), kRuleWidth));
                break;
            case BandPart::Kind::Document: {
                const auto document = part.perPage
                    ? documentOf(title, PartsHtml(part.nodes, data), report.m_font, page.width())
                    : part.document;
                pager->drawing().addDocument(document, QPointF(0, y), QRectF(0, 0, page.width(), part.height));
                break;
            }
            }
            y += part.height;
        }
    }

    bool placeDocument(const std::shared_ptr<QTextDocument>& document)
    {
        // A document's margin below its content and the next one's above make one.
        const qreal overlap = pager->y() > 0 ? std::min(pager->y(), kDocumentMargin) : 0;
        pager->setY(pager->y() - overlap);
        return pager->place(document);
    }

    // ---- the table's rows ---------------------------------------------------------------------------

    void openPart()
    {
        const qreal frameTop = pager->y();
        if (!dry())
            rows->paintFrameTop(0, frameTop, pager->drawing());
        qreal y = frameTop + rows->topEdge();
        for (const LaidRow& row : laidHead) {
            if (!dry())
                rows->paint(row, 0, y, 0, row.height, pager->drawing());
            y += row.height + rows->rowGap();
        }
        pager->setY(y);
        open = true;
        dataRows = 0;
    }

    void closePart()
    {
        const qreal bottom = pager->y() - rows->rowGap() + rows->bottomEdge();
        if (!dry())
            rows->paintFrameBottom(0, bottom, pager->drawing());
        pager->setY(bottom);
        open = false;
    }

    bool nextPage()
    {
        if (open)
            closePart();
        return pager->nextPage();
    }

    // What a page holds of the range's rows below the band and the table's head.
    [[nodiscard]] qreal rowRoom() const
    {
        return pager->pageRoom() - rows->topEdge() - headHeight - rows->bottomEdge();
    }

    // A row `height` tall (`row` its lines, needed only where it must be cut): on this page
    // when it fits, else on the next below the table's head; cut between two lines where it
    // is taller than a page. `index`: its place in the range (-1: a row of the table's foot).
    bool placeRow(const LaidRow* row, qreal height, int index)
    {
        const bool forced = index >= 0 && index == forcedBreak && dataRows > 0;
        const qreal needs = (open ? 0 : rows->topEdge() + headHeight) + height + rows->bottomEdge();
        if (forced || (needs > pager->room() && (dataRows > 0 || (!open && pager->contentUsed())))) {
            if (!nextPage())
                return false;
        }
        if (!open)
            openPart();
        if (index >= 0 && index == lastRecordRow)
            lastRecordFirstOnPage = dataRows == 0;
        if (height <= pager->room() - rows->bottomEdge() || !row) {
            if (!dry() && row)
                rows->paint(*row, 0, pager->y(), 0, height, pager->drawing());
            ++dataRows;
            pager->setY(pager->y() + height + rows->rowGap());
            return true;
        }
        qreal from = 0;
        while (true) {
            const qreal room = pager->room() - rows->bottomEdge();
            const qreal to = height - from <= room ? height : rows->cutBefore(*row, from, from + room);
            if (to <= from) {
                if (dataRows == 0)
                    break; // not one line fits under the table's head: printed as it is
                if (!nextPage())
                    return false;
                openPart();
                continue;
            }
            if (!dry())
                rows->paint(*row, 0, pager->y(), from, to, pager->drawing());
            ++dataRows;
            pager->setY(pager->y() + (to - from) + rows->rowGap());
            from = to;
            if (from >= height)
                break;
            if (!nextPage())
                return false;
            openPart();
        }
        return true;
    }

    // A record's rows: their heights as measured where they are known, else laid out again.
    bool placeRecord()
    {
        const int planned = recordRows.at(static_cast<std::size_t>(record));
        bool read = !dry();
        if (!read) {
            const qreal tallest = rowRoom();
            for (int i = 0; i < planned && !read; ++i) {
                const auto height = rows->heightOf(flatRow + i);
                read = !height || *height > tallest;
            }
        }
        std::vector<TableRow> texts;
        if (read) {
            if (auto known = kept.rowsOf(record)) {
                texts = std::move(*known);
            } else {
                moveTo(record);
                answers.fill();
                texts = table->detailRows(answers);
            }
        }
        const int count = read ? static_cast<int>(texts.size()) : planned;
        lastRecordRow = count > 0 ? flatRow : -1;
        lastRecordHeight = 0;
        for (int i = 0; i < count; ++i) {
            const int index = i < planned ? flatRow + i : -1;
            std::optional<LaidRow> laid;
            if (read)
                laid = rows->layOut(texts[static_cast<std::size_t>(i)]);
            std::optional<qreal> height = index >= 0 ? rows->heightOf(index) : std::nullopt;
            if (!height)
                height = laid->height;
            lastRecordHeight += *height + (i > 0 ? rows->rowGap() : 0);
            if (!placeRow(laid ? &*laid : nullptr, *height, index))
                return false;
        }
        flatRow += planned;
        ++record;
        return true;
    }

    // Records until a page is handed on (or, counting the pages, a part of the range);
    // false when cancelled.
    bool placeRecords()
    {
        const int before = pager->delivered();
        const int last = dry() ? std::min(record + kPlannedPerStep, data.recordCount) : data.recordCount;
        while (record < last && (dry() || pager->delivered() == before)) {
            if (!placeRecord())
                return false;
            if (!dry())
                progress(pager->pageNumber(), record);
        }
        return true;
    }

    bool endTable()
    {
        for (const TableRow& row : footRows) {
            const LaidRow laid = rows->layOut(row);
            if (!placeRow(&laid, laid.height, -1))
                return false;
        }
        if (!open) {
            // An empty range: the table's head alone.
            if (rows->topEdge() + headHeight + rows->bottomEdge() > pager->room() && pager->contentUsed()
                && !pager->nextPage())
                return false;
            openPart();
        }
        closePart();
        return true;
    }

    // Whether the footer would stand on a page of its own, and the last record could go
    // there with it.
    [[nodiscard]] bool footerWouldStandAlone() const
    {
        if (!rows || footer->isEmpty() || lastRecordRow < 0 || lastRecordFirstOnPage)
            return false;
        const qreal height = footer->size().height();
        const qreal overlap = std::min(pager->y(), kDocumentMargin);
        if (height <= pager->room() + overlap || height > pager->pageRoom())
            return false;
        const qreal together = rows->topEdge() + headHeight + lastRecordHeight + rows->bottomEdge() + height;
        return together <= pager->pageRoom();
    }

    // ---- a block per record, and the rest ------------------------------------------------------------

    bool placeBlock()
    {
        moveTo(record);
        std::vector<const Node*> parts;
        for (const Node& child : bands.block->children)
            parts.push_back(&child);
        if (!placeDocument(documentOf(title, PartsHtml(parts, data), report.m_font, page.width())))
            return false;
        ++record;
        if (!dry())
            progress(pager->pageNumber(), record);
        return true;
    }

    // One step of the run.
    Step step()
    {
        switch (phase) {
        case Phase::Measure:
            if (!begun) {
                begun = true;
                begin();
            }
            if (rows && record < data.recordCount) {
                measure();
                return cancelled() ? Step::Cancelled : Step::More;
            }
            phase = Phase::Prepare;
            return Step::More;
        case Phase::Prepare:
            prepare();
            return cancelled() ? Step::Cancelled : Step::More;
        case Phase::Place:
            if (rows) {
                if (record < data.recordCount)
                    return placeRecords() && !cancelled() ? Step::More : Step::Cancelled;
                if (!endTable())
                    return Step::Cancelled;
            } else if (bands.block) {
                if (record < data.recordCount)
                    return placeBlock() && !cancelled() ? Step::More : Step::Cancelled;
            } else {
                if (whole && !placeDocument(whole))
                    return Step::Cancelled;
            }
            phase = Phase::Footer;
            return Step::More;
        case Phase::Footer:
            if (dry() && !replanned && footerWouldStandAlone()) {
                // Counted again with a page begun before the last record.
                forcedBreak = lastRecordRow;
                replanned = true;
                startPass(true);
                return Step::More;
            }
            if (!footer->isEmpty() && !placeDocument(footer))
                return Step::Cancelled;
            if (dry()) {
                data.pages = pager->pageNumber();
                progress(0, data.recordCount);
                startPass(false);
                return Step::More;
            }
            pager->finish();
            progress(pager->delivered(), data.recordCount);
            phase = Phase::Done;
            return Step::Done;
        case Phase::Done:
            return Step::Done;
        }
        return Step::Done;
    }
};

BandedReport::BandedReport(TReportTemplate tpl, ReportData data, QFont font)
    : m_template(std::move(tpl))
    , m_data(std::move(data))
    , m_font(font == QFont() ? QGuiApplication::font() : font)
{
    m_setup.landscape = m_template.landscape();
}

BandedReport::~BandedReport() = default;

void BandedReport::start(RunControl control, std::function<void(ReportPage&&)> deliver)
{
    m_state.reset();
    if (m_template.root())
        m_state = std::make_unique<State>(*this, std::move(control), std::move(deliver));
}

BandedReport::Step BandedReport::step()
{
    if (!m_state)
        return Step::Cancelled;
    const Step next = m_state->step();
    if (next != Step::More)
        m_state.reset();
    return next;
}

bool BandedReport::run(const RunControl& control, const std::function<void(ReportPage&&)>& deliver)
{
    start(control, deliver);
    Step next = Step::More;
    while (next == Step::More)
        next = step();
    return next == Step::Done;
}

} // namespace quorvel::reports
