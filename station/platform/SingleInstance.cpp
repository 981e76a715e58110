#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace quorvel::platform {

SingleInstance::SingleInstance(QString folder)
    : m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFileName() const
{
    return m_folder + QStringLiteral("quorvel.lock");
}

QString SingleInstance::serverName() const
{
    // Socket names have a short length limit; a digest of the folder keeps them unique.
    const QByteArray folder = QFileInfo(m_folder).absoluteFilePath().toUtf8();
    return QStringLiteral("quorvel-")
        + QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24));
}

SingleInstance::Result SingleInstance::acquire()
{
    if (m_lock && m_lock->isLocked())
        return Result::Acquired;
    if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir())
        return Result::Unavailable;
    auto lock = std::make_unique<QLockFile>(lockFileName());
    // Only a dead owner makes a lock stale, never its age: the station runs for days.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return Result::Acquired;
    }
    return lock->error() == QLockFile::LockFailedError ? Result::HeldByOther : Result::Unavailable;
}

bool SingleInstance::notifyRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("launched\n");
    const bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::listen(std::function<void()> onOtherInstance)
{
    if (!m_lock || !m_lock->isLocked())
        return false;
    m_onOtherInstance = std::move(onOtherInstance);
    if (!m_server) {
        m_server = std::make_unique<QLocalServer>();
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
            while (QLocalSocket* peer = m_server->nextPendingConnection()) {
                QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                // Whatever the peer sends, its connection is the notice.
                if (m_onOtherInstance)
                    m_onOtherInstance();
            }
        });
    }
    if (m_server->isListening())
        return true;
    // We hold the lock, so a socket left behind belongs to a station that has died.
    QLocalServer::removeServer(serverName());
    return m_server->listen(serverName());
}

} // namespace quorvel::platform
