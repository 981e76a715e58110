#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <sys/types.h>

// The files and folders of a site as the setup leaves them: written in one step with
// their owner and mode, never through a link.
namespace quorvel::setup {

class SiteFileError : public std::runtime_error {
public:
    explicit SiteFileError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// Replaces `path` with `bytes`: written to a temporary file beside it (the station's
// temporary names, "<name>~quorvel-tmp-XXXXXX"), given the group `gid` and `mode`, flushed
// and renamed into place, so that nobody reads half a file or the file with another mode.
// A link at `path` is replaced, not written through. Throws SiteFileError.
void WriteSiteFile(const QString& path, const QByteArray& bytes, gid_t gid, mode_t mode);

// A folder of the data folder that the department's desktop users share: made when
// missing, then owned by root (by the setup's user, when that is not root) and the
// group `gid`, mode 2770, and given the default ACL that makes every file made in it
// later writable for the group whatever the maker's file mode mask (group rwx, others
// nothing). False with `why` when the file system keeps no ACL; the folder is set all
// the same. Throws SiteFileError when it cannot be made or is a link.
bool ShareFolder(const QString& folder, gid_t gid, QString& why);

// A file the analyzer or the scan program left in a shared folder with a mode the group
// may not write (an earlier version's copies): the group `gid`, and the owner's read and
// write for the group. Files that are links, not regular, or linked more than once are
// left alone. False when there was nothing to do.
bool ShareFile(const QString& file, gid_t gid);

// Gives an existing file of the site the group `gid` and `mode`, never through a link
// (the database). Throws SiteFileError.
void SetFileAccess(const QString& file, gid_t gid, mode_t mode);

} // namespace quorvel::setup
