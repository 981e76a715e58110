#pragma once

#include <filesystem>
#include <optional>
#include <string>

// What a message about a folder needs to say: where it really is, whether this process
// may write into it, and the group that shares it.
namespace Pexandro::misc {

// `path` with every link of the part that exists resolved (the rest appended as it is):
// the folder a file really lies in, also for a file that is missing.
[[nodiscard]] std::string resolved_path(const std::filesystem::path& path);

// Why this process may not create and remove files in the existing folder `folder`,
// as the system says it for the process's effective user and groups ("Permission
// denied", "Read-only file system"); nothing when it may, and nothing when the folder
// is missing or no folder (that is another fault than its rights).
[[nodiscard]] std::optional<std::string> unwritable_reason(const std::filesystem::path& folder);

// The name of the group that owns `path`, its number when the group has no name, and
// empty when `path` cannot be looked at.
[[nodiscard]] std::string group_of(const std::filesystem::path& path);

// The log line for a folder that cannot be written: the folder, the setting of the
// analyzer's configuration that names it, the reason, and what to do about it (let the
// group of the data folder write there, or name a folder inside the data folder).
[[nodiscard]] std::string unwritable_folder_advice(const std::string& folder, const std::string& setting,
    const std::string& reason, const std::string& group, const std::string& dataFolder);

} // namespace Pexandro::misc
