#include "ui/reports/ReportPreview.h"

#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "platform/gui/Desktop.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ScreenFit.h"
#include "ui/reports/ReportOutput.h"
#include "ui/reports/ReportRun.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPageLayout>
#include <QPageRanges>
#include <QPageSize>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::reports {

namespace {

// Between two pages of the preview, and around them.
constexpr int kPageGap = 12;
// A progress box shows once a run or a printout takes longer than this.
constexpr int kProgressAfterMs = 500;
// Pages read back and kept for the view: more than a screen shows at the smallest zoom.
constexpr std::size_t kPagesAtHand = 24;

// The printouts going on now.
std::vector<PagePrinter*>& printers()
{
    static std::vector<PagePrinter*> list;
    return list;
}

QPageLayout pageLayoutOf(const PageSetup& setup)
{
    return QPageLayout(QPageSize(QPageSize::A4), setup.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
}

} // namespace

int ReportsRunning()
{
    return ReportRun::runningCount() + static_cast<int>(printers().size());
}

void CancelReports()
{
    ReportRun::cancelAll();
    const std::vector<PagePrinter*> printing = printers();
    for (PagePrinter* printer : printing)
        printer->cancel();
}

QString ProgressText(const RunProgress& progress)
{
    if (progress.page == 0)
        return FormatMsg(
            Msg("rsreportreading"), { QString::number(progress.rowsDone), QString::number(progress.rows) });
    return FormatMsg(Msg("rsreportpage"),
        { QString::number(progress.page), QString::number(progress.rowsDone), QString::number(progress.rows) });
}

void ShowRunProgress(QWidget* parent, ReportRun& run)
{
    auto* box = new QProgressDialog(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(Msg("rsreportprinting"));
    box->setLabelText(run.title());
    box->setCancelButtonText(ui::CancelButtonCaption());
    box->setMinimumDuration(kProgressAfterMs);
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setRange(0, 0);
    QObject::connect(&run, &ReportRun::progressed, box, [box](const RunProgress& progress) {
        // Reading the records counts for the first part of the bar, printing them for the rest.
        const int rows = std::max(progress.rows, 1);
        box->setRange(0, 2 * rows);
        box->setValue(progress.page == 0 ? progress.rowsDone : rows + progress.rowsDone);
        box->setLabelText(ProgressText(progress));
    });
    QPointer<ReportRun> watched(&run);
    QObject::connect(box, &QProgressDialog::canceled, box, [watched] {
        if (watched)
            watched->cancel();
    });
    QObject::connect(&run, &ReportRun::finished, box, &QWidget::close);
    QObject::connect(&run, &QObject::destroyed, box, &QWidget::close);
}

// ---- pages ---------------------------------------------------------------------------------

PageList::PageList(const QString& scratchFolder)
    : m_store(OpenScratchFile(scratchFolder.isEmpty() ? QDir::tempPath() : scratchFolder))
{
}

PageList::~PageList() = default;

void PageList::add(const std::shared_ptr<ReportPage>& page)
{
    m_store.add(*page);
    emit added(count() - 1);
}

std::shared_ptr<const ReportPage> PageList::at(int index) const
{
    const auto known
        = std::find_if(m_recent.begin(), m_recent.end(), [index](const auto& recent) { return recent.first == index; });
    if (known != m_recent.end()) {
        std::rotate(m_recent.begin(), known, known + 1);
        return m_recent.front().second;
    }
    auto page = std::make_shared<const ReportPage>(m_store.page(index));
    if (m_recent.size() >= kPagesAtHand)
        m_recent.pop_back();
    m_recent.insert(m_recent.begin(), { index, page });
    return page;
}

void PageList::close(bool complete)
{
    if (m_closed)
        return;
    m_closed = true;
    m_complete = complete;
    emit closed();
}

// ---- printing ------------------------------------------------------------------------------

PagePrinter::PagePrinter(std::shared_ptr<PageList> pages, std::unique_ptr<QPrinter> printer, const PageSetup& setup,
    const QString& title, QWidget* parent)
    : QObject(parent)
    , m_pages(std::move(pages))
    , m_printer(std::move(printer))
    , m_setup(setup)
    , m_title(title)
    , m_parent(parent)
{
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &PagePrinter::step);
}

PagePrinter::PagePrinter(std::shared_ptr<PageList> pages, const QString& pdfFile, const PageSetup& setup,
    const QString& title, QWidget* parent)
    : PagePrinter(std::move(pages), std::unique_ptr<QPrinter>(), setup, title, parent)
{
    m_pdf = std::make_unique<PdfOutput>(pdfFile, title, setup);
}

PagePrinter::~PagePrinter()
{
    if (m_running)
        cancel();
}

void PagePrinter::start()
{
    if (m_running)
        return;
    if (m_printer && m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty()) {
        // Printing to a file: written as our own PDF, which only takes the file's name
        // once the last page is there.
        m_pdf = std::make_unique<PdfOutput>(m_printer->outputFileName(), m_title, m_setup);
    }
    if (m_pdf) {
        if (!m_pdf->open()) {
            Log(0, QStringLiteral("The report could not be written"));
            emit finished(false);
            return;
        }
    } else {
        m_painter = std::make_unique<QPainter>();
        if (!m_painter->begin(m_printer.get())) {
            Log(0, QStringLiteral("The printer did not start the report"));
            m_painter.reset();
            emit finished(false);
            return;
        }
    }
    m_running = true;
    printers().push_back(this);
    m_next = 0;
    auto* box = new QProgressDialog(m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(Msg("rsreportprinting"));
    box->setCancelButtonText(ui::CancelButtonCaption());
    box->setMinimumDuration(kProgressAfterMs);
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setRange(0, 0);
    m_progress = box;
    connect(box, &QProgressDialog::canceled, this, &PagePrinter::cancel);
    connect(m_pages.get(), &PageList::added, this, [this] {
        if (m_running && !m_turn.isActive())
            m_turn.start();
    });
    connect(m_pages.get(), &PageList::closed, this, [this] {
        if (m_running && !m_turn.isActive())
            m_turn.start();
    });
    m_turn.start();
}

void PagePrinter::step()
{
    if (!m_running)
        return;
    if (m_next < m_pages->count()) {
        // The pages the print dialog asked for (counted from 1); none named: all.
        const QPageRanges ranges = m_printer ? m_printer->pageRanges() : QPageRanges();
        if (ranges.isEmpty() || ranges.contains(m_next + 1)) {
            const ReportPage page = m_pages->read(m_next);
            if (m_pdf) {
                m_pdf->add(page);
            } else {
                if (m_printedAny)
                    m_printer->newPage();
                PaintPage(*m_painter, page, m_setup);
            }
            m_printedAny = true;
        }
        ++m_next;
        if (m_progress) {
            m_progress->setRange(0, m_pages->isClosed() ? m_pages->count() : 0);
            m_progress->setValue(m_next);
            m_progress->setLabelText(
                FormatMsg(Msg("rsprintingpage"), { QString::number(m_next), QString::number(m_pages->count()) }));
        }
        m_turn.start();
        return;
    }
    if (m_pages->isClosed())
        end(m_pages->isComplete());
    // Otherwise the next page wakes the printer.
}

void PagePrinter::end(bool completed)
{
    m_running = false;
    auto& list = printers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_turn.stop();
    bool ok = completed;
    if (m_pdf) {
        if (completed)
            ok = m_pdf->commit();
        else
            m_pdf->cancel();
    } else if (m_painter) {
        if (!completed)
            (void)m_printer->abort();
        ok = m_painter->end() && completed;
        m_painter.reset();
    }
    if (m_progress)
        m_progress->close();
    emit finished(ok);
}

void PagePrinter::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    end(false);
}

// ---- the view ------------------------------------------------------------------------------

PageView::PageView(std::shared_ptr<PageList> pages, const PageSetup& setup, QWidget* parent)
    : QWidget(parent)
    , m_pages(std::move(pages))
    , m_setup(setup)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Dark);
    setAutoFillBackground(true);
    connect(m_pages.get(), &PageList::added, this, [this](int index) {
        resizeToPages();
        const int top = index * (qRound(paperPixels().height()) + kPageGap);
        update(QRect(0, top, width(), qRound(paperPixels().height()) + kPageGap));
    });
    resizeToPages();
}

QSizeF PageView::paperPixels() const
{
    const QSizeF mm = pageLayoutOf(m_setup).fullRect(QPageLayout::Millimeter).size();
    const qreal perMm = logicalDpiX() / 25.4 * m_zoom;
    return QSizeF(mm.width() * perMm, mm.height() * perMm);
}

void PageView::setZoom(qreal zoom)
{
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    resizeToPages();
    update();
}

qreal PageView::zoomForWidth(int width) const
{
    const qreal mm = pageLayoutOf(m_setup).fullRect(QPageLayout::Millimeter).width();
    return (width - 2 * kPageGap) / (mm * logicalDpiX() / 25.4);
}

int PageView::pageAt(int y) const
{
    const int step = qRound(paperPixels().height()) + kPageGap;
    const int page = (y - kPageGap) / std::max(step, 1);
    return page >= 0 && page < m_pages->count() ? page : -1;
}

QRect PageView::pageRect(int index) const
{
    const QSizeF paper = paperPixels();
    const int step = qRound(paper.height()) + kPageGap;
    return QRect(kPageGap, kPageGap + index * step, qRound(paper.width()), qRound(paper.height()));
}

void PageView::resizeToPages()
{
    const QSizeF paper = paperPixels();
    const int pages = std::max(m_pages->count(), 1);
    setFixedSize(qRound(paper.width()) + 2 * kPageGap, pages * (qRound(paper.height()) + kPageGap) + kPageGap);
}

void PageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().dark());
    const QSizeF paper = paperPixels();
    const int step = qRound(paper.height()) + kPageGap;
    const qreal perMm = logicalDpiX() / 25.4 * m_zoom;
    const QMarginsF margins = pageLayoutOf(m_setup).margins(QPageLayout::Millimeter);
    const int first = std::max(0, (event->rect().top() - kPageGap) / std::max(step, 1));
    const int last = std::min(m_pages->count() - 1, event->rect().bottom() / std::max(step, 1));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (int i = first; i <= last; ++i) {
        const QRectF sheet(kPageGap, kPageGap + i * step, paper.width(), paper.height());
        painter.fillRect(sheet, Qt::white);
        painter.save();
        painter.setClipRect(sheet);
        painter.translate(sheet.left() + margins.left() * perMm, sheet.top() + margins.top() * perMm);
        const qreal scale = logicalDpiX() * m_zoom / kLayoutDpi;
        painter.scale(scale, scale);
        m_pages->at(i)->paint(painter);
        painter.restore();
        ++m_drawn;
    }
}

// ---- the preview ---------------------------------------------------------------------------

TReportPreview::TReportPreview(std::unique_ptr<BandedReport> report, bool offerPdf, QWidget* parent)
    : QDialog(parent)
    , m_pages(std::make_shared<PageList>())
    , m_setup(report->pageSetup())
    , m_title(report->reportTemplate().title())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(m_title);
    ui::ResizeWithinScreen(*this, QSize(900, 700));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_view = new PageView(m_pages, m_setup);
    m_scroll->setWidget(m_view);
    m_scroll->setAlignment(Qt::AlignHCenter);
    auto* foot = new QHBoxLayout;
    m_status = new QLabel(this);
    m_cancel = new QPushButton(ui::CancelButtonCaption(), this);
    foot->addWidget(m_status, 1);
    foot->addWidget(m_cancel);
    layout->addWidget(bar);
    layout->addWidget(m_scroll, 1);
    layout->addLayout(foot);

    // The desktop's pictures where it has them, else the words; the words are their hints.
    const auto zoom = [bar](const char* icon, const QString& text) {
        return bar->addAction(QIcon::fromTheme(QString::fromLatin1(icon)), text);
    };
    connect(
        zoom("zoom-in", tr("Zoom in")), &QAction::triggered, this, [this] { m_view->setZoom(m_view->zoom() * 1.25); });
    connect(zoom("zoom-out", tr("Zoom out")), &QAction::triggered, this,
        [this] { m_view->setZoom(m_view->zoom() / 1.25); });
    connect(bar->addAction(QStringLiteral("100%")), &QAction::triggered, this, [this] { m_view->setZoom(1); });
    connect(zoom("zoom-fit-width", tr("Page width")), &QAction::triggered, this,
        [this] { m_view->setZoom(m_view->zoomForWidth(m_scroll->viewport()->width())); });
    connect(bar->addAction(tr("Print")), &QAction::triggered, this, &TReportPreview::askPrinter);
    if (offerPdf)
        connect(bar->addAction(QStringLiteral("PDF")), &QAction::triggered, this, &TReportPreview::askPdf);
    connect(bar->addAction(tr("Close")), &QAction::triggered, this, &QDialog::close);

    m_run = new ReportRun(std::move(report), QString(), this);
    connect(m_run, &ReportRun::pageReady, this, [this](std::shared_ptr<ReportPage> page) { m_pages->add(page); });
    connect(m_run, &ReportRun::progressed, this, &TReportPreview::showProgress);
    connect(m_run, &ReportRun::finished, this, [this](bool completed) {
        m_pages->close(completed);
        m_cancel->setEnabled(false);
        // A report that failed says so where it stopped; the pages before stand.
        m_status->setText(
            completed || m_run->wasCancelled() ? ProgressText(m_run->lastProgress()) : Msg("rsreportfailed"));
    });
    connect(m_cancel, &QPushButton::clicked, m_run, &ReportRun::cancel);
    m_run->start();
}

TReportPreview::~TReportPreview()
{
    // What the pages, the report's rows and its layout took goes back to the system once
    // they are all gone: the allocator keeps freed memory otherwise.
#if defined(__GLIBC__)
    QTimer::singleShot(0, [] { (void)malloc_trim(0); });
#endif
}

void TReportPreview::showProgress(const RunProgress& progress)
{
    m_status->setText(ProgressText(progress));
}

PagePrinter* TReportPreview::print(std::unique_ptr<QPrinter> printer)
{
    const QString file = printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : QString();
    return startJob(new PagePrinter(m_pages, std::move(printer), m_setup, m_title, this), file);
}

PagePrinter* TReportPreview::saveAsPdf(const QString& file)
{
    return startJob(new PagePrinter(m_pages, file, m_setup, m_title, this), file);
}

PagePrinter* TReportPreview::startJob(PagePrinter* job, const QString& file)
{
    connect(job, &PagePrinter::finished, this, [this, job, file](bool completed) {
        job->deleteLater();
        if (completed || job->wasCancelled())
            return;
        (void)ui::ShowMessage(this, ui::MsgIcon::Warning,
            file.isEmpty() ? Msg("rsreportfailed") : FormatMsg(Msg("rsreportnotwritten"), { file }));
    });
    job->start();
    return job;
}

void TReportPreview::closeEvent(QCloseEvent* event)
{
    const QList<PagePrinter*> jobs = findChildren<PagePrinter*>(QString(), Qt::FindDirectChildrenOnly);
    const bool printing
        = std::any_of(jobs.begin(), jobs.end(), [](const PagePrinter* job) { return job->isRunning(); });
    if (printing
        && ui::ShowMessage(this, ui::MsgIcon::Question, Msg("rspreviewprinting"), ui::MsgYes | ui::MsgNo)
            != ui::MsgYes) {
        event->ignore();
        return;
    }
    for (PagePrinter* job : jobs)
        job->cancel();
    QDialog::closeEvent(event);
}

void TReportPreview::askPrinter()
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    SetUpPage(*printer, m_setup);
    QPrintDialog ask(printer.get(), this);
    if (ask.exec() == QDialog::Accepted)
        print(std::move(printer));
}

void TReportPreview::askPdf()
{
    const QString file = AskPdfFileName(this);
    if (!file.isEmpty())
        saveAsPdf(file);
}

QString AskPdfFileName(QWidget* parent)
{
    ui::SaveFileRequest request;
    request.filter = Msg("rspdffiltername") + QStringLiteral(" (*.pdf)");
    request.defaultSuffix = QStringLiteral("pdf");
    request.fileName = Msg("rsdefaultpdfname");
    request.folder = platform::DocumentsFolder();
    if (request.folder.isEmpty())
        request.folder = QDir::homePath(); // no documents folder: the home folder
    QString file = ui::dialogs().saveFileName(parent, request);
    if (!file.isEmpty() && QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".pdf");
    return file;
}

} // namespace quorvel::reports
