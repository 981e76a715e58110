#pragma once

#include <QString>

#include <sys/types.h>

namespace quorvel::platform {

// The program file a process runs, and whether another file has taken its name since: an
// upgrade renames the new program into place, while the running process goes on with the
// old one until it is started again.
class ProgramFile {
public:
    // The running program (/proc/self/exe): the file it was started from.
    ProgramFile();
    // The file `path` as it is now.
    explicit ProgramFile(QString path);

    [[nodiscard]] const QString& path() const { return m_path; }
    // True once `path` names another file than the one this object started with.
    [[nodiscard]] bool replaced() const;

private:
    QString m_path;
    bool m_known = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace quorvel::platform
