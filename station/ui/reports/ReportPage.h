#pragma once

#include <QByteArray>
#include <QGlyphRun>
#include <QHash>
#include <QPaintDevice>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QSizeF>
#include <QVector>

#include <memory>
#include <utility>
#include <vector>

class QPainter;
class QTextDocument;

namespace quorvel::reports {

// Reports are laid out in the units of a 1200-dpi page (a PDF writer's own), whatever they
// are drawn on: a printer or the preview scales the laid-out page, never lays it out anew.
inline constexpr int kLayoutDpi = 1200;
// A CSS pixel in layout units.
inline constexpr qreal kPixel = qreal(kLayoutDpi) / 96;

// A paint device that only answers the metrics of such a page: what text is shaped and
// measured against, on any thread. Nothing paints on it.
class LayoutDevice final : public QPaintDevice {
public:
    [[nodiscard]] QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    [[nodiscard]] int metric(PaintDeviceMetric metric) const override;
};

// The one layout device (it has no state).
[[nodiscard]] QPaintDevice& layoutDevice();

// The lines of a part of a page, each from its top to its bottom, in layout units.
using LineSpans = std::vector<std::pair<qreal, qreal>>;
// The lowest place in (from, limit] that cuts through none of the lines: a page break that
// leaves every line whole on one side; `none` where every place there cuts one.
[[nodiscard]] qreal CutBetweenLines(const LineSpans& lines, qreal from, qreal limit, qreal none);

// What one page of a report shows, in layout units from the top left corner of its
// printable area: text as shaped glyphs, filled rectangles (rules and borders) and the
// parts that a small rich-text document draws (headers, footers, blocks). A page is drawn
// on the thread that laid it out: its fonts belong to that thread.
class ReportPage {
public:
    ReportPage() = default;
    ReportPage(ReportPage&&) noexcept = default;
    ReportPage& operator=(ReportPage&&) noexcept = default;

    void addGlyphs(QGlyphRun run);
    // A run set upright, read from the bottom up: its positions run along its text from
    // `foot`, which is where its first line starts.
    void addTurnedGlyphs(QGlyphRun run, QPointF foot);
    void addRects(const QVector<QRectF>& rects);
    // Draws `clip` of the (laid-out, no longer changed) document with its top left corner at `at`.
    void addDocument(std::shared_ptr<QTextDocument> document, QPointF at, QRectF clip);

    // Draws the page; the painter's transform maps layout units to the device.
    void paint(QPainter& painter) const;
    // A report wider than the page is laid out on a larger one and drawn smaller by this.
    void setFit(qreal fit) { m_fit = fit; }
    [[nodiscard]] qreal fit() const { return m_fit; }

    [[nodiscard]] bool isEmpty() const
    {
        return m_glyphs.empty() && m_turned.empty() && m_rects.isEmpty() && m_documents.empty();
    }
    // The page's number, from 1.
    int number = 0;

private:
    friend class PageStore;
    struct DocumentPart {
        std::shared_ptr<QTextDocument> document;
        QPointF at;
        QRectF clip;
    };
    std::vector<QGlyphRun> m_glyphs;
    std::vector<std::pair<QPointF, QGlyphRun>> m_turned;
    QVector<QRectF> m_rects;
    std::vector<DocumentPart> m_documents;
    qreal m_fit = 1;
};

// Laid-out pages kept compactly, each read back when it is drawn or printed: in a scratch
// file of their own where one is given, so that a report of thousands of pages holds only
// its fonts and documents in memory (one of each, shared by the pages that use them).
// Without a file, or once it cannot be written, the compact pages stay in memory.
// Glyphs and rules are kept to 1/64 of a layout unit, the layout's own precision.
class PageStore {
public:
    // `scratch`: an open file descriptor read and written at will, closed with the store;
    // -1 for none.
    explicit PageStore(int scratch = -1);
    ~PageStore();
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    void add(const ReportPage& page);
    [[nodiscard]] int count() const { return static_cast<int>(m_records.size()); }
    // Page `index` as it was added (an empty page where the file cannot be read).
    [[nodiscard]] ReportPage page(int index) const;
    // What the pages take: in the file, and in memory (without fonts and documents).
    [[nodiscard]] qint64 bytesInFile() const { return m_end; }
    [[nodiscard]] qint64 bytesInMemory() const { return m_inMemory; }

private:
    [[nodiscard]] QByteArray encode(const ReportPage& page);
    [[nodiscard]] ReportPage decode(const QByteArray& bytes) const;
    [[nodiscard]] bool write(const QByteArray& bytes);

    struct Record {
        qint64 offset = -1; // in the file; -1: `bytes`
        qint64 size = 0;
        QByteArray bytes;
    };
    std::vector<QRawFont> m_fonts;
    std::vector<std::shared_ptr<QTextDocument>> m_documents;
    QHash<const QTextDocument*, int> m_documentIndexes;
    std::vector<Record> m_records;
    int m_fd = -1;
    bool m_writable = false;
    qint64 m_end = 0;
    qint64 m_inMemory = 0;
};

// A page while it is laid out: text gathered into one run of glyphs per font (a PDF writer
// pays for every run it is given, far more than for every glyph), rules that touch joined
// into one rectangle.
class PageDrawing {
public:
    // A run whose positions are moved by `offset`.
    void addGlyphs(const QGlyphRun& run, QPointF offset);
    void addTurnedGlyphs(const QGlyphRun& run, QPointF foot);
    void addRule(const QRectF& rect);
    void addDocument(std::shared_ptr<QTextDocument> document, QPointF at, QRectF clip);
    [[nodiscard]] bool isEmpty() const;
    // The page, and a new empty one in its place.
    [[nodiscard]] ReportPage take(int number);

private:
    struct Glyphs {
        QRawFont font;
        QVector<quint32> indexes;
        QVector<QPointF> positions;
    };
    std::vector<Glyphs> m_glyphs;
    std::size_t m_lastFont = 0; // the one of the last run
    std::vector<QGlyphRun> m_ownRuns; // underlined or struck out: drawn on their own
    QVector<QRectF> m_rules;
    // The last rule ending at each left edge, to be continued by the next one under it.
    QHash<qint64, qsizetype> m_openColumns;
    ReportPage m_page;
};

} // namespace quorvel::reports
