#include "platform/RegularFile.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a link";
    return "no plain file";
}

QString notAFile(const QString& path, const char* kind)
{
    return path + QStringLiteral(" is ") + QLatin1String(kind) + QStringLiteral(", not a file");
}

// What an open of `path` (`name` in the folder `folder`, AT_FDCWD for a path) that failed
// with `error` met: nothing, something that is no file (a link refused, a FIFO without a
// writer, a folder), or the system's error.
void explainOpenFailure(
    const QString& path, int folder, const QByteArray& name, int error, RegularFileRead::State& state, QString& message)
{
    struct stat st { };
    if (error == ENOENT || error == ENOTDIR) {
        state = RegularFileRead::State::Missing;
        message = path + QStringLiteral(" is missing");
    } else if ((error == ELOOP || error == ENXIO || error == EOPNOTSUPP || error == EISDIR)
        && ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        state = RegularFileRead::State::NotRegular;
        message = notAFile(path, kindOf(st.st_mode));
    } else {
        state = RegularFileRead::State::Failed;
        message = QStringLiteral("cannot open ") + path + QStringLiteral(": ") + systemError(error);
    }
}

void explainOpenFailure(
    const QString& path, const QByteArray& name, int error, RegularFileRead::State& state, QString& message)
{
    explainOpenFailure(path, AT_FDCWD, name, error, state, message);
}

// The same for a folder: a link (refused) or anything else that is no folder is told so.
void explainFolderFailure(
    const QString& path, int folder, const QByteArray& name, int error, RegularFileRead::State& state, QString& message)
{
    struct stat st { };
    if (error == ENOENT) {
        state = RegularFileRead::State::Missing;
        message = path + QStringLiteral(" is missing");
    } else if ((error == ELOOP || error == ENOTDIR)
        && ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        state = RegularFileRead::State::NotRegular;
        message = path + QStringLiteral(" is ") + QLatin1String(S_ISREG(st.st_mode) ? "a file" : kindOf(st.st_mode))
            + QStringLiteral(", not a folder");
    } else {
        state = RegularFileRead::State::Failed;
        message = QStringLiteral("cannot open ") + path + QStringLiteral(": ") + systemError(error);
    }
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer; O_NOCTTY: a
// terminal never becomes the station's.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// O_DIRECTORY: anything but a folder is refused before it is opened.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int openAt(int folder, const QByteArray& name, int flags)
{
    int fd = -1;
    do
        fd = ::openat(folder, name.constData(), flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens `relative` below the folder `root` (named `rootPath`) one name at a time: every
// folder on the way with O_NOFOLLOW, and the last as a folder or a file the same way. The
// descriptor, or -1 with `state` and `message` saying where and why not.
int openBelow(int root, const QString& rootPath, const QString& relative, bool folder, RegularFileRead::State& state,
    QString& message)
{
    QString shown = rootPath;
    const QStringList parts = relative.split(QLatin1Char('/'));
    int at = root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        shown += QLatin1Char('/') + part;
        const bool last = i + 1 == parts.size();
        const bool asFolder = folder || !last;
        int fd = -1;
        int error = EINVAL; // a name that would leave the folder (".."), or none at all
        const QByteArray name = QFile::encodeName(part);
        if (!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..")) {
            fd = openAt(at, name, (asFolder ? kFolderFlags : kFileFlags) | O_NOFOLLOW);
            error = errno;
        }
        if (fd < 0) {
            if (asFolder)
                explainFolderFailure(shown, at, name, error, state, message);
            else
                explainOpenFailure(shown, at, name, error, state, message);
        }
        if (at != root)
            ::close(at);
        if (fd < 0)
            return -1;
        at = fd;
    }
    return at;
}

QString withoutClosingSlash(const QString& path)
{
    QString out = path;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

// The test's read fault, when one is set.
std::mutex g_faultMutex;
std::shared_ptr<const ReadFault> g_fault;
std::atomic<bool> g_faultSet { false };

int readFault(const QString& path)
{
    if (!g_faultSet.load(std::memory_order_acquire))
        return 0;
    std::shared_ptr<const ReadFault> fault;
    {
        std::lock_guard lock(g_faultMutex);
        fault = g_fault;
    }
    return fault && *fault ? (*fault)(path) : 0;
}

} // namespace

void SetReadFault(ReadFault fault)
{
    std::lock_guard lock(g_faultMutex);
    g_fault = fault ? std::make_shared<const ReadFault>(std::move(fault)) : nullptr;
    g_faultSet.store(g_fault != nullptr, std::memory_order_release);
}

RegularFile::RegularFile(const QString& path, LinkRule links)
    : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = openAt(AT_FDCWD, name, kFileFlags | (links == LinkRule::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        explainOpenFailure(path, name, errno, m_state, m_error);
        return;
    }
    take(fd);
}

RegularFile::RegularFile(const RegularFolder& folder, const QString& relative)
    : m_path(folder.path() + QLatin1Char('/') + relative)
{
    if (!folder.isOpen()) {
        m_state = folder.state();
        m_error = folder.error();
        return;
    }
    const int fd = openBelow(folder.descriptor(), folder.path(), relative, false, m_state, m_error);
    if (fd >= 0)
        take(fd);
}

// What the open descriptor `fd` is decides: it is kept only when it is a regular file.
void RegularFile::take(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        m_state = RegularFileRead::State::Failed;
        m_error = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + systemError(errno);
        ::close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        m_state = RegularFileRead::State::NotRegular;
        m_error = notAFile(m_path, kindOf(st.st_mode));
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = static_cast<qint64>(st.st_size);
    m_modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray RegularFile::read(qint64 maxBytes)
{
    if (m_fd < 0 || maxBytes <= 0)
        return {};
    if (const int error = readFault(m_path)) {
        m_state = RegularFileRead::State::Failed;
        m_error = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + systemError(error);
        ::close(m_fd);
        m_fd = -1;
        return {};
    }
    // Room for what the file held when it was opened and a byte more; more only should it
    // have grown since.
    QByteArray bytes(static_cast<qsizetype>(std::min(maxBytes, std::max<qint64>(m_size + 1, 4096))), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < maxBytes) {
        if (got == bytes.size())
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes, 2 * qint64(bytes.size()))));
        const ssize_t n = ::read(m_fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_state = RegularFileRead::State::Failed;
            m_error = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + systemError(errno);
            ::close(m_fd);
            m_fd = -1;
            return {};
        }
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

bool RegularFile::seek(qint64 offset)
{
    if (m_fd < 0)
        return false;
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) >= 0)
        return true;
    m_state = RegularFileRead::State::Failed;
    m_error = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + systemError(errno);
    ::close(m_fd);
    m_fd = -1;
    return false;
}

RegularFolder::RegularFolder(const QString& path, LinkRule links)
    : m_path(withoutClosingSlash(path))
{
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = openAt(AT_FDCWD, name, kFolderFlags | (links == LinkRule::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        explainFolderFailure(m_path, AT_FDCWD, name, errno, m_state, m_error);
    m_fd = fd;
}

RegularFolder::RegularFolder(const RegularFolder& folder, const QString& relative)
    : m_path(folder.path() + QLatin1Char('/') + relative)
{
    if (!folder.isOpen()) {
        m_state = folder.state();
        m_error = folder.error();
        return;
    }
    m_fd = openBelow(folder.descriptor(), folder.path(), relative, true, m_state, m_error);
}

RegularFolder::~RegularFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

RegularFolder::Listing RegularFolder::list(std::size_t most) const
{
    Listing out;
    if (m_fd < 0) {
        out.error = m_error;
        return out;
    }
    // A descriptor of its own, so that the listing's position is nobody else's.
    const int fd = openAt(m_fd, QByteArrayLiteral("."), kFolderFlags);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        out.error = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + systemError(errno);
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                out.error = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + systemError(errno);
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (out.entries.size() >= most) {
            out.more = true;
            break;
        }
        Entry e;
        e.name = QFile::decodeName(entry->d_name);
        struct stat st { };
        if (::fstatat(m_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed, or beyond the system's reach: no file to take.
            e.what = QStringLiteral("cannot open ") + m_path + QLatin1Char('/') + e.name + QStringLiteral(": ")
                + systemError(errno);
        } else if (S_ISREG(st.st_mode)) {
            e.kind = Entry::Kind::File;
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = Entry::Kind::Folder;
        } else {
            e.what = m_path + QLatin1Char('/') + e.name + QStringLiteral(" is ") + QLatin1String(kindOf(st.st_mode))
                + QStringLiteral(", neither a file nor a folder");
        }
        out.entries.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

namespace {

QString tooLarge(const QString& path, qint64 maxBytes)
{
    return path + QStringLiteral(" holds more than ") + QString::number(maxBytes)
        + QStringLiteral(" bytes, more than such a file can");
}

// The state of the opened `file` against the bound; Read when it may be taken.
RegularFileRead opened(const RegularFile& file, const QString& path, qint64 maxBytes)
{
    RegularFileRead out;
    if (!file.isOpen()) {
        out.state = file.state();
        out.error = file.error();
    } else if (file.size() > maxBytes) {
        out.state = RegularFileRead::State::TooLarge;
        out.error = tooLarge(path, maxBytes);
    } else {
        out.state = RegularFileRead::State::Read;
    }
    return out;
}

} // namespace

RegularFileRead ProbeRegularFile(const QString& path, qint64 maxBytes, LinkRule links)
{
    const RegularFile file(path, links);
    return opened(file, path, maxBytes);
}

RegularFileRead ReadRegularFile(const QString& path, qint64 maxBytes, LinkRule links)
{
    RegularFile file(path, links);
    RegularFileRead out = opened(file, path, maxBytes);
    if (!out.ok())
        return out;
    // One byte past the bound tells a file that grew since it was opened.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.failed()) {
        out.state = RegularFileRead::State::Failed;
        out.error = file.error();
    } else if (bytes.size() > maxBytes) {
        out.state = RegularFileRead::State::TooLarge;
        out.error = tooLarge(path, maxBytes);
    } else {
        out.bytes = std::move(bytes);
    }
    return out;
}

QString SetFileAside(const QString& path, QString& error)
{
    constexpr int kMostNames = 1000;
    const QByteArray from = QFile::encodeName(path);
    int failure = 0;
    for (int n = 0; n < kMostNames; ++n) {
        const QString name = path + QStringLiteral(".bad") + (n == 0 ? QString() : QString::number(n));
        const QByteArray to = QFile::encodeName(name);
        // Never onto a name that is taken: what lies there is kept as well.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return name;
        failure = errno;
        if (failure == EEXIST)
            continue;
        if (failure != EINVAL && failure != ENOSYS)
            break;
        // A file system that cannot rename without replacing: a name found free is taken.
        struct stat st { };
        if (::lstat(to.constData(), &st) == 0)
            continue;
        if (::rename(from.constData(), to.constData()) == 0)
            return name;
        failure = errno;
        break;
    }
    error = QStringLiteral("cannot move ") + path + QStringLiteral(" aside: ")
        + (failure == EEXIST ? QStringLiteral("no free name") : systemError(failure));
    return {};
}

AppendFile OpenRegularFileToAppend(const QString& path)
{
    AppendFile out;
    // O_NONBLOCK: a FIFO is never waited on (and one with a reader is refused below);
    // O_NOFOLLOW: a link at the name is refused, so nothing it leads to is written or emptied.
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do
        fd = ::open(
            name.constData(), O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        explainOpenFailure(path, name, errno, out.state, out.error);
        return out;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        out.error = QStringLiteral("cannot open ") + path + QStringLiteral(": ") + systemError(errno);
        ::close(fd);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.state = RegularFileRead::State::NotRegular;
        out.error = notAFile(path, kindOf(st.st_mode));
        ::close(fd);
        return out;
    }
    // A regular file: written as any other from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        out.error = QStringLiteral("cannot open ") + path + QStringLiteral(": ") + systemError(errno);
        ::close(fd);
        return out;
    }
    out.fd = fd;
    out.state = RegularFileRead::State::Read;
    return out;
}

} // namespace quorvel::platform
