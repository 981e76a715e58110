// The banded layout: the band and the table's head on every page, rows whole unless taller
// than a page, the footer after the last row and never alone, the edges of a range (none, one, pages exactly full), and
// reports running on a thread of their own: PDF, preview and printer, each cancelled.
#include "ui/reports/ReportLayout.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/store/Database.h"
#include "ui/common/Dialogs.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportOutput.h"
#include "ui/reports/ReportPreview.h"
#include "ui/reports/ReportRun.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QPageRanges>
#include <QPaintEngine>
#include <QPointer>
#include <QPrintEngine>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace quorvel;
using namespace quorvel::reports;

namespace {

namespace fs = std::filesystem;

// A list of `Number` and `Text` under a title, ended by a footer.
const char* const kList = R"(<report title="List">
  <p>[TITLE]</p>
  <table width="100%" border="1" cellspacing="0" cellpadding="2">
    <tr><th>Number</th><th>Text</th></tr>
    <detail><tr><td>[N]</td><td>[T]</td></tr></detail>
  </table>
  <p>End of list</p>
</report>)";

// Records numbered "r1", "r2", ...; their texts from `text` (record index from 0).
ReportData recordsOf(int count, std::function<QString(int)> text = {})
{
    auto current = std::make_shared<int>(0);
    ReportData data;
    data.recordCount = count;
    data.moveTo = [current](int k) { *current = k; };
    data.getValue = [current, text](const QString& name) -> std::optional<QString> {
        if (name == u"N")
            return QStringLiteral("r%1").arg(*current + 1);
        if (name == u"T")
            return text ? text(*current) : QStringLiteral("text");
        if (name == u"TITLE")
            return QStringLiteral("The list");
        return std::nullopt;
    };
    return data;
}

TReport reportOf(const char* xml, const ReportData& data)
{
    TReport report;
    report.setTemplate(TReportTemplate::LoadFromText(QString::fromUtf8(xml)));
    EXPECT_TRUE(report.PrepareReport(data));
    return report;
}

// What each page prints, as pdftotext reads it: one entry a line, blanks folded.
std::vector<QStringList> printedPages(const TReport& report)
{
    testsupport::TempDir tmp;
    const fs::path pdf = tmp / "report.pdf";
    EXPECT_TRUE(report.ExportPdf(QString::fromStdString(pdf.string())));
    const auto result = testsupport::run({ "pdftotext", "-layout", pdf.string(), "-" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<QStringList> pages;
    const QStringList texts = QString::fromStdString(result.out).split(QLatin1Char('\f'));
    for (qsizetype p = 0; p + 1 < texts.size(); ++p) { // pdftotext ends every page with a form feed
        QStringList lines;
        for (const QString& line : texts[p].split(QLatin1Char('\n')))
            if (!line.simplified().isEmpty())
                lines << line.simplified();
        pages.push_back(lines);
    }
    return pages;
}

// The page on which each record's number stands, and whether every number stands once.
std::map<QString, std::vector<int>> pagesOfWords(const std::vector<QStringList>& pages)
{
    std::map<QString, std::vector<int>> at;
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (const QString& line : pages[p])
            for (const QString& word : line.split(QLatin1Char(' ')))
                at[word].push_back(static_cast<int>(p));
    return at;
}

// How many pages a report lays out (without writing them anywhere).
int pageCount(const char* xml, const ReportData& data)
{
    BandedReport report(TReportTemplate::LoadFromText(QString::fromUtf8(xml)), data);
    int pages = 0;
    EXPECT_TRUE(report.run({}, [&pages](ReportPage&&) { ++pages; }));
    return pages;
}

// Holds the report's thread at one record of its second reading until released.
class Gate {
public:
    explicit Gate(int records, int at)
        : m_holdAt(records + at)
    {
    }
    ~Gate() { release(); }
    // Called by moveTo on the report's thread.
    void pass()
    {
        if (++m_calls != m_holdAt)
            return;
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_open.wait(lock, [this] { return m_released; });
    }
    [[nodiscard]] bool held()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_open.notify_all();
    }

private:
    int m_holdAt;
    std::atomic<int> m_calls { 0 };
    std::mutex m_mutex;
    std::condition_variable m_open;
    bool m_held = false;
    bool m_released = false;
};

ReportData gated(int records, Gate& gate)
{
    ReportData data = recordsOf(records);
    data.keptBytes = 0; // read twice, so that the gate holds the second reading
    const auto moveTo = data.moveTo;
    data.moveTo = [moveTo, &gate](int k) {
        moveTo(k);
        gate.pass();
    };
    return data;
}

} // namespace

TEST(ReportLayout, TheHeadRepeatsOnEveryPageRowsStayWholeAndTheFooterFollowsTheLast)
{
    (void)uitest::app();
    // Texts of one to three lines: a narrow second column wraps them.
    const auto text = [](int k) {
        QStringList words;
        for (int w = 0; w <= k % 3; ++w)
            words << QStringLiteral("line%1of%2").arg(w + 1).arg(k + 1);
        return words.join(QLatin1Char(' '));
    };
    const char* xml = R"(<report title="List">
      <p>[TITLE]</p>
      <table width="30%" border="1" cellspacing="0" cellpadding="2">
        <tr><th>Number</th><th>Text</th></tr>
        <detail><tr><td>[N]</td><td>[T]</td></tr></detail>
      </table>
      <p>End of list</p>
    </report>)";
    const int records = 150;
    const auto pages = printedPages(reportOf(xml, recordsOf(records, text)));
    ASSERT_GE(pages.size(), 3U);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const QStringList& lines = pages[p];
        ASSERT_GT(lines.size(), 2) << "page " << p;
        EXPECT_EQ(lines[0], QStringLiteral("The list")) << "page " << p; // what heads every page
        EXPECT_EQ(lines[1], QStringLiteral("Number Text")) << "page " << p;
    }
    const auto at = pagesOfWords(pages);
    int lastPage = 0;
    for (int k = 0; k < records; ++k) {
        const auto number = at.find(QStringLiteral("r%1").arg(k + 1));
        ASSERT_NE(number, at.end()) << k;
        ASSERT_EQ(number->second.size(), 1U) << "record " << k + 1 << " printed more than once";
        const int page = number->second.front();
        EXPECT_GE(page, lastPage) << "record " << k + 1 << " out of order";
        lastPage = page;
        // Every line of a record on its number's page.
        for (int w = 0; w <= k % 3; ++w) {
            const auto line = at.find(QStringLiteral("line%1of%2").arg(w + 1).arg(k + 1));
            ASSERT_NE(line, at.end());
            EXPECT_EQ(line->second, std::vector<int> { page }) << "record " << k + 1 << " split";
        }
    }
    EXPECT_EQ(pages.back().back(), QStringLiteral("End of list"));
    EXPECT_EQ(at.at(QStringLiteral("End")).size(), 1U);
}

TEST(ReportLayout, ARowTallerThanAPageIsCutBetweenItsLinesOverThePages)
{
    (void)uitest::app();
    // The first record's text is a column of 400 words; the second is short.
    const auto text = [](int k) {
        if (k == 1)
            return QStringLiteral("after");
        QStringList words;
        for (int w = 1; w <= 400; ++w)
            words << QStringLiteral("w%1").arg(w, 3, 10, QLatin1Char('0'));
        return words.join(QLatin1Char(' '));
    };
    const char* xml = R"(<report>
      <table width="8%" border="1" cellspacing="0" cellpadding="2">
        <tr><th>No</th><th>Text</th></tr>
        <detail><tr><td>[N]</td><td>[T]</td></tr></detail>
      </table>
    </report>)";
    const auto pages = printedPages(reportOf(xml, recordsOf(2, text)));
    ASSERT_GE(pages.size(), 3U);
    const auto at = pagesOfWords(pages);
    int lastPage = 0;
    for (int w = 1; w <= 400; ++w) {
        const auto word = at.find(QStringLiteral("w%1").arg(w, 3, 10, QLatin1Char('0')));
        ASSERT_NE(word, at.end()) << w;
        ASSERT_EQ(word->second.size(), 1U) << "w" << w << " printed on both sides of a cut";
        EXPECT_GE(word->second.front(), lastPage);
        lastPage = word->second.front();
    }
    EXPECT_EQ(lastPage, static_cast<int>(pages.size()) - 1);
    EXPECT_EQ(at.at(QStringLiteral("after")).front(), lastPage);
    for (const QStringList& page : pages)
        EXPECT_EQ(page.front(), QStringLiteral("No Text")); // the head above every part
}

TEST(ReportLayout, AnEmptyRangeAndASingleRecordPrintTheHeadAndFooterOnOnePage)
{
    (void)uitest::app();
    for (const int records : { 0, 1 }) {
        SCOPED_TRACE(records);
        const auto pages = printedPages(reportOf(kList, recordsOf(records)));
        ASSERT_EQ(pages.size(), 1U);
        QStringList expected = { QStringLiteral("The list"), QStringLiteral("Number Text") };
        if (records == 1)
            expected << QStringLiteral("r1 text");
        expected << QStringLiteral("End of list");
        EXPECT_EQ(pages.front(), expected);
    }
}

TEST(ReportLayout, ObjectsHiddenInTheTemplatePrintOnlyWhenShown)
{
    (void)uitest::app();
    const char* xml = R"(<report>
      <object name="Title" visible="false"><p>Hidden title</p></object>
      <table width="100%" border="1" cellspacing="0" cellpadding="2">
        <tr><th>Number</th></tr>
        <detail>
          <tr><td>[N]<object name="Mark" visible="false"> marked</object></td></tr>
          <object name="Extra" visible="false"><tr><td>extra [N]</td></tr></object>
        </detail>
      </table>
    </report>)";
    const struct {
        std::set<QString> shown;
        QStringList lines;
    } cases[] = {
        { {}, { QStringLiteral("Number"), QStringLiteral("r1"), QStringLiteral("r2") } },
        { { QStringLiteral("Title"), QStringLiteral("Mark"), QStringLiteral("Extra") },
            { QStringLiteral("Hidden title"), QStringLiteral("Number"), QStringLiteral("r1 marked"),
                QStringLiteral("extra r1"), QStringLiteral("r2 marked"), QStringLiteral("extra r2") } },
    };
    for (const auto& c : cases) {
        ReportData data = recordsOf(2);
        data.visibleObjects = c.shown;
        const auto pages = printedPages(reportOf(xml, data));
        ASSERT_EQ(pages.size(), 1U);
        EXPECT_EQ(pages.front(), c.lines);
    }
}

// As many rows as one page and as three pages hold: the last row still on the last page,
// no page after it; one row more begins a page of its own under the head.
TEST(ReportLayout, PagesExactlyFullEndTheReportAndOneRowMoreStartsAPage)
{
    (void)uitest::app();
    const char* xml = R"(<report>
      <table width="100%" border="1" cellspacing="0" cellpadding="2">
        <tr><th>Number</th><th>Text</th></tr>
        <detail><tr><td>[N]</td><td>[T]</td></tr></detail>
      </table>
    </report>)";
    // The most records that `pages` pages hold.
    const auto capacity = [xml](int pages) {
        int fits = 1;
        while (pageCount(xml, recordsOf(fits + 1)) <= pages)
            ++fits;
        return fits;
    };
    const int one = capacity(1);
    const int three = capacity(3);
    ASSERT_GT(one, 10);
    EXPECT_EQ(three, 3 * one); // every page holds as many under its head
    for (const auto& [records, pagesExpected] :
        { std::pair { one, 1 }, { one + 1, 2 }, { three, 3 }, { three + 1, 4 } }) {
        SCOPED_TRACE(records);
        const auto pages = printedPages(reportOf(xml, recordsOf(records)));
        ASSERT_EQ(static_cast<int>(pages.size()), pagesExpected);
        EXPECT_EQ(pages.back().back(), QStringLiteral("r%1 text").arg(records));
        EXPECT_EQ(pages.back().front(), QStringLiteral("Number Text"));
        if (records == one + 1) {
            EXPECT_EQ(pages.back().size(), 2); // the head and the one row more
        }
    }
}

// The footer is never a page of its own: where the rows fill the last page to its foot, the
// last row goes over with the footer; a page a row short of that keeps the footer.
TEST(ReportLayout, TheFooterStaysWithTheLastRowsWhereThePageHasNoRoomLeft)
{
    (void)uitest::app();
    const char* rowsAlone = R"(<report>
      <table width="100%" border="1" cellspacing="0" cellpadding="2">
        <tr><th>Number</th><th>Text</th></tr>
        <detail><tr><td>[N]</td><td>[T]</td></tr></detail>
      </table>
    </report>)";
    const char* withFooter = R"(<report>
      <table width="100%" border="1" cellspacing="0" cellpadding="2">
        <tr><th>Number</th><th>Text</th></tr>
        <detail><tr><td>[N]</td><td>[T]</td></tr></detail>
      </table>
      <p>Printed by the list's own footer</p>
      <p>Signature</p>
    </report>)";
    // The most rows a page holds without the footer.
    int full = 1;
    while (pageCount(rowsAlone, recordsOf(full + 1)) == 1)
        ++full;
    ASSERT_GT(full, 10);
    for (const int records : { full - 2, full - 1, full, 2 * full, 2 * full + 1 }) {
        SCOPED_TRACE(records);
        const auto pages = printedPages(reportOf(withFooter, recordsOf(records)));
        ASSERT_FALSE(pages.empty());
        const QStringList& last = pages.back();
        ASSERT_GE(last.size(), 3);
        EXPECT_EQ(last.back(), QStringLiteral("Signature"));
        // A row of the list above the footer, under the head.
        EXPECT_EQ(last[0], QStringLiteral("Number Text"));
        EXPECT_TRUE(last[1].startsWith(u'r')) << last[1].toStdString();
        EXPECT_EQ(last[last.size() - 3], QStringLiteral("r%1 text").arg(records));
        // Every row once.
        const auto at = pagesOfWords(pages);
        for (int k = 1; k <= records; ++k) {
            const auto number = at.find(QStringLiteral("r%1").arg(k));
            ASSERT_NE(number, at.end()) << k;
            EXPECT_EQ(number->second.size(), 1U) << k;
        }
    }
}

// ---- reports on their own thread ----------------------------------------------------------------

// The records are read in order on the report's thread: once to measure the columns, and
// once more to print those whose texts the first reading could not keep.
TEST(ReportRuns, ThePdfIsWrittenOnTheReportsThreadAndRecordsNotKeptAreReadAgain)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    const QString pdf = QString::fromStdString((tmp / "list.pdf").string());
    const struct {
        const char* what;
        qsizetype kept;
        int readAgainFrom; // -1: some record after the first and before the last
    } cases[] = {
        { "every record kept", ReportData {}.keptBytes, 40 },
        { "none kept", 0, 0 },
        { "the first ones kept", 400, -1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto threads = std::make_shared<std::vector<QThread*>>();
        auto order = std::make_shared<std::vector<int>>();
        ReportData data = recordsOf(40);
        data.keptBytes = c.kept;
        const auto moveTo = data.moveTo;
        data.moveTo = [moveTo, threads, order](int k) {
            threads->push_back(QThread::currentThread());
            order->push_back(k);
            moveTo(k);
        };
        TReport report = reportOf(kList, data);
        QPointer<ReportRun> run = report.StartPdfExport(nullptr, pdf);
        ASSERT_NE(run, nullptr);
        bool completed = false;
        QObject::connect(run, &ReportRun::finished, [&completed](bool done) { completed = done; });
        ASSERT_TRUE(QTest::qWaitFor([&run] { return run.isNull(); }, 30000));
        EXPECT_TRUE(completed);
        ASSERT_GE(order->size(), 40U);
        for (int k = 0; k < 40; ++k)
            EXPECT_EQ((*order)[static_cast<std::size_t>(k)], k); // measured
        const std::vector<int> again(order->begin() + 40, order->end());
        const int from = 40 - static_cast<int>(again.size());
        if (c.readAgainFrom >= 0)
            EXPECT_EQ(from, c.readAgainFrom);
        else
            EXPECT_TRUE(from > 0 && from < 40) << from;
        for (std::size_t i = 0; i < again.size(); ++i)
            EXPECT_EQ(again[i], from + static_cast<int>(i));
        for (QThread* thread : *threads)
            EXPECT_NE(thread, QCoreApplication::instance()->thread());
        const auto text = testsupport::run({ "pdftotext", pdf.toStdString(), "-" });
        for (const char* record : { "r1\n", "r20\n", "r40\n" })
            EXPECT_NE(text.out.find(record), std::string::npos) << record;
    }
}

TEST(ReportRuns, ACancelledPdfLeavesNoFileAndTheOneThereBeforeUntouched)
{
    (void)uitest::app();
    testsupport::TempDir tmp;
    for (const bool before : { false, true }) {
        SCOPED_TRACE(before);
        const fs::path path = tmp / "list.pdf";
        if (before)
            testsupport::writeFile(path, "the earlier report");
        else
            fs::remove(path);
        Gate gate(400, 200);
        TReport report = reportOf(kList, gated(400, gate));
        QPointer<ReportRun> run = report.StartPdfExport(nullptr, QString::fromStdString(path.string()));
        ASSERT_NE(run, nullptr);
        bool completed = true;
        QObject::connect(run, &ReportRun::finished, [&completed](bool done) { completed = done; });
        ASSERT_TRUE(QTest::qWaitFor([&gate] { return gate.held(); }, 30000));
        EXPECT_EQ(ReportsRunning(), 1);
        CancelReports();
        gate.release();
        ASSERT_TRUE(QTest::qWaitFor([&run] { return run.isNull(); }, 30000));
        EXPECT_FALSE(completed);
        EXPECT_EQ(ReportsRunning(), 0);
        EXPECT_EQ(fs::exists(path), before);
        if (before) {
            EXPECT_EQ(testsupport::readFile(path), "the earlier report");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), before ? 1 : 0)
            << "a temporary file was left";
    }
}

// Records that the database cannot read are no empty rows: the report fails, leaves no
// file, and the user is told.
TEST(ReportRuns, APdfWhoseRecordsCannotBeReadIsNotWrittenAndTheUserIsTold)
{
    (void)uitest::app();
    uitest::ScriptedDialogs dialogs;
    ui::setDialogs(&dialogs);
    testsupport::TempDir tmp;
    const fs::path path = tmp / "list.pdf";
    ReportData data = recordsOf(600);
    const auto moveTo = data.moveTo;
    data.moveTo = [moveTo](int k) {
        if (k == 300)
            throw db::DatabaseError(SQLITE_CORRUPT, QStringLiteral("database disk image is malformed"));
        moveTo(k);
    };
    TReport report = reportOf(kList, data);
    QPointer<ReportRun> run = report.StartPdfExport(nullptr, QString::fromStdString(path.string()));
    ASSERT_NE(run, nullptr);
    bool completed = true;
    QObject::connect(run, &ReportRun::finished, [&completed](bool done) { completed = done; });
    ASSERT_TRUE(QTest::qWaitFor([&run] { return run.isNull(); }, 30000));
    EXPECT_FALSE(completed);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 0);
    ASSERT_EQ(dialogs.boxes.size(), 1U);
    EXPECT_EQ(dialogs.boxes[0].text, FormatMsg(Msg("rsreportnotwritten"), { QString::fromStdString(path.string()) }));
    ui::setDialogs(nullptr);
}

TEST(ReportRuns, ThePreviewShowsTheFirstPageWhileTheRestIsLaidOutAndCancelStopsIt)
{
    (void)uitest::app();
    const int records = 20000; // more than a few turns of the event loop lay out
    const int total = pageCount(kList, recordsOf(records));
    ASSERT_GT(total, 20);
    TReport report = reportOf(kList, recordsOf(records));
    auto* preview = new TReportPreview(std::make_unique<BandedReport>(report.reportTemplate(), report.data()), false);
    QPointer<TReportPreview> window(preview);
    preview->show();
    // The first page is there while the rest is still being laid out, between two turns of
    // the window's event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->pages()->count() >= 1; }, 30000));
    EXPECT_TRUE(preview->run()->isRunning());
    EXPECT_FALSE(preview->pages()->isClosed());
    preview->view()->repaint();
    EXPECT_GE(preview->view()->pagesDrawn(), 1);
    preview->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->pages()->isClosed(); }, 30000));
    EXPECT_FALSE(preview->pages()->isComplete());
    EXPECT_LT(preview->pages()->count(), total);
    EXPECT_FALSE(preview->cancelButton()->isEnabled());

    // Zooming and scrolling draw the pages again and lay nothing out.
    const int pages = preview->pages()->count();
    const int drawn = preview->view()->pagesDrawn();
    for (const qreal zoom : { 0.5, 2.0, 1.0 }) {
        preview->view()->setZoom(zoom);
        preview->view()->repaint();
    }
    EXPECT_EQ(preview->pages()->count(), pages);
    EXPECT_FALSE(preview->run()->isRunning());
    EXPECT_GT(preview->view()->pagesDrawn(), drawn);
    // Only the pages in view are drawn.
    EXPECT_LT(preview->view()->pagesDrawn() - drawn, 3 * pages);
    preview->close();
    ASSERT_TRUE(QTest::qWaitFor([&window] { return window.isNull(); }, 5000));
}

namespace {

// A print device of the test: it counts pages and tells whether its job was aborted.
class CountingPaintEngine final : public QPaintEngine {
public:
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override { }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
    void drawTextItem(const QPointF&, const QTextItem&) override { ++texts; }
    [[nodiscard]] Type type() const override { return User; }
    int texts = 0;
};

class CountingPrintEngine final : public QPrintEngine {
public:
    void setProperty(PrintEnginePropertyKey key, const QVariant& value) override { m_properties[key] = value; }
    [[nodiscard]] QVariant property(PrintEnginePropertyKey key) const override { return m_properties.value(key); }
    bool newPage() override
    {
        ++pages;
        return true;
    }
    bool abort() override
    {
        aborted = true;
        return true;
    }
    [[nodiscard]] int metric(QPaintDevice::PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case QPaintDevice::PdmWidth:
            return 3300; // A4 less margins at 300 dpi
        case QPaintDevice::PdmHeight:
            return 2200;
        case QPaintDevice::PdmDpiX:
        case QPaintDevice::PdmDpiY:
        case QPaintDevice::PdmPhysicalDpiX:
        case QPaintDevice::PdmPhysicalDpiY:
            return 300;
        case QPaintDevice::PdmWidthMM:
            return 280;
        case QPaintDevice::PdmHeightMM:
            return 186;
        case QPaintDevice::PdmDepth:
            return 32;
        default:
            return 1;
        }
    }
    [[nodiscard]] QPrinter::PrinterState printerState() const override
    {
        return aborted ? QPrinter::Aborted : QPrinter::Active;
    }
    int pages = 0;
    bool aborted = false;

private:
    QHash<int, QVariant> m_properties;
};

class TestPrinter final : public QPrinter {
public:
    TestPrinter() { setEngines(&print, &paint); }
    CountingPrintEngine print;
    CountingPaintEngine paint;
};

// The pages of a finished run of `records` records.
std::shared_ptr<PageList> laidOutPages(int records, PageSetup& setup)
{
    BandedReport report(TReportTemplate::LoadFromText(QString::fromUtf8(kList)), recordsOf(records));
    setup = report.pageSetup();
    auto pages = std::make_shared<PageList>();
    EXPECT_TRUE(
        report.run({}, [&pages](ReportPage&& page) { pages->add(std::make_shared<ReportPage>(std::move(page))); }));
    pages->close(true);
    return pages;
}

} // namespace

TEST(ReportRuns, APrintoutGoesAPageATimeAndCancelAbortsThePrintJob)
{
    (void)uitest::app();
    PageSetup setup;
    const auto pages = laidOutPages(300, setup);
    ASSERT_GT(pages->count(), 3);
    for (const bool cancel : { false, true }) {
        SCOPED_TRACE(cancel);
        auto owned = std::make_unique<TestPrinter>();
        TestPrinter* printer = owned.get();
        QPointer<PagePrinter> job = new PagePrinter(pages, std::move(owned), setup, QStringLiteral("List"), nullptr);
        bool completed = !cancel;
        QObject::connect(job, &PagePrinter::finished, [&completed](bool done) { completed = done; });
        job->start();
        // One page per turn of the event loop: between two, the window goes on.
        QCoreApplication::processEvents();
        EXPECT_LT(job->pagesPrinted(), pages->count());
        if (cancel) {
            ASSERT_TRUE(QTest::qWaitFor([&job] { return job->pagesPrinted() >= 2; }, 30000));
            job->cancel();
            EXPECT_TRUE(printer->print.aborted);
            EXPECT_LT(printer->print.pages, pages->count() - 1);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&job] { return !job->isRunning(); }, 30000));
            EXPECT_FALSE(printer->print.aborted);
            EXPECT_EQ(printer->print.pages, pages->count() - 1); // a new page between two
            EXPECT_GT(printer->paint.texts, 0);
        }
        EXPECT_EQ(completed, !cancel);
        delete job;
    }
}

// The pages the print dialog names are printed, and only those.
TEST(ReportRuns, APrintoutOfSomePagesPrintsThoseAlone)
{
    (void)uitest::app();
    PageSetup setup;
    const auto pages = laidOutPages(300, setup);
    ASSERT_GT(pages->count(), 3);
    struct Printed {
        int newPages = 0;
        int texts = 0;
        bool aborted = false;
    };
    const auto print = [&](const QPageRanges& ranges) {
        auto printer = std::make_unique<TestPrinter>();
        printer->setPageRanges(ranges);
        const TestPrinter* device = printer.get();
        QPointer<PagePrinter> job = new PagePrinter(pages, std::move(printer), setup, QStringLiteral("List"), nullptr);
        job->start();
        EXPECT_TRUE(QTest::qWaitFor([&job] { return !job->isRunning(); }, 30000));
        const Printed printed { device->print.pages, device->paint.texts, device->print.aborted };
        delete job;
        return printed;
    };
    const Printed all = print({});
    QPageRanges second;
    second.addRange(2, 3);
    const Printed some = print(second);
    EXPECT_EQ(all.newPages, pages->count() - 1);
    EXPECT_EQ(some.newPages, 1); // a new page between the two
    EXPECT_FALSE(some.aborted);
    EXPECT_GT(some.texts, 0);
    EXPECT_LT(some.texts, all.texts);
}

// What the preview prints or writes: a failure is told, and closing the preview while a job
// prints asks first, then cancels the job.
TEST(ReportRuns, ThePreviewTellsAFailedJobAndAsksBeforeAClosingEndsAPrintout)
{
    (void)uitest::app();
    uitest::ScriptedDialogs dialogs;
    ui::setDialogs(&dialogs);
    testsupport::TempDir tmp;
    TReport report = reportOf(kList, recordsOf(300));
    auto* preview = new TReportPreview(std::make_unique<BandedReport>(report.reportTemplate(), report.data()), false);
    QPointer<TReportPreview> window(preview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->pages()->isClosed(); }, 30000));

    const QString nowhere = QString::fromStdString((tmp / "absent" / "list.pdf").string());
    QPointer<PagePrinter> failed = preview->saveAsPdf(nowhere);
    ASSERT_TRUE(QTest::qWaitFor([&failed] { return failed.isNull(); }, 30000));
    ASSERT_EQ(dialogs.boxes.size(), 1U);
    EXPECT_EQ(dialogs.boxes[0].text, FormatMsg(Msg("rsreportnotwritten"), { nowhere }));

    auto printer = std::make_unique<TestPrinter>();
    const TestPrinter* device = printer.get();
    QPointer<PagePrinter> job = preview->print(std::move(printer));
    ASSERT_TRUE(job->isRunning());
    dialogs.answers = { ui::MsgNo };
    preview->close();
    ASSERT_EQ(dialogs.boxes.size(), 2U);
    EXPECT_EQ(dialogs.boxes[1].text, ExpandLineBreaks(Msg("rspreviewprinting")));
    EXPECT_TRUE(preview->isVisible() || !window.isNull());
    EXPECT_TRUE(job->isRunning());
    dialogs.answers = { ui::MsgYes };
    preview->close();
    EXPECT_TRUE(device->print.aborted);
    ASSERT_TRUE(QTest::qWaitFor([&window] { return window.isNull(); }, 5000));
    EXPECT_EQ(dialogs.boxes.size(), 3U); // a cancelled job is not told as a failure
    ui::setDialogs(nullptr);
}

TEST(ReportRuns, PrintingToAPdfFileLeavesNoFileWhenCancelled)
{
    (void)uitest::app();
    PageSetup setup;
    const auto pages = laidOutPages(300, setup);
    testsupport::TempDir tmp;
    for (const bool cancel : { false, true }) {
        SCOPED_TRACE(cancel);
        const fs::path path = tmp / (cancel ? "cancelled.pdf" : "printed.pdf");
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(path.string()));
        QPointer<PagePrinter> job = new PagePrinter(pages, std::move(printer), setup, QStringLiteral("List"), nullptr);
        job->start();
        if (cancel) {
            ASSERT_TRUE(QTest::qWaitFor([&job] { return job->pagesPrinted() >= 2; }, 30000));
            job->cancel();
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&job] { return !job->isRunning(); }, 30000));
        }
        delete job;
        EXPECT_EQ(fs::exists(path), !cancel);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    const auto info = testsupport::run({ "pdfinfo", (tmp / "printed.pdf").string() });
    EXPECT_NE(info.out.find("Pages:"), std::string::npos);
    EXPECT_NE(info.out.find(std::to_string(pages->count())), std::string::npos) << info.out;
}
