#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace quorvel::platform {

// One running station per data folder: a lock file in the folder, taken before anything
// else touches it, and a local socket on which the running station hears that another
// one was launched.
class SingleInstance {
public:
    enum class Result {
        Acquired, // this process holds the lock until it ends
        HeldByOther, // another live process holds it
        Unavailable, // the folder is missing or not writable; nothing to protect yet
    };

    // `folder` ends with "/"; the lock file is folder + "quorvel.lock".
    explicit SingleInstance(QString folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    [[nodiscard]] Result acquire();
    [[nodiscard]] QString lockFileName() const;

    // Tells the holder of the lock that another instance was launched; false when
    // nobody listens.
    bool notifyRunningInstance() const;
    // While this process holds the lock: calls `onOtherInstance` (on this thread, from
    // its event loop) each time another instance announces itself.
    bool listen(std::function<void()> onOtherInstance);

private:
    [[nodiscard]] QString serverName() const;

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onOtherInstance;
};

} // namespace quorvel::platform
