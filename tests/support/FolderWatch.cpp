#include "FolderWatch.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace testsupport {

FolderWatch::FolderWatch(const std::vector<std::filesystem::path>& folders)
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    for (const std::filesystem::path& folder : folders) {
        const int wd = ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
        if (wd < 0) {
            const int error = errno;
            ::close(m_fd);
            throw std::system_error(error, std::generic_category(), "cannot watch " + folder.string());
        }
        m_folders[wd] = folder;
    }
}

FolderWatch::~FolderWatch()
{
    ::close(m_fd);
}

void FolderWatch::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            inotify_event event {};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0)
                throw std::runtime_error("inotify lost events");
            const auto folder = m_folders.find(event.wd);
            if (folder == m_folders.end() || event.len == 0)
                continue;
            const Kind kind = (event.mask & IN_CREATE) ? Kind::Created
                : (event.mask & IN_MOVED_TO)           ? Kind::MovedIn
                : (event.mask & IN_MOVED_FROM)         ? Kind::MovedOut
                                                       : Kind::Removed;
            m_pending.push_back({ folder->second, std::string(name, ::strnlen(name, event.len)), kind });
        }
    }
}

std::optional<FolderWatch::Event> FolderWatch::next(std::chrono::milliseconds timeout)
{
    if (m_pending.empty()) {
        pollfd p { m_fd, POLLIN, 0 };
        int ready = 0;
        do
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        while (ready < 0 && errno == EINTR);
        if (ready > 0)
            readEvents();
    }
    if (m_pending.empty())
        return std::nullopt;
    Event event = m_pending.front();
    m_pending.pop_front();
    return event;
}

} // namespace testsupport
