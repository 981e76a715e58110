#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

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
};

} // namespace quorvel::ui
