#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QTimer;

namespace quorvel {
class TDataModule1;
enum class DataModuleStatus;
} // namespace quorvel

namespace quorvel::ui {

// The splash window: fades in, stays four seconds, fades out and reports that it has
// finished; its Close link ends it early.
class TfrmSplash final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeInDelayMs = 20;
    static constexpr int kFadeMs = 600;
    static constexpr int kShownMs = 4000;

    explicit TfrmSplash(QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* lblClose;
    QLabel* lblVersion;
    QTimer* timerFadeIn;
    QTimer* timerFadeOut;

    // False until the window has ended.
    bool Finished = false;

    // The same window shown again while the start's database work runs long: the picture
    // with a title, the step that runs and a bar of the work done, until its owner closes
    // it. It neither fades nor offers Close (the work goes on anyway).
    QLabel* lblTitle;
    QLabel* lblStep;
    QProgressBar* barWork;
    void ShowWork(const QString& title);
    // `done` from 0 to 1.
    void ShowProgress(const QString& step, double done);
    static constexpr int kWorkSteps = 1000; // the bar's resolution

    static void AnimateSafe(QWidget* window, int timeMs, quint32 flags, std::function<void()> done = {});

signals:
    void finished();

public slots:
    void FormShow();
    void timerFadeInTimer();
    void timerFadeOutTimer();
    void lblCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish();
    bool m_fadingOut = false;
    bool m_reported = false;
    QWidget* m_workPanel = nullptr;
};

// Work that the start expects to take at least this long shows its progress. Below it a
// window would only flash: the version-20 upgrade of a year of results takes it.
inline constexpr double kShowStartWorkSeconds = 2.0;

// DataModuleCreate on a thread of its own, while this (the GUI) thread serves the desktop
// and holds no lock. When the work is planned to take kShowStartWorkSeconds or more, the
// splash window shows its steps and progress until it is done. The notices of the work
// come through the installed notifier.
[[nodiscard]] DataModuleStatus RunStartWork(TDataModule1& dataModule);

} // namespace quorvel::ui
