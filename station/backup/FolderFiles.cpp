#include "backup/FolderFiles.h"

#include "data/base/SafeFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvel::backup {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

QString inFolder(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// An entry of the folder `dir` that is a plain file, never a link or anything else.
std::optional<struct stat> regularAt(int dir, const QString& name)
{
    struct stat info { };
    if (::fstatat(dir, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info;
}

bool existsAt(int dir, const QString& name)
{
    struct stat info { };
    return ::fstatat(dir, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<QString> entriesOf(int dir)
{
    std::vector<QString> names;
    const int copy = ::dup(dir);
    if (copy < 0)
        throw FileError(QStringLiteral("cannot list the folder: ") + systemError(errno));
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        const int error = errno;
        ::close(copy);
        throw FileError(QStringLiteral("cannot list the folder: ") + systemError(error));
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// Gives the file `from` of `dir` the first of names(1), names(2), ... that no entry has,
// never replacing one. Where the file system cannot rename without replacing (a share of
// another system), the name is looked at first: only this workstation's runs, which hold
// the run lock, make these names.
QString placeUnderFreeName(int dir, const QString& from, const std::function<QString(int)>& names)
{
    const QByteArray source = encoded(from);
    for (int n = 1; n <= 10000; ++n) {
        const QString name = names(n);
        const QByteArray target = encoded(name);
        if (::renameat2(dir, source.constData(), dir, target.constData(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            break;
        if (existsAt(dir, name))
            continue;
        if (::renameat(dir, source.constData(), dir, target.constData()) == 0)
            return name;
        break;
    }
    throw FileError(
        QStringLiteral("cannot give the copy its name ") + names(1) + QStringLiteral(": ") + systemError(errno));
}

QString contentsText(const db::CopyContents& contents)
{
    QStringList parts;
    if (contents.results >= 0)
        parts << QString::number(contents.results) + QStringLiteral(" results");
    if (contents.proResults >= 0)
        parts << QString::number(contents.proResults) + QStringLiteral(" protein tests");
    if (contents.readings >= 0)
        parts << QString::number(contents.readings) + QStringLiteral(" chemical-indicator readings");
    return parts.isEmpty() ? QStringLiteral("no result tables") : parts.join(QStringLiteral(", "));
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QStringLiteral("; ")).remove(QLatin1Char('\r'));
    return text;
}

RunLock::RunLock(const QString& dataDir)
{
    m_fd = ::open(encoded(dataDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw FileError(
            QStringLiteral("cannot open the data folder ") + dataDir + QStringLiteral(": ") + systemError(errno));
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throw FileError(error == EWOULDBLOCK
                ? QStringLiteral("another backup or a restore is running on ") + dataDir
                : QStringLiteral("cannot lock the data folder ") + dataDir + QStringLiteral(": ") + systemError(error));
    }
}

RunLock::~RunLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace quorvel::backup
