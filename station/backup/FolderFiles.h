#pragma once

#include "data/store/LiveCopy.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace quorvel::backup {

// The files of the backups and the restore, handled within a folder open as a descriptor,
// so that what a name leads to is looked at, never followed.

inline constexpr char kDatabaseName[] = "quorvelp.db";

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

[[nodiscard]] QString systemError(int error);
[[nodiscard]] QByteArray encoded(const QString& name);
[[nodiscard]] QString inFolder(const QString& folder, const QString& name);
// An entry of the folder `dir` that is a plain file, never a link or anything else.
[[nodiscard]] std::optional<struct stat> regularAt(int dir, const QString& name);
[[nodiscard]] bool existsAt(int dir, const QString& name);
// The names in the folder; throws FileError when it cannot be listed.
[[nodiscard]] std::vector<QString> entriesOf(int dir);
// Gives the file `from` of `dir` the first of names(1), names(2), ... that no entry has,
// never replacing one; throws FileError.
[[nodiscard]] QString placeUnderFreeName(int dir, const QString& from, const std::function<QString(int)>& names);
// "3 results, 0 protein tests, ..." for the tables a copy holds.
[[nodiscard]] QString contentsText(const db::CopyContents& contents);
// A text on one line, for the journal.
[[nodiscard]] QString oneLine(QString text);

// Keeps other runs of the program (a backup, a restore) off the same data folder while it
// lives: a lock on the folder itself, so that no file of its own is needed.
class RunLock {
public:
    // Throws FileError when the folder cannot be opened, or another run holds it.
    explicit RunLock(const QString& dataDir);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    [[nodiscard]] int folder() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace quorvel::backup
