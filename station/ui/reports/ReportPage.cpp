#include "ui/reports/ReportPage.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextDocument>

#include "data/base/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <unistd.h>

namespace quorvel::reports {

int LayoutDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return kLayoutDpi;
    case PdmWidth:
        return kLayoutDpi * 210 * 10 / 254; // an A4 page; only the resolution counts
    case PdmHeight:
        return kLayoutDpi * 297 * 10 / 254;
    case PdmWidthMM:
        return 210;
    case PdmHeightMM:
        return 297;
    case PdmNumColors:
        return 0xffffff;
    case PdmDepth:
        return 32;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
}

qreal CutBetweenLines(const LineSpans& lines, qreal from, qreal limit, qreal none)
{
    std::vector<qreal> places;
    for (const auto& [top, bottom] : lines)
        for (const qreal y : { top, bottom })
            if (y > from && y <= limit)
                places.push_back(y);
    std::sort(places.begin(), places.end(), std::greater<>());
    for (const qreal y : places) {
        const bool cuts = std::any_of(
            lines.begin(), lines.end(), [y](const auto& line) { return line.first < y && y < line.second; });
        if (!cuts)
            return y;
    }
    return none;
}

QPaintDevice& layoutDevice()
{
    static LayoutDevice device;
    return device;
}

namespace {

// A report is black on white paper whatever the device that draws it brings: a widget's
// painter takes its pen from the widget's palette, and a document its colours from the
// desktop's.
const QPalette& paperPalette()
{
    static const QPalette palette = [] {
        QPalette p;
        for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
            p.setColor(role, Qt::black);
        for (const QPalette::ColorRole role : { QPalette::Window, QPalette::Base, QPalette::Button })
            p.setColor(role, Qt::white);
        return p;
    }();
    return palette;
}

} // namespace

void ReportPage::addGlyphs(QGlyphRun run)
{
    m_glyphs.push_back(std::move(run));
}

void ReportPage::addTurnedGlyphs(QGlyphRun run, QPointF foot)
{
    m_turned.emplace_back(foot, std::move(run));
}

void ReportPage::addRects(const QVector<QRectF>& rects)
{
    m_rects += rects;
}

void ReportPage::addDocument(std::shared_ptr<QTextDocument> document, QPointF at, QRectF clip)
{
    m_documents.push_back({ std::move(document), at, clip });
}

void ReportPage::paint(QPainter& painter) const
{
    painter.save();
    painter.scale(m_fit, m_fit);
    if (!m_rects.isEmpty()) {
        // One path for every rule of the page: a PDF writer pays for each call far more
        // than for each rectangle.
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        for (const QRectF& rect : m_rects)
            path.addRect(rect);
        painter.fillPath(path, QColor(0x80, 0x80, 0x80));
    }
    painter.setPen(paperPalette().color(QPalette::Text));
    for (const QGlyphRun& run : m_glyphs)
        painter.drawGlyphRun(QPointF(), run);
    for (const auto& [foot, run] : m_turned) {
        painter.save();
        painter.translate(foot);
        painter.rotate(-90);
        painter.drawGlyphRun(QPointF(), run);
        painter.restore();
    }
    for (const DocumentPart& part : m_documents) {
        painter.save();
        painter.translate(part.at - part.clip.topLeft());
        painter.setClipRect(part.clip, Qt::IntersectClip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = paperPalette();
        context.clip = part.clip;
        part.document->documentLayout()->draw(&painter, context);
        painter.restore();
    }
    painter.restore();
}

// ---- pages kept -------------------------------------------------------------------------------

namespace {

// How hard a page is packed: the fastest level already takes most of it.
constexpr int kCompression = 1;

// Numbers as base-128 varints, signed ones zigzagged; lengths in 1/64 of a layout unit.
class Writer {
public:
    explicit Writer(QByteArray& out)
        : m_out(out)
    {
    }
    void unsignedNumber(quint64 value)
    {
        while (value >= 0x80) {
            m_out.append(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        m_out.append(static_cast<char>(value));
    }
    void number(qint64 value)
    {
        unsignedNumber((static_cast<quint64>(value) << 1) ^ static_cast<quint64>(value >> 63));
    }
    void length(qreal value) { number(fixed(value)); }
    void real(qreal value)
    {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        m_out.append(bytes, sizeof value);
    }
    static qint64 fixed(qreal value) { return qRound64(value * 64); }

private:
    QByteArray& m_out;
};

class Reader {
public:
    explicit Reader(const QByteArray& in)
        : m_at(in.constData())
        , m_end(in.constData() + in.size())
    {
    }
    [[nodiscard]] bool failed() const { return m_failed; }
    quint64 unsignedNumber()
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_at == m_end) {
                m_failed = true;
                return 0;
            }
            const auto byte = static_cast<quint8>(*m_at++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_failed = true;
        return 0;
    }
    qint64 number()
    {
        const quint64 value = unsignedNumber();
        return static_cast<qint64>(value >> 1) ^ -static_cast<qint64>(value & 1);
    }
    qreal length() { return static_cast<qreal>(number()) / 64; }
    qreal real()
    {
        qreal value = 0;
        if (m_end - m_at < static_cast<std::ptrdiff_t>(sizeof value)) {
            m_failed = true;
            return 0;
        }
        std::memcpy(&value, m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    // A count of things at least `each` bytes long that the rest can hold.
    qsizetype count(qsizetype each = 1)
    {
        const quint64 n = unsignedNumber();
        if (n > static_cast<quint64>((m_end - m_at) / each)) {
            m_failed = true;
            return 0;
        }
        return static_cast<qsizetype>(n);
    }

private:
    const char* m_at;
    const char* m_end;
    bool m_failed = false;
};

// A run of glyphs: its font (by its place in `fonts`), its flags, each glyph and its position
// from the one before (a line's glyphs step a little to the right).
void writeRun(Writer& out, const QGlyphRun& run, std::vector<QRawFont>& fonts)
{
    const QRawFont font = run.rawFont();
    auto known = std::find(fonts.begin(), fonts.end(), font);
    if (known == fonts.end())
        known = fonts.insert(fonts.end(), font);
    out.unsignedNumber(static_cast<quint64>(known - fonts.begin()));
    out.unsignedNumber(static_cast<quint64>(run.flags().toInt()));
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    const qsizetype glyphs = std::min(indexes.size(), positions.size());
    out.unsignedNumber(static_cast<quint64>(glyphs));
    qint64 x = 0;
    qint64 y = 0;
    for (qsizetype i = 0; i < glyphs; ++i) {
        out.unsignedNumber(indexes[i]);
        const qint64 nx = Writer::fixed(positions[i].x());
        const qint64 ny = Writer::fixed(positions[i].y());
        out.number(nx - x);
        out.number(ny - y);
        x = nx;
        y = ny;
    }
}

// Nothing where the record does not hold a run.
std::optional<QGlyphRun> readRun(Reader& in, const std::vector<QRawFont>& fonts)
{
    const quint64 font = in.unsignedNumber();
    const auto flags = static_cast<int>(in.unsignedNumber());
    const qsizetype glyphs = in.count(3);
    if (in.failed() || font >= fonts.size())
        return std::nullopt;
    QList<quint32> indexes(glyphs);
    QList<QPointF> positions(glyphs);
    qint64 x = 0;
    qint64 y = 0;
    for (qsizetype i = 0; i < glyphs; ++i) {
        indexes[i] = static_cast<quint32>(in.unsignedNumber());
        x += in.number();
        y += in.number();
        positions[i] = QPointF(static_cast<qreal>(x) / 64, static_cast<qreal>(y) / 64);
    }
    QGlyphRun run;
    run.setRawFont(fonts[static_cast<std::size_t>(font)]);
    run.setFlags(QGlyphRun::GlyphRunFlags::fromInt(flags));
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    return run;
}

} // namespace

PageStore::PageStore(int scratch)
    : m_fd(scratch)
    , m_writable(scratch >= 0)
{
}

PageStore::~PageStore()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Every part of a page is kept by encode() and read back by decode(): a part added to the
// page must be added there too, or the preview and its printout lose it.
static_assert(
    sizeof(void*) != 8 || sizeof(ReportPage) == 112, "PageStore::encode and decode keep every part of a page");

QByteArray PageStore::encode(const ReportPage& page)
{
    QByteArray raw;
    Writer out(raw);
    out.number(page.number);
    out.real(page.m_fit);
    out.unsignedNumber(page.m_glyphs.size());
    for (const QGlyphRun& run : page.m_glyphs)
        writeRun(out, run, m_fonts);
    out.unsignedNumber(page.m_turned.size());
    for (const auto& [foot, run] : page.m_turned) {
        out.length(foot.x());
        out.length(foot.y());
        writeRun(out, run, m_fonts);
    }
    out.unsignedNumber(static_cast<quint64>(page.m_rects.size()));
    for (const QRectF& rect : page.m_rects) {
        // Edges, so that rules that touch still touch.
        out.length(rect.left());
        out.length(rect.top());
        out.length(rect.right());
        out.length(rect.bottom());
    }
    out.unsignedNumber(page.m_documents.size());
    for (const ReportPage::DocumentPart& part : page.m_documents) {
        auto known = m_documentIndexes.constFind(part.document.get());
        if (known == m_documentIndexes.constEnd()) {
            known = m_documentIndexes.insert(part.document.get(), static_cast<int>(m_documents.size()));
            m_documents.push_back(part.document);
        }
        out.unsignedNumber(static_cast<quint64>(known.value()));
        for (const qreal value :
            { part.at.x(), part.at.y(), part.clip.x(), part.clip.y(), part.clip.width(), part.clip.height() })
            out.real(value);
    }
    return qCompress(raw, kCompression);
}

ReportPage PageStore::decode(const QByteArray& bytes) const
{
    const QByteArray raw = qUncompress(bytes);
    Reader in(raw);
    ReportPage page;
    page.number = static_cast<int>(in.number());
    page.m_fit = in.real();
    const qsizetype runs = in.count(3);
    for (qsizetype r = 0; r < runs && !in.failed(); ++r) {
        if (std::optional<QGlyphRun> run = readRun(in, m_fonts))
            page.m_glyphs.push_back(std::move(*run));
    }
    const qsizetype turned = in.count(5);
    for (qsizetype r = 0; r < turned && !in.failed(); ++r) {
        const qreal x = in.length();
        const qreal y = in.length();
        if (std::optional<QGlyphRun> run = readRun(in, m_fonts))
            page.m_turned.emplace_back(QPointF(x, y), std::move(*run));
    }
    const qsizetype rects = in.count(4);
    page.m_rects.reserve(rects);
    for (qsizetype r = 0; r < rects && !in.failed(); ++r) {
        const qreal left = in.length();
        const qreal top = in.length();
        const qreal right = in.length();
        const qreal bottom = in.length();
        page.m_rects.append(QRectF(QPointF(left, top), QPointF(right, bottom)));
    }
    const qsizetype documents = in.count(1 + 6 * sizeof(qreal));
    for (qsizetype d = 0; d < documents && !in.failed(); ++d) {
        const quint64 document = in.unsignedNumber();
        qreal values[6];
        for (qreal& value : values)
            value = in.real();
        if (document >= m_documents.size())
            break;
        page.m_documents.push_back({ m_documents[static_cast<std::size_t>(document)], QPointF(values[0], values[1]),
            QRectF(values[2], values[3], values[4], values[5]) });
    }
    if (in.failed())
        Log(0, QStringLiteral("A page of the report could not be read back"));
    return page;
}

bool PageStore::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done),
            static_cast<off_t>(m_end + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void PageStore::add(const ReportPage& page)
{
    Record record;
    QByteArray bytes = encode(page);
    if (m_writable && !write(bytes)) {
        // The pages there are read from it still; those from now on stay in memory.
        Log(0,
            QStringLiteral("The report's pages are kept in memory: its scratch file cannot be written (")
                + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')'));
        m_writable = false;
    }
    if (m_writable) {
        record.offset = m_end;
        record.size = bytes.size();
        m_end += bytes.size();
    } else {
        m_inMemory += bytes.size();
        record.size = bytes.size();
        record.bytes = std::move(bytes);
    }
    m_records.push_back(std::move(record));
}

ReportPage PageStore::page(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const Record& record = m_records[static_cast<std::size_t>(index)];
    if (record.offset < 0)
        return decode(record.bytes);
    QByteArray bytes(record.size, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(m_fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done),
            static_cast<off_t>(record.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Log(0, QStringLiteral("A page of the report could not be read back"));
            return {};
        }
        done += n;
    }
    return decode(bytes);
}

// ---- a page while it is laid out ------------------------------------------------------------

void PageDrawing::addGlyphs(const QGlyphRun& run, QPointF offset)
{
    const QList<QPointF> positions = run.positions();
    if (positions.isEmpty())
        return;
    if (run.underline() || run.strikeOut() || run.overline()) {
        QGlyphRun moved = run;
        QList<QPointF> shifted = positions;
        for (QPointF& p : shifted)
            p += offset;
        moved.setPositions(shifted);
        m_ownRuns.push_back(std::move(moved));
        return;
    }
    const QRawFont font = run.rawFont();
    // Most runs are in the font of the one before.
    if (m_lastFont >= m_glyphs.size() || !(m_glyphs[m_lastFont].font == font)) {
        m_lastFont = 0;
        while (m_lastFont < m_glyphs.size() && !(m_glyphs[m_lastFont].font == font))
            ++m_lastFont;
        if (m_lastFont == m_glyphs.size())
            m_glyphs.push_back({ font, {}, {} });
    }
    Glyphs* into = &m_glyphs[m_lastFont];
    into->indexes += run.glyphIndexes();
    // Grown as it comes (QList grows by more than it is asked for, so that a page's runs
    // do not copy its glyphs again at each).
    const qsizetype at = into->positions.size();
    into->positions.resize(at + positions.size());
    QPointF* out = into->positions.data() + at;
    for (const QPointF& p : positions)
        *out++ = p + offset;
}

void PageDrawing::addTurnedGlyphs(const QGlyphRun& run, QPointF foot)
{
    m_page.addTurnedGlyphs(run, foot);
}

void PageDrawing::addRule(const QRectF& rect)
{
    if (rect.isEmpty())
        return;
    // A rule right after the last one on the same line continues it.
    if (!m_rules.isEmpty()) {
        QRectF& last = m_rules.last();
        if (qFuzzyCompare(last.top(), rect.top()) && qFuzzyCompare(last.height(), rect.height())
            && qAbs(last.right() - rect.left()) < 0.01) {
            last.setRight(rect.right());
            return;
        }
    }
    // A rule right under one of the same width continues it downwards.
    const qint64 key = qRound64(rect.left() * 64) * 4096 + qRound64(rect.width() * 64);
    const auto open = m_openColumns.constFind(key);
    if (open != m_openColumns.constEnd()) {
        QRectF& above = m_rules[open.value()];
        if (qAbs(above.bottom() - rect.top()) < 0.01) {
            above.setBottom(rect.bottom());
            return;
        }
    }
    m_rules.append(rect);
    m_openColumns.insert(key, m_rules.size() - 1);
}

void PageDrawing::addDocument(std::shared_ptr<QTextDocument> document, QPointF at, QRectF clip)
{
    m_page.addDocument(std::move(document), at, clip);
}

bool PageDrawing::isEmpty() const
{
    return m_glyphs.empty() && m_ownRuns.empty() && m_rules.isEmpty() && m_page.isEmpty();
}

ReportPage PageDrawing::take(int number)
{
    for (Glyphs& g : m_glyphs) {
        QGlyphRun run;
        run.setRawFont(g.font);
        run.setGlyphIndexes(g.indexes);
        run.setPositions(g.positions);
        m_page.addGlyphs(std::move(run));
    }
    for (QGlyphRun& run : m_ownRuns)
        m_page.addGlyphs(std::move(run));
    m_page.addRects(m_rules);
    m_page.number = number;
    ReportPage page = std::move(m_page);
    m_page = ReportPage();
    m_glyphs.clear();
    m_ownRuns.clear();
    m_rules.clear();
    m_openColumns.clear();
    return page;
}

} // namespace quorvel::reports
