#include "ui/mainwindow/splash.h"

#include "data/Messages.h"
#include "platform/gui/WindowAnimation.h"
#include "ui/common/Pictures.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

namespace quorvel::ui {

TfrmSplash::TfrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , Image1(new QLabel(this))
    , lblClose(new QLabel(this))
    , lblVersion(new QLabel(this))
    , timerFadeIn(new QTimer(this))
    , timerFadeOut(new QTimer(this))
{
    setObjectName(QStringLiteral("frmSplash"));
    setFixedSize(600, 400);
    Image1->setObjectName(QStringLiteral("Image1"));
    lblClose->setObjectName(QStringLiteral("lblClose"));
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    Image1->setGeometry(rect());
    Image1->setScaledContents(false);
    Image1->setAlignment(Qt::AlignCenter);
    lblVersion->hide();
    lblClose->setCursor(Qt::PointingHandCursor);
    lblClose->setStyleSheet(QStringLiteral("QLabel { color: rgb(30, 60, 100); text-decoration: underline; }"));
    lblClose->installEventFilter(this);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // FormCreate
    Finished = false;
    lblClose->setText(Msg("rsclose"));
    lblClose->adjustSize();
    lblClose->move(width() - lblClose->width() - 14, height() - lblClose->height() - 10);
    Image1->setPixmap(
        ResourcePicture(QStringLiteral("splash")).scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    lblClose->raise();

    timerFadeIn->setObjectName(QStringLiteral("timerFadeIn"));
    timerFadeOut->setObjectName(QStringLiteral("timerFadeOut"));
    timerFadeIn->setInterval(kFadeInDelayMs);
    timerFadeOut->setInterval(kShownMs);
    connect(timerFadeIn, &QTimer::timeout, this, &TfrmSplash::timerFadeInTimer);
    connect(timerFadeOut, &QTimer::timeout, this, &TfrmSplash::timerFadeOutTimer);
    timerFadeIn->start();
}

void TfrmSplash::AnimateSafe(QWidget* window, int timeMs, quint32 flags, std::function<void()> done)
{
    platform::AnimateWindowSafe(window, timeMs, flags, std::move(done));
}

void TfrmSplash::showEvent(QShowEvent* event)
{
    FormShow();
    QWidget::showEvent(event);
}

void TfrmSplash::FormShow()
{
    lblClose->setText(Msg("rsclose"));
}

void TfrmSplash::timerFadeInTimer()
{
    timerFadeIn->stop();
    AnimateSafe(this, kFadeMs, platform::AW_BLEND);
    timerFadeOut->setInterval(kShownMs);
    timerFadeOut->start();
}

void TfrmSplash::timerFadeOutTimer()
{
    timerFadeOut->stop();
    if (m_fadingOut)
        return;
    m_fadingOut = true;
    AnimateSafe(this, kFadeMs, platform::AW_BLEND | platform::AW_HIDE, [this] { finish(); });
}

void TfrmSplash::finish()
{
    Finished = true;
    close();
    if (!m_reported) {
        m_reported = true;
        emit finished();
    }
}

void TfrmSplash::lblCloseClick()
{
    // A click during the fade-in must not bring the window back afterwards.
    timerFadeIn->stop();
    timerFadeOut->stop();
    Finished = true;
    timerFadeOutTimer();
}

bool TfrmSplash::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblClose && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            lblCloseClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvel::ui
