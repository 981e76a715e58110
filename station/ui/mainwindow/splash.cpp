/*
 * Shows the splash window in two roles and runs the database work of the start behind it. As a
 * plain splash it is driven by two timers: one starts the fade-in, the next the fade-out, whose
 * completion closes the window and emits finished. As a work window the timers are stopped and a
 * panel shows title, step and bar. RunStartWork creates the data module on a worker thread while a
 * local event loop keeps this one responsive, and news from the worker arrives as queued calls.
 */
#include "ui/mainwindow/splash.h"

#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "data/store/SchemaUpgradeProgress.h"
#include "platform/gui/WindowAnimation.h"
#include "ui/common/Pictures.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <thread>

namespace quorvel::ui {

TfrmSplash::TfrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , Image1(new QLabel(this))
    , lblClose(new QLabel(this))
    , lblVersion(new QLabel(this))
    , timerFadeIn(new QTimer(this))
    , timerFadeOut(new QTimer(this))
    , lblTitle(new QLabel(this))
    , lblStep(new QLabel(this))
    , barWork(new QProgressBar(this))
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
    // A QLabel has no click signal, so eventFilter turns a mouse release on it into lblCloseClick.
    lblClose->installEventFilter(this);

    // Centres the window within the area left free by panels and taskbars. For a free area of 1920
    // by 1080 from the origin, (959, 539) minus (299, 199) places the corner at (660, 340).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // FormCreate
    Finished = false;
    lblClose->setText(Msg("rsclose"));
    // Sized first, because the next line works back from the right and bottom edges: a label 60 by
    // 20 lands at (526, 370).
    lblClose->adjustSize();
    lblClose->move(width() - lblClose->width() - 14, height() - lblClose->height() - 10);
    // Fitted into 600 by 400 with its proportions kept, so a picture of 1200 by 600 becomes 600 by
    // 300 and the label centres it.
    Image1->setPixmap(
        ResourcePicture(QStringLiteral("splash")).scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    lblClose->raise();

    timerFadeIn->setObjectName(QStringLiteral("timerFadeIn"));
    timerFadeOut->setObjectName(QStringLiteral("timerFadeOut"));
    timerFadeIn->setInterval(kFadeInDelayMs);
    timerFadeOut->setInterval(kShownMs);
    connect(timerFadeIn, &QTimer::timeout, this, &TfrmSplash::timerFadeInTimer);
    connect(timerFadeOut, &QTimer::timeout, this, &TfrmSplash::timerFadeOutTimer);
    // The fade-in is armed by construction, not by showing, so a window meant for work has to stop
    // it again, as ShowWork does.
    timerFadeIn->start();

    // The parts of the work window, on a panel over the lower part of the picture, hidden
    // until it is one.
    m_workPanel = new QWidget(this);
    m_workPanel->setObjectName(QStringLiteral("pnlWork"));
    m_workPanel->setGeometry(16, 250, width() - 32, 118);
    m_workPanel->setStyleSheet(QStringLiteral("QWidget#pnlWork { background-color: white; border-radius: 4px; }"));
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblStep->setObjectName(QStringLiteral("lblStep"));
    barWork->setObjectName(QStringLiteral("barWork"));
    // The three widgets were created on the window; from here their geometry counts from the
    // panel's corner and they show and hide with the panel.
    lblTitle->setParent(m_workPanel);
    lblStep->setParent(m_workPanel);
    barWork->setParent(m_workPanel);
    const QString text = QStringLiteral("color: rgb(30, 60, 100);");
    lblTitle->setStyleSheet(QStringLiteral("QLabel { ") + text + QStringLiteral(" font-weight: bold; }"));
    lblStep->setStyleSheet(QStringLiteral("QLabel { ") + text + QStringLiteral(" }"));
    lblTitle->setWordWrap(true);
    lblTitle->setGeometry(12, 8, m_workPanel->width() - 24, 40);
    lblStep->setGeometry(12, 52, m_workPanel->width() - 24, 22);
    barWork->setGeometry(12, 82, m_workPanel->width() - 24, 24);
    barWork->setRange(0, kWorkSteps);
    barWork->setTextVisible(true);
    m_workPanel->hide();
}

void TfrmSplash::ShowWork(const QString& title)
{
    // The constructor has already started the fade-in. Left running, it would lead on to the
    // fade-out and close the window in the middle of the work.
    timerFadeIn->stop();
    timerFadeOut->stop();
    Finished = false;
    lblClose->hide();
    setWindowTitle(Msg("shorttitle"));
    lblTitle->setText(title);
    lblStep->clear();
    barWork->setValue(0);
    m_workPanel->show();
    m_workPanel->raise();
    show();
    raise();
}

void TfrmSplash::ShowProgress(const QString& step, double done)
{
    // An empty step keeps the text on show, so a caller can move the bar alone.
    if (!step.isEmpty())
        lblStep->setText(step);
    // Values outside 0 to 1 are clamped and fractions cut off: 0.3725 gives 372 of 1000, and 1.7
    // gives 1000.
    barWork->setValue(static_cast<int>(std::clamp(done, 0.0, 1.0) * kWorkSteps));
}

void TfrmSplash::AnimateSafe(QWidget* window, int timeMs, quint32 flags, std::function<void()> done)
{
    platform::AnimateWindowSafe(window, timeMs, flags, std::move(done));
}

namespace {

// Hands the news of the work to the GUI thread without waiting for it.
class SplashWork final : public StartWorkListener {
public:
    // The listener's methods are called on the worker thread, while the two callbacks run on the
    // thread of receiver. The queued calls capture this, so the listener has to live until they
    // have run or receiver is gone.
    SplashWork(QObject* receiver, std::function<void(double)> planned, std::function<void(QString, double)> progressed)
        : m_receiver(receiver)
        , m_planned(std::move(planned))
        , m_progressed(std::move(progressed))
    {
    }
    void planned(double seconds) override
    {
        QMetaObject::invokeMethod(
            m_receiver, [this, seconds] { m_planned(seconds); }, Qt::QueuedConnection);
    }
    void progressed(const QString& step, double done) override
    {
        QMetaObject::invokeMethod(
            m_receiver, [this, step, done] { m_progressed(step, done); }, Qt::QueuedConnection);
    }

private:
    QObject* m_receiver;
    std::function<void(double)> m_planned;
    std::function<void(QString, double)> m_progressed;
};

} // namespace

DataModuleStatus RunStartWork(TDataModule1& dataModule)
{
    // Lives on this thread: what the worker posts runs here, and goes with it.
    QObject context;
    // Stays null when the work is short. As a local it also removes the window on return.
    std::unique_ptr<TfrmSplash> splash;
    QEventLoop loop;
    SplashWork listener(
        &context,
        [&splash](double seconds) {
            Log(2,
                QStringLiteral("Database work of the start planned for ") + QString::number(seconds, 'f', 1)
                    + QStringLiteral(" s"));
            // A plan of exactly 2.0 seconds opens the window and 1.9 does not. A second plan
            // leaves a window that is already open as it is.
            if (seconds >= kShowStartWorkSeconds && !splash) {
                splash = std::make_unique<TfrmSplash>();
                splash->ShowWork(Msg("rsupgradetitle"));
            }
        },
        [&splash](const QString& step, double done) {
            // Without a window the progress is dropped.
            if (splash)
                splash->ShowProgress(step, done);
        });
    // Installed before the worker starts, so that no news of the work is missed.
    dataModule.SetStartWorkListener(&listener);
    DataModuleStatus status = DataModuleStatus::OpenFailed;
    std::thread worker([&] {
        status = dataModule.DataModuleCreate();
        // Posted instead of calling quit directly: should the worker finish before loop.exec
        // begins, a direct quit would be lost and the loop would not end, whereas a queued call
        // waits for it. Being posted to the same receiver, it also comes after the news sent
        // earlier, which is therefore handled first.
        QMetaObject::invokeMethod(
            &context, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Not a wait under a lock: this thread holds none, and the worker never waits for it.
    loop.exec();
    // status is written by the worker and read here without a lock; the join makes that write
    // visible and has to come before the return.
    worker.join();
    // The listener is a local variable, so the data module must let go of it before this function
    // returns.
    dataModule.SetStartWorkListener(nullptr);
    return status;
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
    // QTimer repeats by default, so it is stopped to make this a single step; the fade-out timer
    // is treated the same way.
    timerFadeIn->stop();
    AnimateSafe(this, kFadeMs, platform::AW_BLEND);
    timerFadeOut->setInterval(kShownMs);
    timerFadeOut->start();
}

void TfrmSplash::timerFadeOutTimer()
{
    timerFadeOut->stop();
    // A click on Close during the fade-out comes here again; without this check a second animation
    // would start.
    if (m_fadingOut)
        return;
    m_fadingOut = true;
    AnimateSafe(this, kFadeMs, platform::AW_BLEND | platform::AW_HIDE, [this] { finish(); });
}

void TfrmSplash::finish()
{
    // Set before the signal, so a receiver of finished already finds it true. m_reported keeps the
    // signal to one emission even if this runs again.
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
    // Set at the click, before the fade-out has run, so code that looks at Finished need not wait
    // for the animation. The finished signal still comes from finish.
    Finished = true;
    timerFadeOutTimer();
}

bool TfrmSplash::eventFilter(QObject* watched, QEvent* event)
{
    // The release of another button is swallowed as well, but does nothing.
    if (watched == lblClose && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            lblCloseClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvel::ui
