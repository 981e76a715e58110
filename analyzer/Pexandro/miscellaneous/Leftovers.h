#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace Pexandro::misc {

// Removes the regular files of `folder` whose names `isLeftover` accepts and that were
// last changed before `startedAt`: what a writer killed in an earlier run left beside
// the file it was replacing. Sub-folders, links and newer files stay. A folder that
// is missing or cannot be listed gives 0. Returns how many files were removed.
std::size_t remove_leftovers(const std::filesystem::path& folder,
    const std::function<bool(std::string_view name)>& isLeftover, std::filesystem::file_time_type startedAt);

// Whether `name` is `prefix`, then `length` lower-case hexadecimal digits, then
// `suffix`: the form of the temporaries that carry a random tag.
[[nodiscard]] bool is_tagged_name(
    std::string_view name, std::string_view prefix, std::size_t length, std::string_view suffix);

} // namespace Pexandro::misc
