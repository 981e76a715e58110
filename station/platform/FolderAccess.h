#pragma once

#include <QString>

#include <optional>

// What the station tells a user about a folder it cannot use: where the folder really
// is, whether this process may write into it, and whether the cause is a group the user
// lacks.
namespace quorvel::platform {

// `path` with the links of its folder resolved: the file where it really is, also when
// it is missing (a link to a folder that is not there names that folder).
[[nodiscard]] QString ResolvedPath(const QString& path);

// Why this process may not create and remove files in the existing folder `folder`, as
// the system says it for the process's effective user and groups ("Permission denied",
// "Read-only file system"); nothing when it may, or when `folder` is missing or no folder.
[[nodiscard]] std::optional<QString> UnwritableReason(const QString& folder);

// The name of the group that owns `path` (its number when the group has no name); empty
// when `path` cannot be looked at.
[[nodiscard]] QString GroupOf(const QString& path);

// A folder the process may not use only because it lacks the folder's group: the group
// would grant it (read, write and enter), the process is neither the folder's owner nor
// in that group.
struct GroupAccessProblem {
    QString folder;
    QString group; // its name, or its number when it has none
    QString user; // the process's user name, or its number
    // The group database lists the user in the group (also as its own group): the
    // session began before the user was added, so only logging in again helps.
    bool listedInGroup = false;
};

// The problem above for `folder`, or nothing: when the process may use the folder, and
// when it may not for another cause (the group's own rights, a missing folder, a folder
// above it that may not be entered), which other messages tell.
[[nodiscard]] std::optional<GroupAccessProblem> MissingGroupAccess(const QString& folder);

} // namespace quorvel::platform
