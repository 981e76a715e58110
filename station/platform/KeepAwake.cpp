/*
 * Holds off idle and sleep by keeping open a descriptor received from logind. That descriptor is
 * both the lock and the sign that it is held: a request does nothing while there is one, and
 * destruction closes it.
 */
#include "platform/KeepAwake.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace quorvel::platform {

LogindKeepAwake::LogindKeepAwake(std::function<void(const QString&)> report)
    : m_report(std::move(report))
{
}

LogindKeepAwake::~LogindKeepAwake()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void LogindKeepAwake::stayAwake()
{
    // Without this test a repeated request would overwrite the descriptor, and the earlier lock
    // could no longer be released.
    if (m_fd >= 0)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    QString failure;
    if (!bus.isConnected()) {
        failure = QStringLiteral("no system bus");
    } else {
        QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), bus);
        const QDBusReply<QDBusUnixFileDescriptor> reply
            = manager.call(QStringLiteral("Inhibit"), QStringLiteral("idle:sleep"), QStringLiteral("Quorvel"),
                QStringLiteral("Following the incubators' readings"), QStringLiteral("block"));
        if (reply.isValid() && reply.value().isValid()) {
            // The reply's descriptor closes with it; the lock lasts while we keep a copy.
            m_fd = ::dup(reply.value().fileDescriptor());
            return;
        }
        failure = reply.error().message();
    }
    // The flag silences later reports only; it does not stop later requests from trying. Without a
    // report function the failure passes silently.
    if (!m_reported && m_report) {
        m_reported = true;
        m_report(QStringLiteral("Keep-awake request not available: ") + failure);
    }
}

} // namespace quorvel::platform
