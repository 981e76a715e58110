/*
 * Answers questions about paths from the file system and from the user and group databases,
 * changing nothing on disk and keeping nothing between calls. Access is asked with AT_EACCESS, so
 * the answer holds for the effective user and groups, as it would for opening a file. The group
 * check tries access first, then owner and mode bits, and looks up names only once a missing group
 * is found to be the cause.
 */
#include "platform/FolderAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvel::platform {

namespace {

// sysconf gives -1 when the system sets no size; 16384 is then just a start, since the lookups
// double the buffer on ERANGE.
std::vector<char> entryBuffer(int name)
{
    const long size = ::sysconf(name);
    return std::vector<char>(static_cast<std::size_t>(size > 0 ? size : 16384));
}

// The group entry of `gid`; false when there is none.
bool groupEntry(gid_t gid, struct group& entry, std::vector<char>& buffer)
{
    // The strings of `entry` lie in `buffer`, so the caller must keep it unchanged while reading
    // them.
    buffer = entryBuffer(_SC_GETGR_R_SIZE_MAX);
    struct group* found = nullptr;
    int error = 0;
    while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // A group that does not exist is no error: the call returns 0 and leaves `found` null, so both
    // are tested.
    return error == 0 && found;
}

bool userEntry(uid_t uid, struct passwd& entry, std::vector<char>& buffer)
{
    buffer = entryBuffer(_SC_GETPW_R_SIZE_MAX);
    struct passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return error == 0 && found;
}

// Asks for the groups the process holds, not those the database lists. The effective group is
// compared separately because getgroups need not include it.
bool processHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // Should this second call fail, it gives -1 and the loop does not run.
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

} // namespace

QString ResolvedPath(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links, so a dangling link at `path` itself goes on below: its folder is
    // resolved and its own name kept.
    if (info.exists())
        return info.canonicalFilePath();
    const QFileInfo folder(info.absolutePath());
    QString real;
    if (folder.exists())
        real = folder.canonicalFilePath();
    else if (folder.isSymLink())
        real = ResolvedPath(folder.symLinkTarget()); // a link to a folder that was never made
    else
        real = QDir::cleanPath(folder.absoluteFilePath());
    return QDir(real).filePath(info.fileName());
}

std::optional<QString> UnwritableReason(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    const QByteArray name = QFile::encodeName(folder);
    // Creating or removing an entry takes both write and search permission on the folder.
    if (::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) == 0)
        return std::nullopt;
    const int cause = errno;
    // Other errors, such as a folder removed since the test above, say nothing about rights.
    if (cause != EACCES && cause != EPERM && cause != EROFS)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(cause));
}

QString GroupOf(const QString& path)
{
    struct stat info { };
    // stat follows links, so the group is that of the file a link leads to.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    struct group entry { };
    std::vector<char> buffer;
    if (groupEntry(info.st_gid, entry, buffer) && entry.gr_name)
        return QString::fromLocal8Bit(entry.gr_name);
    return QString::number(info.st_gid);
}

std::optional<GroupAccessProblem> MissingGroupAccess(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    if (::faccessat(AT_FDCWD, name.constData(), R_OK | W_OK | X_OK, AT_EACCESS) == 0)
        return std::nullopt;
    struct stat info { };
    if (::stat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    // Only where joining the group is what would let the process in.
    if (info.st_uid == ::geteuid() || (info.st_mode & S_IRWXG) != S_IRWXG || processHasGroup(info.st_gid))
        return std::nullopt;

    GroupAccessProblem problem;
    problem.folder = folder;
    struct group group { };
    std::vector<char> groupBuffer;
    const bool groupKnown = groupEntry(info.st_gid, group, groupBuffer);
    problem.group = groupKnown && group.gr_name ? QString::fromLocal8Bit(group.gr_name) : QString::number(info.st_gid);
    struct passwd user { };
    std::vector<char> userBuffer;
    if (userEntry(::geteuid(), user, userBuffer) && user.pw_name) {
        problem.user = QString::fromLocal8Bit(user.pw_name);
        // The user's primary group stands in the passwd entry and is often absent from the member
        // list, so it is compared first.
        problem.listedInGroup = user.pw_gid == info.st_gid;
        // The member list ends with a null pointer; without a group entry the walk starts at null
        // and does nothing.
        for (char** member = groupKnown ? group.gr_mem : nullptr; member && *member && !problem.listedInGroup; ++member)
            problem.listedInGroup = std::strcmp(*member, user.pw_name) == 0;
    } else {
        problem.user = QString::number(::geteuid());
    }
    return problem;
}

} // namespace quorvel::platform
