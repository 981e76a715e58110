#pragma once

#include <QDialog>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class QProgressBar;
class QTimer;

// Running the analyzer for one scan: the calibration fetcher, then the analyzer host, each
// started without arguments in the analyzer folder and waited for without a time limit.
namespace quorvel::chemical {

// The analyzer's programs in the application folder.
struct AnalyzerPrograms {
    QString appDir; // the application folder

    [[nodiscard]] QString folder() const; // <appDir>/main, the programs' working folder
    [[nodiscard]] QString calibrationFetcher() const; // main/Get_Pexandro_Calib
    [[nodiscard]] QString host() const; // main/main
};

// Starts `program` in `workingFolder` without arguments, its standard channels on the
// null device, and waits until it ends. False when it could not be started; its exit
// status plays no part.
bool RunProgramToEnd(const QString& program, const QString& workingFolder);

class TfrmScanning;

// The worker: both programs one after the other, then tells the scanning window through
// the GUI thread.
class TMyThread final : public QThread {
    Q_OBJECT
public:
    static constexpr uint kStackSize = 4194304;

    TMyThread(bool createSuspended, AnalyzerPrograms programs, TfrmScanning* window);

    // Both programs have ended (QThread's own interruption flag is cleared when it ends).
    [[nodiscard]] bool markedTerminated() const { return m_terminated.load(); }

protected:
    void run() override;

private:
    AnalyzerPrograms m_programs;
    TfrmScanning* m_window;
    std::atomic<bool> m_terminated { false };
};

// The small modal window shown while the analyzer runs.
class TfrmScanning final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmScanning(AnalyzerPrograms programs, QWidget* parent = nullptr);
    ~TfrmScanning() override;

    QProgressBar* ProgressBar1;
    QTimer* progressTimer;

    [[nodiscard]] bool threadStarted() const { return m_threadStarted; }
    [[nodiscard]] bool runFinished() const { return m_runFinished; }

    // Runs in the GUI thread once both programs have ended.
    void SetFinished();

public slots:
    void FormShow();
    void progressTimerTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override; // Escape does not end the run's window

private:
    AnalyzerPrograms m_programs;
    TMyThread* m_thread = nullptr;
    bool m_threadStarted = false;
    bool m_runFinished = false;
};

} // namespace quorvel::chemical
