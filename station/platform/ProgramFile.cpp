#include "platform/ProgramFile.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform {

namespace {

constexpr char kSelf[] = "/proc/self/exe";

} // namespace

ProgramFile::ProgramFile()
{
    // The link names the file the process was started from (with " (deleted)" once it has
    // been removed); stat() through it reaches the running file itself even then.
    char target[4096];
    const ssize_t n = ::readlink(kSelf, target, sizeof target - 1);
    if (n <= 0)
        return;
    m_path = QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n)));
    const QString deleted = QStringLiteral(" (deleted)");
    if (m_path.endsWith(deleted))
        m_path.chop(deleted.size());
    struct stat st { };
    if (::stat(kSelf, &st) != 0)
        return;
    m_known = true;
    m_device = st.st_dev;
    m_inode = st.st_ino;
}

ProgramFile::ProgramFile(QString path)
    : m_path(std::move(path))
{
    struct stat st { };
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return;
    m_known = true;
    m_device = st.st_dev;
    m_inode = st.st_ino;
}

bool ProgramFile::replaced() const
{
    if (!m_known)
        return false;
    struct stat st { };
    // Gone without a successor (a removal) is no newer program to start.
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return false;
    return st.st_dev != m_device || st.st_ino != m_inode;
}

} // namespace quorvel::platform
