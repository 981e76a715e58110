#include "chemical/scanning.h"

#include "data/base/Log.h"
#include "data/base/Messages.h"

#include <QDir>
#include <QProcess>
#include <QProgressBar>
#include <QTimer>

namespace quorvel::chemical {

QString AnalyzerPrograms::folder() const
{
    return QDir(appDir).filePath(QStringLiteral("main"));
}

QString AnalyzerPrograms::calibrationFetcher() const
{
    return QDir(appDir).filePath(QStringLiteral("main/Get_Pexandro_Calib"));
}

QString AnalyzerPrograms::host() const
{
    return QDir(appDir).filePath(QStringLiteral("main/main"));
}

bool RunProgramToEnd(const QString& program, const QString& workingFolder)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments({});
    process.setWorkingDirectory(workingFolder);
    // Nothing passes through pipes: the programs report through their files only.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    while (!process.waitForFinished(-1)) {
        if (process.state() == QProcess::NotRunning)
            break;
    }
    return true;
}

// ---- worker ----------------------------------------------------------------------------------

TMyThread::TMyThread(bool /*createSuspended*/, AnalyzerPrograms programs, TfrmScanning* window)
    : m_programs(std::move(programs))
    , m_window(window)
{
    // A QThread does not run before start(): it is always created suspended.
    setStackSize(kStackSize);
}

void TMyThread::run()
{
    try {
        if (!RunProgramToEnd(m_programs.calibrationFetcher(), m_programs.folder()))
            Log(2, QStringLiteral("There was a problem getting the calibration file"));
    } catch (...) {
        Log(2, QStringLiteral("There was a problem getting the calibration file"));
    }
    try {
        (void)RunProgramToEnd(m_programs.host(), m_programs.folder());
    } catch (...) {
        // The outcome is told by the analyzer's files alone.
    }
    m_terminated = true;
    // The window is told in the GUI thread. Not a blocking call: a window that is being
    // destroyed waits for this thread, and the call then lapses with the window.
    TfrmScanning* window = m_window;
    QMetaObject::invokeMethod(
        window, [window] { window->SetFinished(); }, Qt::QueuedConnection);
}

// ---- window ----------------------------------------------------------------------------------

TfrmScanning::TfrmScanning(AnalyzerPrograms programs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_programs(std::move(programs))
{
    setObjectName(QStringLiteral("frmScanning"));
    setModal(true);
    setFixedSize(400, 75);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(25, 25, 350, 25);
    ProgressBar1->setTextVisible(false);
    progressTimer = new QTimer(this);
    progressTimer->setObjectName(QStringLiteral("progressTimer"));
    progressTimer->setInterval(1000);
    connect(progressTimer, &QTimer::timeout, this, &TfrmScanning::progressTimerTimer);

    // FormCreate
    m_threadStarted = false;
    m_runFinished = false;
    ProgressBar1->setRange(0, 10);
    ProgressBar1->setValue(0);
    progressTimer->start();
    setWindowTitle(Msg("rsscanning"));
}

TfrmScanning::~TfrmScanning()
{
    // The window is closed only after the worker has told it; wait for the worker's
    // last steps all the same, so that no thread outlives its window.
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void TfrmScanning::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmScanning::FormShow()
{
    if (m_threadStarted)
        return;
    m_threadStarted = true;
    m_thread = new TMyThread(true, m_programs, this);
    m_thread->start();
}

void TfrmScanning::SetFinished()
{
    if (m_thread && m_thread->markedTerminated())
        m_runFinished = true;
}

void TfrmScanning::progressTimerTimer()
{
    if (ProgressBar1->value() == ProgressBar1->maximum())
        ProgressBar1->setValue(0);
    else
        ProgressBar1->setValue(ProgressBar1->value() + 1);
    if (m_runFinished) {
        progressTimer->stop();
        done(QDialog::Accepted);
    }
}

void TfrmScanning::reject()
{
    // Closing is the timer's, once the run has ended.
}

} // namespace quorvel::chemical
