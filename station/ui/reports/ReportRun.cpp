/*
 * Runs one report and tells its owner about progress and the end by signals. Without a file name
 * the report is built in short slices on the window's thread and its pages are emitted as they
 * come; with one, a thread of its own writes a PDF. Both ways end in done(), on the window's
 * thread, which alone touches the list of runs. Cancelling only raises a flag that the work looks
 * at.
 */
#include "ui/reports/ReportRun.h"

#include "data/base/Log.h"
#include "ui/reports/ReportOutput.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <vector>

namespace quorvel::reports {

namespace {

// The runs of the window's thread.
std::vector<ReportRun*>& runs()
{
    static std::vector<ReportRun*> list;
    return list;
}

void forget(ReportRun* run)
{
    auto& list = runs();
    list.erase(std::remove(list.begin(), list.end(), run), list.end());
}

constexpr qint64 kProgressEveryMs = 100;
// How long a step of a report on the window's thread may keep its event loop waiting.
constexpr qint64 kSliceMs = 15;

} // namespace

ReportRun::ReportRun(std::unique_ptr<BandedReport> report, QString file, QObject* parent)
    : QObject(parent)
    , m_report(std::move(report))
    , m_file(std::move(file))
    , m_title(m_report->reportTemplate().title())
    , m_setup(m_report->pageSetup())
{
}

ReportRun::~ReportRun()
{
    if (m_thread) {
        // The flag goes up before the wait; otherwise closing would wait for the whole report to
        // be written.
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
    forget(this);
}

int ReportRun::runningCount()
{
    return static_cast<int>(
        std::count_if(runs().begin(), runs().end(), [](const ReportRun* run) { return run->isRunning(); }));
}

void ReportRun::cancelAll()
{
    // cancel() only sets a flag and removes nothing from the list, so walking it here is sound.
    for (ReportRun* run : runs())
        run->cancel();
}

void ReportRun::start()
{
    if (m_running || m_thread)
        return;
    m_running = true;
    runs().push_back(this);
    if (m_file.isEmpty()) {
        RunControl control;
        control.cancelled = [this] { return m_cancel.load(); };
        control.progress = [this](const RunProgress& progress) { tell(progress); };
        m_report->start(std::move(control),
            [this](ReportPage&& page) { emit pageReady(std::make_shared<ReportPage>(std::move(page))); });
        m_slices = new QTimer(this);
        // An interval of 0 fires whenever the event loop is free, so input and painting get their
        // turn between slices.
        m_slices->setInterval(0);
        connect(m_slices, &QTimer::timeout, this, &ReportRun::slice);
        m_slices->start();
        return;
    }
    m_thread = QThread::create([this] { work(); });
    m_thread->setObjectName(QStringLiteral("report"));
    m_thread->start(QThread::LowPriority);
}

void ReportRun::slice()
{
    QElapsedTimer spent;
    spent.start();
    BandedReport::Step next = BandedReport::Step::More;
    try {
        // The clock is read between steps, so a single long step can run past the 15 ms.
        while (next == BandedReport::Step::More && spent.elapsed() < kSliceMs)
            next = m_report->step();
    } catch (const std::exception& e) {
        Log(0,
            QStringLiteral("* Error: the report \"") + m_title + QStringLiteral("\" failed: ")
                + QString::fromUtf8(e.what()));
        // A failure ends the run like a cancel, so finished(false) is still emitted.
        next = BandedReport::Step::Cancelled;
    }
    if (next != BandedReport::Step::More) {
        m_slices->stop();
        done(next == BandedReport::Step::Done);
    }
}

void ReportRun::tell(const RunProgress& progress)
{
    // A new page, the last row and the first report always go through; others wait until 100 ms
    // have passed.
    const bool due = progress.page != m_progress.page || progress.rowsDone >= progress.rows || !m_told.isValid()
        || m_told.elapsed() >= kProgressEveryMs;
    m_progress = progress;
    if (!due)
        return;
    m_told.start();
    emit progressed(progress);
}

void ReportRun::cancel()
{
    m_cancel = true;
}

// On the run's own thread: what it tells the window goes there as a queued call.
void ReportRun::work()
{
    QElapsedTimer since;
    since.start();
    int lastPage = -1;
    RunControl control;
    control.cancelled = [this] { return m_cancel.load(); };
    control.progress = [&](const RunProgress& progress) {
        // Held back here as well, before posting, so that a fast report does not fill the window's
        // event queue.
        if (progress.page == lastPage && since.elapsed() < kProgressEveryMs && progress.rowsDone < progress.rows)
            return;
        lastPage = progress.page;
        since.restart();
        QMetaObject::invokeMethod(
            this, [this, progress] { tell(progress); }, Qt::QueuedConnection);
    };
    const bool completed = WriteReportPdf(*m_report, m_file, m_title, control);
    QMetaObject::invokeMethod(
        this, [this, completed] { done(completed); }, Qt::QueuedConnection);
}

void ReportRun::done(bool completed)
{
    if (m_thread) {
        // The thread queued this call as its last act, so the wait is short, but it must have
        // ended before it is deleted.
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_running = false;
    // Off the list before the signal, so a receiver that asks runningCount() no longer counts this
    // run.
    forget(this);
    emit finished(completed && !m_cancel);
}

} // namespace quorvel::reports
