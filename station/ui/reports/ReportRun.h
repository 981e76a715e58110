#pragma once

#include "ui/reports/ReportLayout.h"
#include "ui/reports/ReportPage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class QTimer;

namespace quorvel::reports {

// A report laid out while the station goes on. To a PDF file it runs on a thread of its
// own and writes the file page by page; for the preview (and the printout from it) it runs
// on the window's thread in steps between two turns of the event loop, since a page is
// drawn where it was laid out and a printer's own device only from the window's thread.
// Cancel stops it at the next page; a cancelled PDF leaves no file. The object lives on
// the window's thread; what it tells comes there.
class ReportRun final : public QObject {
    Q_OBJECT
public:
    // Pages to a PDF file (`file`), or to pageReady (`file` empty).
    ReportRun(std::unique_ptr<BandedReport> report, QString file, QObject* parent = nullptr);
    // Stops the run (at the next page) and waits for its thread.
    ~ReportRun() override;

    void start();
    void cancel();
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] bool wasCancelled() const { return m_cancel; }
    [[nodiscard]] const PageSetup& pageSetup() const { return m_setup; }
    [[nodiscard]] const QString& title() const { return m_title; }
    [[nodiscard]] const QString& fileName() const { return m_file; }
    [[nodiscard]] const RunProgress& lastProgress() const { return m_progress; }

    // The runs going on now (on the window's thread), for the exit question.
    [[nodiscard]] static int runningCount();
    static void cancelAll();

signals:
    // At most every tenth of a second, and at each page.
    void progressed(const quorvel::reports::RunProgress& progress);
    void pageReady(std::shared_ptr<quorvel::reports::ReportPage> page);
    // `completed`: every page laid out (and the file in place); otherwise cancelled or failed.
    void finished(bool completed);

private:
    void work();
    void slice();
    void tell(const RunProgress& progress);
    void done(bool completed);

    std::unique_ptr<BandedReport> m_report;
    QString m_file;
    QString m_title;
    PageSetup m_setup;
    QThread* m_thread = nullptr;
    QTimer* m_slices = nullptr;
    std::atomic<bool> m_cancel { false };
    bool m_running = false;
    RunProgress m_progress;
    QElapsedTimer m_told; // when progress was last told
};

} // namespace quorvel::reports
