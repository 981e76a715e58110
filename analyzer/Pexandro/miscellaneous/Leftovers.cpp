/*
 * Clears a folder of old files whose names the caller's test accepts, and offers a test for names
 * built from a prefix, a hexadecimal tag and a suffix.
 */
#include "Pexandro/miscellaneous/Leftovers.h"

#include <algorithm>
#include <system_error>

namespace Pexandro::misc {

namespace fs = std::filesystem;

std::size_t remove_leftovers(
    const fs::path& folder, const std::function<bool(std::string_view name)>& isLeftover, fs::file_time_type startedAt)
{
    std::size_t removed = 0;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return 0;
    for (const fs::directory_entry& entry : entries) {
        std::error_code ignored;
        // is_regular_file follows links, so a link to a file needs the second test.
        if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored))
            continue;
        if (!isLeftover(entry.path().filename().string()))
            continue;
        const fs::file_time_type changed = entry.last_write_time(ignored);
        // A file whose time cannot be read is kept.
        if (ignored || changed >= startedAt)
            continue;
        if (fs::remove(entry.path(), ignored))
            ++removed;
    }
    return removed;
}

bool is_tagged_name(std::string_view name, std::string_view prefix, std::size_t length, std::string_view suffix)
{
    // The exact size is checked first, so prefix and suffix cannot overlap.
    if (name.size() != prefix.size() + length + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view tag = name.substr(prefix.size(), length);
    return std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace Pexandro::misc
