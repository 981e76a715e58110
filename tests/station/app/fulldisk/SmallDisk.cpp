#include "SmallDisk.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool writeProcFile(const char* name, const std::string& text)
{
    std::ofstream out(name);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// Runs before main, while the program has one thread (unshare refuses a user namespace
// to a process with more).
std::string enterPrivateMounts()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root may have a mount namespace of its own; anyone else (and a root without the
    // right, in a container) takes a user namespace where it is root.
    if (uid != 0 || ::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return systemError("unshare");
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "the user namespace's id maps cannot be written";
    }
    // Nothing mounted here reaches the system's own mount table.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("mount --make-rprivate /");
    return {};
}

const std::string g_unavailable = enterPrivateMounts();

} // namespace

const std::string& PrivateMountsUnavailable()
{
    return g_unavailable;
}

SmallDisk::SmallDisk(std::size_t bytes)
{
    if (!g_unavailable.empty()) {
        m_why = g_unavailable;
        return;
    }
    const std::filesystem::path point = m_dir.path() / "disk";
    std::filesystem::create_directory(point);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("quorvel-small-disk", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_why = systemError("mount tmpfs");
        return;
    }
    m_path = point;
}

SmallDisk::~SmallDisk()
{
    if (!m_path.empty())
        (void)::umount2(m_path.c_str(), MNT_DETACH);
}

void SmallDisk::fill()
{
    const std::filesystem::path filler = m_path / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::vector<char> block(1 << 16, 'f');
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    ::close(fd);
}

void SmallDisk::makeRoom()
{
    std::error_code ignored;
    std::filesystem::remove(m_path / "filler", ignored);
}

} // namespace testsupport
