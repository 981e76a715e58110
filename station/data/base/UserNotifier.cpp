/*
 * Hands out the process's notifier through an atomic pointer and falls back to a function-local
 * log notifier while the pointer is null.
 */
#include "data/base/UserNotifier.h"

#include "data/base/Log.h"

#include <atomic>

namespace quorvel {

namespace {

const char* severityText(UserNotifier::Severity severity)
{
    switch (severity) {
    case UserNotifier::Severity::Information:
        return "Information";
    case UserNotifier::Severity::Warning:
        return "Warning";
    case UserNotifier::Severity::Error:
        return "Error";
    }
    return "Notice";
}

LogNotifier& defaultNotifier()
{
    static LogNotifier notifier;
    return notifier;
}

std::atomic<UserNotifier*> g_notifier { nullptr };

} // namespace

void LogNotifier::notify(Severity severity, const QString& caption, const QString& text)
{
    // Line breaks become blanks, so a notice of several lines is logged as one line.
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Log(0, QString::fromLatin1(severityText(severity)) + QStringLiteral(" [") + caption + QStringLiteral("]: ") + flat);
}

UserNotifier& userNotifier()
{
    UserNotifier* notifier = g_notifier.load();
    return notifier ? *notifier : defaultNotifier();
}

// Stores the bare pointer without taking ownership: the object must outlive its installation and
// any call still running on it.
void setUserNotifier(UserNotifier* notifier)
{
    g_notifier.store(notifier);
}

} // namespace quorvel
