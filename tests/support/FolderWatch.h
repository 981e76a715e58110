#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// What happens to the entries of some folders, as it happens (inotify): the names made in
// them, moved in and out and removed, in order. For the tests that must see every file a
// program writes, however briefly, or stop it at a chosen write.
class FolderWatch {
public:
    enum class Kind { Created, MovedIn, MovedOut, Removed };
    struct Event {
        std::filesystem::path folder;
        std::string name;
        Kind kind;
    };

    // The folders must exist.
    explicit FolderWatch(const std::vector<std::filesystem::path>& folders);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The next event, waiting up to `timeout`; nothing when none came.
    std::optional<Event> next(std::chrono::milliseconds timeout);

private:
    void readEvents();

    int m_fd = -1;
    std::map<int, std::filesystem::path> m_folders;
    std::deque<Event> m_pending;
};

} // namespace testsupport
