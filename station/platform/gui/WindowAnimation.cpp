/*
 * Fades top-level windows and unrolls child widgets with Qt property animations, behind an
 * animator that can be replaced at run time. AnimateWindowSafe passes the request to the installed
 * animator, or to a built-in one when none is installed. The built-in one leaves a window as it is
 * when it cannot animate the request and runs the callback at once, so a show or hide that must
 * happen in any case belongs in the callback.
 */
#include "platform/gui/WindowAnimation.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <atomic>

namespace quorvel::platform {

namespace {

std::atomic<WindowAnimator*> g_animator { nullptr };

void finish(const std::function<void()>& done)
{
    if (done)
        done();
}

} // namespace

bool QtWindowAnimator::platformAnimates()
{
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void QtWindowAnimator::animate(QWidget* window, int durationMs, quint32 flags, std::function<void()> done)
{
    if (!window || durationMs <= 0 || !(m_everywhere || platformAnimates())) {
        finish(done);
        return;
    }
    // A newer animation of the same window replaces one still running.
    const QString name = QStringLiteral("quorvel-window-animation");
    for (QPropertyAnimation* running : window->findChildren<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly))
        running->stop();
    const bool hide = (flags & AW_HIDE) != 0;
    QPointer<QWidget> target(window);
    QPropertyAnimation* animation = nullptr;

    if (window->isWindow() && (flags & AW_BLEND) != 0) {
        // The window is the animation's parent, so the search above finds it next time and it is
        // destroyed with the window.
        animation = new QPropertyAnimation(window, "windowOpacity", window);
        animation->setStartValue(hide ? 1.0 : 0.0);
        animation->setEndValue(hide ? 0.0 : 1.0);
        if (!hide) {
            // Transparent before it is shown, or the window could flash at full opacity before the
            // first step.
            window->setWindowOpacity(0.0);
            window->show();
        }
        QObject::connect(animation, &QPropertyAnimation::finished, window, [target, hide] {
            // Leave the window opaque: it may be shown again without an animation.
            if (target && hide) {
                target->hide();
                target->setWindowOpacity(1.0);
            }
        });
    } else if (!window->isWindow() && (flags & (AW_SLIDE | AW_VER_POSITIVE | AW_VER_NEGATIVE)) != 0) {
        // The target comes from the size hints, since a hidden widget's current height need not be
        // its shown one: hints of 80 and 60 give a slide from 0 to 80.
        const int full = std::max(window->sizeHint().height(), window->minimumSizeHint().height());
        animation = new QPropertyAnimation(window, "maximumHeight", window);
        animation->setStartValue(hide ? window->height() : 0);
        animation->setEndValue(hide ? 0 : full);
        if (!hide) {
            window->setMaximumHeight(0);
            window->show();
        }
        QObject::connect(animation, &QPropertyAnimation::finished, window, [target, hide] {
            if (!target)
                return;
            if (hide)
                target->hide();
            // Lifts the limit the slide has left, 0 or the full height, so that later layouts can
            // size the widget freely.
            target->setMaximumHeight(QWIDGETSIZE_MAX);
        });
    } else {
        finish(done);
        return;
    }
    animation->setObjectName(name);
    animation->setDuration(durationMs);
    // Connected after the handlers above, and slots run in connection order, so the callback finds
    // a hidden window already hidden.
    QObject::connect(animation, &QPropertyAnimation::finished, animation, [done] { finish(done); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

WindowAnimator& windowAnimator()
{
    static QtWindowAnimator qtAnimator;
    WindowAnimator* animator = g_animator.load();
    return animator ? *animator : qtAnimator;
}

void setWindowAnimator(WindowAnimator* animator)
{
    g_animator.store(animator);
}

void AnimateWindowSafe(QWidget* window, int durationMs, quint32 flags, std::function<void()> done)
{
    windowAnimator().animate(window, durationMs, flags, std::move(done));
}

} // namespace quorvel::platform
