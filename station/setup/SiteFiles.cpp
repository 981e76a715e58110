/*
 * Puts files and folders in place with a given group and mode. New contents go to a temporary file
 * that gets its rights first and then replaces the target by a rename. Existing files and folders
 * are opened without following a link in the last name, and changes go through that descriptor, so
 * they reach the opened object even if its name is moved meanwhile. Failures throw SiteFileError,
 * except that ShareFile returns false and ShareFolder returns false for a missing default ACL.
 */
#include "setup/SiteFiles.h"

#include "data/base/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quorvel::setup {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes its descriptor when the scope ends, also by a throw; a negative one, from a failed open,
// is left alone.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The kernel's form of a POSIX ACL in an extended attribute: a version, then one entry per
// tag in tag order (tag, permissions, id), little-endian.
QByteArray aclXattr(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> entries)
{
    // The version takes 4 bytes and an entry 2 + 2 + 4, so the three entries ShareFolder passes
    // make 28.
    QByteArray bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    put(2, 4); // POSIX_ACL_XATTR_VERSION
    for (const auto& [tag, perm] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(0xffffffffu, 4); // ACL_UNDEFINED_ID: the owner, the owning group, others
    }
    return bytes;
}

constexpr std::uint16_t kUserObj = 0x01;
constexpr std::uint16_t kGroupObj = 0x04;
constexpr std::uint16_t kOther = 0x20;

} // namespace

void WriteSiteFile(const QString& path, const QByteArray& bytes, gid_t gid, mode_t mode)
{
    const QString temporary = TemporaryNameFor(path);
    const QByteArray tmp = QFile::encodeName(temporary);
    // O_EXCL fails if the name exists, even as a link, so the file is new; 0600 keeps others out
    // until the group and mode are set.
    Descriptor out(::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd() < 0)
        throw SiteFileError(QStringLiteral("cannot write %1: %2").arg(path, systemError(errno)));
    bool done = false;
    const auto removeTemporary = qScopeGuard([&] {
        if (!done)
            ::unlink(tmp.constData());
    });
    // Owner, group and mode before the first byte: the file never holds its contents with
    // other rights.
    if (::fchown(out.fd(), static_cast<uid_t>(-1), gid) != 0 || ::fchmod(out.fd(), mode) != 0)
        throw SiteFileError(QStringLiteral("cannot give %1 its group and mode: %2").arg(path, systemError(errno)));
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(out.fd(), data, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk instead of with a
        // stale error.
        if (n <= 0)
            throw SiteFileError(QStringLiteral("cannot write %1: %2").arg(path, systemError(n < 0 ? errno : ENOSPC)));
        data += n;
        left -= n;
    }
    // The data must reach the disk before the rename makes it current. The descriptor is released
    // first so that the destructor does not close the same number again, even when close fails.
    if (::fsync(out.fd()) != 0 || ::close(out.release()) != 0)
        throw SiteFileError(QStringLiteral("cannot write %1: %2").arg(path, systemError(errno)));
    if (::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0)
        throw SiteFileError(QStringLiteral("cannot replace %1: %2").arg(path, systemError(errno)));
    done = true;
}

bool ShareFolder(const QString& given, gid_t gid, QString& why)
{
    // Without a trailing "/", which would have the last name followed even when a link.
    const QString folder = QDir::cleanPath(given);
    const QByteArray name = QFile::encodeName(folder);
    // A folder already there is accepted and gets the same owner and mode below. The umask cuts
    // mkdir's mode, so fchmod sets it again; the leading 2 makes new entries inherit the folder's
    // group.
    if (::mkdir(name.constData(), 02770) != 0 && errno != EEXIST)
        throw SiteFileError(QStringLiteral("cannot make the folder %1: %2").arg(folder, systemError(errno)));
    Descriptor dir(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd() < 0) {
        const int error = errno;
        struct stat st { };
        if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            throw SiteFileError(QStringLiteral("%1 is a symbolic link: it must be a folder of its own").arg(folder));
        throw SiteFileError(QStringLiteral("cannot open the folder %1: %2").arg(folder, systemError(error)));
    }
    if (::fchown(dir.fd(), ::geteuid(), gid) != 0 || ::fchmod(dir.fd(), 02770) != 0)
        throw SiteFileError(QStringLiteral("cannot give %1 its owner and mode: %2").arg(folder, systemError(errno)));
    // New entries take their rights from this instead of the umask: a file made with 0666 gets
    // 0660.
    const QByteArray acl = aclXattr({ { kUserObj, 7 }, { kGroupObj, 7 }, { kOther, 0 } });
    if (::fsetxattr(dir.fd(), "system.posix_acl_default", acl.constData(), static_cast<std::size_t>(acl.size()), 0)
        != 0) {
        // The folder is already shared at this point, so this is reported through why and not
        // thrown.
        why = QStringLiteral("the file system of %1 keeps no default ACL (%2): what each user makes there follows "
                             "that user's file mode mask")
                  .arg(folder, systemError(errno));
        return false;
    }
    return true;
}

bool ShareFile(const QString& file, gid_t gid)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the check below then turns away.
    Descriptor f(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd() < 0)
        return false;
    struct stat st { };
    // With a second hard link the new rights would also apply under the file's other name, perhaps
    // outside the shared folder.
    if (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    // The owner's read and write bits are copied to the group and nothing is taken away: 0600
    // becomes 0660, 0755 becomes 0775, and 0444 stays.
    const mode_t wanted = (st.st_mode & 07777) | ((st.st_mode & 0600) >> 3);
    if (st.st_gid == gid && (st.st_mode & 07777) == wanted)
        return false;
    // True means that the file was changed. The mode comes second because a change of group can
    // clear the set-user-ID and set-group-ID bits.
    return ::fchown(f.fd(), static_cast<uid_t>(-1), gid) == 0 && ::fchmod(f.fd(), wanted) == 0;
}

void SetFileAccess(const QString& file, gid_t gid, mode_t mode)
{
    Descriptor f(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st { };
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0)
        throw SiteFileError(QStringLiteral("cannot open %1: %2").arg(file, systemError(errno)));
    if (!S_ISREG(st.st_mode))
        throw SiteFileError(QStringLiteral("%1 is not a file").arg(file));
    // Unlike ShareFile, this replaces the mode outright and makes the effective user the owner.
    if (::fchown(f.fd(), ::geteuid(), gid) != 0 || ::fchmod(f.fd(), mode) != 0)
        throw SiteFileError(QStringLiteral("cannot give %1 its owner and mode: %2").arg(file, systemError(errno)));
}

} // namespace quorvel::setup
