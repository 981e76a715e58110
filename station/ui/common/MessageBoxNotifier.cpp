#include "ui/common/MessageBoxNotifier.h"

#include "ui/common/Dialogs.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace quorvel::ui {

namespace {

MsgIcon iconOf(UserNotifier::Severity severity)
{
    switch (severity) {
    case UserNotifier::Severity::Information:
        return MsgIcon::Information;
    case UserNotifier::Severity::Warning:
        return MsgIcon::Warning;
    case UserNotifier::Severity::Error:
        return MsgIcon::Error;
    }
    return MsgIcon::None;
}

} // namespace

void MessageBoxNotifier::notify(Severity severity, const QString& caption, const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    const auto show
        = [severity, caption, text] { (void)dialogs().message(nullptr, iconOf(severity), caption, text, MsgOk); };
    if (!app || (QThread::currentThread() == app->thread() && !StationLockHeldHere())) {
        show();
        return;
    }
    // Another thread, or a caller that still holds a lock: the box comes once the GUI
    // thread is back in its event loop, when nobody waits for it.
    QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
}

} // namespace quorvel::ui
