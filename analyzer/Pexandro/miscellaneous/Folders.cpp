/*
 * Collects what a message about an unwritable folder needs and builds its text. The lookups are
 * independent and share no state: one resolves links, one asks the system about write access, one
 * names the owning group. Their results are plain strings that unwritable_folder_advice can put
 * together.
 */
#include "Pexandro/miscellaneous/Folders.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace Pexandro::misc {

namespace fs = std::filesystem;

namespace {

// Part by part, so that a link is followed also when what it names is missing (an
// installation's link to a settings folder that was never made).
fs::path resolve(const fs::path& absolute, int hops)
{
    fs::path out = absolute.root_path();
    for (auto it = absolute.begin(); it != absolute.end(); ++it) {
        const fs::path part = *it;
        if (part.empty() || part == absolute.root_name() || part == absolute.root_directory() || part == ".")
            continue;
        if (part == "..") {
            out = out.parent_path(); // `out` holds no link: its parent is the real one
            continue;
        }
        const fs::path next = out / part;
        std::error_code error;
        // The hop limit ends links that point at each other; past it, a link's name is kept like
        // an ordinary part.
        if (hops < 40 && fs::is_symlink(fs::symlink_status(next, error))) {
            const fs::path target = fs::read_symlink(next, error);
            if (!error) {
                // A relative target counts from the folder holding the link. With /data/link ->
                // ../real, the path /data/link/x becomes /data/../real/x, and the new pass from
                // the root yields /real/x.
                fs::path joined = target.is_absolute() ? target : out / target;
                for (auto rest = std::next(it); rest != absolute.end(); ++rest)
                    joined /= *rest;
                return resolve(joined, hops + 1);
            }
        }
        out = next;
    }
    return out;
}

} // namespace

std::string resolved_path(const fs::path& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // Without an absolute form, the path is only tidied as text and no links are followed.
    if (error)
        return path.lexically_normal().string();
    return resolve(absolute, 0).string();
}

std::optional<std::string> unwritable_reason(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::nullopt;
    // The effective ids, as a file's creation checks them: read-only file systems and
    // access lists included.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return std::nullopt;
    // Saved at once, because a later call may overwrite errno.
    const int cause = errno;
    if (cause != EACCES && cause != EPERM && cause != EROFS)
        return std::nullopt;
    return std::generic_category().message(cause);
}

std::string group_of(const fs::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // sysconf gives -1 when it has no fixed limit, so the size is only a first guess, doubled for
    // as long as the lookup answers ERANGE.
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct group entry { };
    struct group* found = nullptr;
    while (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // gr_name points into `buffer`, so the name is copied before the buffer goes away.
    return found && found->gr_name ? std::string(found->gr_name) : std::to_string(info.st_gid);
}

std::string unwritable_folder_advice(const std::string& folder, const std::string& setting, const std::string& reason,
    const std::string& group, const std::string& dataFolder)
{
    std::string text
        = "Cannot write into the folder " + folder + " (" + setting + "): " + reason + ". Make it writable";
    // An empty group, as group_of returns for a path it cannot look at, selects the general
    // wording.
    text += group.empty() ? std::string(" for the station's users") : " for the group " + group;
    text += ", or name a folder inside the data folder " + dataFolder + " as " + setting
        + " in the analyzer's configuration.";
    return text;
}

} // namespace Pexandro::misc
