#include "ui/reports/ReportLayout.h"

#include "ui/reports/ReportRows.h"
#include "ui/reports/ReportTable.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <optional>

namespace quorvel::reports {

using Node = TReportTemplate::Node;

namespace {

// A CSS pixel in layout units; a document's own margin (4 pixels) around its content.
constexpr qreal kPixel = qreal(kLayoutDpi) / 96;
constexpr qreal kDocumentMargin = 4 * kPixel;
// Laid out without page breaks of its own: the report cuts where it must.
constexpr qreal kUnpaged = 1e7;
// How far a cut through a document keeps from the lines on either side of it.
constexpr qreal kClear = 0.5;

// Lines break between words only: a narrow column grows instead of splitting a word.
constexpr QTextOption::WrapMode kWrap = QTextOption::WordWrap;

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

// Fills pages from the top down and hands each on when it is full.
class BandedReport::Pager {
public:
    Pager(QSizeF page, qreal fit, const RunControl& control, const std::function<void(ReportPage&&)>& deliver)
        : m_page(page)
        , m_fit(fit)
        , m_control(control)
        , m_deliver(deliver)
    {
    }
    // Pages handed on so far.
    [[nodiscard]] int delivered() const { return m_number - 1; }

    [[nodiscard]] qreal height() const { return m_page.height(); }
    [[nodiscard]] qreal width() const { return m_page.width(); }
    [[nodiscard]] qreal y() const { return m_y; }
    void setY(qreal y) { m_y = y; }
    [[nodiscard]] qreal room() const { return m_page.height() - m_y; }
    [[nodiscard]] bool pageUsed() const { return m_y > 0 || !m_drawing.isEmpty(); }
    [[nodiscard]] int pageNumber() const { return m_number; }
    PageDrawing& drawing() { return m_drawing; }

    // Hands the page on; false when the run is to stop.
    bool nextPage()
    {
        finish();
        m_y = 0;
        return !(m_control.cancelled && m_control.cancelled());
    }
    void finish()
    {
        ReportPage page = m_drawing.take(m_number++);
        page.setFit(m_fit);
        m_deliver(std::move(page));
    }

    // A document band: on this page when it fits, else on the next; cut between two of its
    // lines where it is taller than a page. Every cut is found before the first page is
    // handed on: the document is not read again once a page holding it has gone.
    bool place(const std::shared_ptr<QTextDocument>& document)
    {
        const qreal height = document->size().height();
        bool newPageFirst = height > room() && height <= m_page.height() && pageUsed();
        std::vector<std::pair<qreal, qreal>> slices;
        qreal room = newPageFirst ? m_page.height() : this->room();
        bool used = newPageFirst ? false : pageUsed();
        for (qreal from = 0; from < height;) {
            qreal to = height - from <= room ? height : cutBefore(*document, from, from + room);
            if (to <= from) {
                if (used) {
                    slices.emplace_back(from, from); // a page break first
                    room = m_page.height();
                    used = false;
                    continue;
                }
                to = std::min(height, from + room); // a line taller than a page: cut through it
            }
            slices.emplace_back(from, to);
            from = to;
            room = m_page.height();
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
            // A document draws every line its clip touches: a cut keeps clear of both lines.
            const qreal top = from > 0 ? from + kClear : from;
            const qreal bottom = to < height ? to - kClear : to;
            m_drawing.addDocument(document, QPointF(0, m_y + top - from), QRectF(0, top, m_page.width(), bottom - top));
            m_y += to - from;
        }
        return true;
    }

private:
    // Where a document may be cut at `limit` at the latest: between two lines of every
    // block (also those of its tables' cells); `from` when none ends before.
    static qreal cutBefore(const QTextDocument& document, qreal from, qreal limit)
    {
        LineSpans lines;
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
        return CutBetweenLines(lines, from, limit, lines.empty() ? limit : from);
    }

    QSizeF m_page;
    qreal m_fit;
    const RunControl& m_control;
    const std::function<void(ReportPage&&)>& m_deliver;
    PageDrawing m_drawing;
    qreal m_y = 0;
    int m_number = 1;
};

namespace {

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

// Records read in one step while the columns are measured.
constexpr int kMeasuredPerStep = 256;

} // namespace

// Everything a run keeps from one step to the next.
struct BandedReport::State {
    enum class Phase { Measure, Prepare, Rows, Blocks, Whole, Footer, Done };

    State(BandedReport& owner, RunControl control, std::function<void(ReportPage&&)> deliver)
        : report(owner)
        , data(owner.m_data)
        , control(std::move(control))
        , deliver(std::move(deliver))
        , bands(*owner.m_template.root(), owner.m_data)
        , answers(owner.m_data)
        , title(owner.m_template.title())
        , page(owner.m_setup.printable())
    {
    }

    BandedReport& report;
    const ReportData& data;
    RunControl control;
    std::function<void(ReportPage&&)> deliver;
    Bands bands;
    Placeholders answers;
    QString title;
    QSizeF page;
    Phase phase = Phase::Measure;
    int record = 0; // the next record of the phase

    QString headerHtml;
    std::optional<TableTemplate> table;
    std::unique_ptr<TableLayout> rows;
    std::vector<TableRow> headRows;
    std::vector<TableRow> footRows;
    std::vector<LaidRow> laidHead;
    qreal headHeight = 0;
    std::shared_ptr<QTextDocument> footer;
    std::shared_ptr<QTextDocument> whole;
    std::unique_ptr<Pager> pager;

    // The table's part on the page: begun, and the range's rows on it.
    bool open = false;
    int dataRows = 0;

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

    // ---- first: the header, then every record read once for the widths of the columns ----

    void begin()
    {
        // The header, as it reads before the first record.
        headerHtml = PartsHtml(bands.header, data);
        if (bands.table)
            table = TableTemplate::Compile(*bands.table, data.visibleObjects, answers, report.m_font);
        if (table) {
            rows = std::make_unique<TableLayout>(table->format(), table->styles(), kWrap);
            answers.fill();
            headRows = table->headerRows(answers);
            for (const TableRow& row : headRows)
                rows->measure(row);
        }
    }

    void measure()
    {
        const int last = std::min(record + kMeasuredPerStep, data.recordCount);
        for (; record < last; ++record) {
            moveTo(record);
            answers.fill();
            for (const TableRow& row : table->detailRows(answers))
                rows->measure(row);
        }
        progress(0, record);
    }

    // ---- then the page: its size (a report wider than the page is printed smaller) -----------

    bool prepare()
    {
        // The footer, as it reads after the last record; a table that cannot be laid out by
        // rows prints whole.
        std::vector<const Node*> wholeParts = bands.whole;
        if (bands.table && !table)
            wholeParts.insert(wholeParts.begin(), bands.table);
        const QString wholeHtml = wholeParts.empty() ? QString() : PartsHtml(wholeParts, data);
        const QString footerHtml = PartsHtml(bands.footer, data);
        if (table) {
            for (const TableRow& row : table->footerRows(answers))
                rows->measure(row);
            footRows = table->footerRows(answers);
        }
        qreal needed = page.width();
        auto header = documentOf(title, headerHtml, report.m_font, page.width());
        footer = documentOf(title, footerHtml, report.m_font, page.width());
        needed = std::max({ needed, header->size().width(), footer->size().width() });
        if (rows)
            needed = std::max(needed, rows->minimumFrameWidth() + 2 * kDocumentMargin);
        if (!wholeHtml.isEmpty()) {
            whole = documentOf(title, wholeHtml, report.m_font, page.width());
            needed = std::max(needed, whole->size().width());
        }
        qreal fit = 1;
        if (needed > page.width()) {
            fit = page.width() / needed;
            page = QSizeF(needed, page.height() / fit);
            header = documentOf(title, headerHtml, report.m_font, page.width());
            footer = documentOf(title, footerHtml, report.m_font, page.width());
            if (whole)
                whole = documentOf(title, wholeHtml, report.m_font, page.width());
        }
        if (rows) {
            rows->setAvailableWidth(page.width() - 2 * kDocumentMargin);
            for (const TableRow& row : headRows) {
                laidHead.push_back(rows->layOut(row));
                headHeight += realOf(laidHead.back().height) + rows->rowGap();
            }
        }
        pager = std::make_unique<Pager>(page, fit, control, deliver);
        return header->isEmpty() || placeDocument(header);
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
        rows->paintFrameTop(kDocumentMargin, frameTop, pager->drawing());
        qreal y = frameTop + rows->topEdge();
        for (const LaidRow& row : laidHead) {
            rows->paint(row, kDocumentMargin, y, 0, realOf(row.height), pager->drawing());
            y += realOf(row.height) + rows->rowGap();
        }
        pager->setY(y);
        open = true;
        dataRows = 0;
    }

    void closePart()
    {
        const qreal bottom = pager->y() - rows->rowGap() + rows->bottomEdge();
        rows->paintFrameBottom(kDocumentMargin, bottom, pager->drawing());
        pager->setY(bottom);
        open = false;
    }

    bool nextPage()
    {
        if (open)
            closePart();
        return pager->nextPage();
    }

    // A row: on this page when it fits, else on the next below the table's head; cut between
    // two lines where it is taller than a page.
    bool placeRow(const LaidRow& row)
    {
        const qreal height = realOf(row.height);
        const qreal needs = (open ? 0 : rows->topEdge() + headHeight) + height + rows->bottomEdge();
        if (needs > pager->room() && (dataRows > 0 || (!open && pager->pageUsed())) && !nextPage())
            return false;
        if (!open)
            openPart();
        qreal from = 0;
        while (true) {
            const qreal room = pager->room() - rows->bottomEdge();
            const qreal to = height - from <= room ? height : rows->cutBefore(row, from, from + room);
            if (to <= from) {
                if (dataRows == 0)
                    break; // not one line fits under the table's head: printed as it is
                if (!nextPage())
                    return false;
                openPart();
                continue;
            }
            rows->paint(row, kDocumentMargin, pager->y(), from, to, pager->drawing());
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

    // Records until a page is handed on; false when cancelled.
    bool placeRecords()
    {
        const int before = pager->delivered();
        while (record < data.recordCount && pager->delivered() == before) {
            moveTo(record);
            answers.fill();
            for (const TableRow& row : table->detailRows(answers))
                if (!placeRow(rows->layOut(row)))
                    return false;
            ++record;
            progress(pager->pageNumber(), record);
        }
        return true;
    }

    bool endTable()
    {
        for (const TableRow& row : footRows)
            if (!placeRow(rows->layOut(row)))
                return false;
        if (!open) {
            // An empty range: the table's head alone.
            if (rows->topEdge() + headHeight + rows->bottomEdge() > pager->room() && pager->pageUsed()
                && !pager->nextPage())
                return false;
            openPart();
        }
        closePart();
        return true;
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
        progress(pager->pageNumber(), record);
        return true;
    }

    // One step of the run.
    Step step()
    {
        switch (phase) {
        case Phase::Measure:
            if (record == 0 && !rows)
                begin();
            if (rows && record < data.recordCount) {
                measure();
                return cancelled() ? Step::Cancelled : Step::More;
            }
            phase = Phase::Prepare;
            return Step::More;
        case Phase::Prepare:
            if (!prepare())
                return Step::Cancelled;
            record = 0;
            phase = rows ? Phase::Rows : bands.block ? Phase::Blocks : Phase::Whole;
            return Step::More;
        case Phase::Rows:
            if (record < data.recordCount) {
                if (!placeRecords())
                    return Step::Cancelled;
                return Step::More;
            }
            if (!endTable())
                return Step::Cancelled;
            phase = Phase::Footer;
            return Step::More;
        case Phase::Blocks:
            if (record < data.recordCount) {
                if (!placeBlock() || cancelled())
                    return Step::Cancelled;
                return Step::More;
            }
            phase = Phase::Footer;
            return Step::More;
        case Phase::Whole:
            if (whole && !placeDocument(whole))
                return Step::Cancelled;
            progress(pager->pageNumber(), data.recordCount);
            phase = Phase::Footer;
            return Step::More;
        case Phase::Footer:
            if (!footer->isEmpty() && !placeDocument(footer))
                return Step::Cancelled;
            pager->finish();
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
