#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

// Reading a file from a folder that other users or programs may write into (the data
// folder and the analyzer's result folder below it): whatever lies at the name, the
// station neither waits on it nor takes more of it than such a file can hold. A FIFO, a
// device, a folder or a link where a plain file belongs is refused, not read.
namespace quorvel::platform {

// Whether a link at the file's own name is followed. Files that the station's programs
// write through a temporary renamed into place are never links; a file that a site may
// place itself (the database) may be one.
enum class LinkRule { Refuse, Follow };

struct RegularFileRead {
    enum class State {
        Read,
        Missing, // nothing at the name
        NotRegular, // a FIFO, a device, a socket, a folder, or a link LinkRule refuses
        TooLarge, // more bytes than the bound
        Failed // the system's error while opening or reading it
    };
    State state = State::Missing;
    QByteArray bytes; // Read: the whole file
    // Otherwise: why, naming the file ("… is a FIFO, not a file"), for the log and messages.
    QString error;
    [[nodiscard]] bool ok() const { return state == State::Read; }
};

// Reads the file `path` whole, when it is a regular file of at most `maxBytes` bytes. It
// is opened without blocking and closed on exec, and what it is comes from the opened
// descriptor, so a FIFO or a device put in its place meanwhile is never read from.
[[nodiscard]] RegularFileRead ReadRegularFile(const QString& path, qint64 maxBytes, LinkRule links = LinkRule::Refuse);

// What ReadRegularFile finds at `path`, without reading it: Read (with no bytes) for a
// regular file of at most `maxBytes` bytes as it is now.
[[nodiscard]] RegularFileRead ProbeRegularFile(const QString& path, qint64 maxBytes, LinkRule links = LinkRule::Refuse);

class RegularFolder;

// An open descriptor of a regular file, for a reader that takes the file in parts (a copy,
// a digest). Closed when it goes.
class RegularFile {
public:
    // Opens `path` as ReadRegularFile does, without a bound; see isOpen() and read().
    RegularFile(const QString& path, LinkRule links = LinkRule::Refuse);
    // Opens `relative` ("a/b/c.txt") below `folder` the same way, every folder on the way
    // as RegularFolder opens it: no link is followed, neither the file's nor a folder's.
    RegularFile(const RegularFolder& folder, const QString& relative);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // Missing, NotRegular or Failed when it is not open.
    [[nodiscard]] RegularFileRead::State state() const { return m_state; }
    [[nodiscard]] const QString& error() const { return m_error; }
    // Its size when it was opened: a copy takes no more, should the file grow meanwhile.
    [[nodiscard]] qint64 size() const { return m_size; }
    // Its modification time when it was opened.
    [[nodiscard]] const QDateTime& modified() const { return m_modified; }
    [[nodiscard]] int descriptor() const { return m_fd; }
    // Up to `maxBytes` of what follows; empty at the end. Sets error() and returns nothing
    // more after a failed read.
    [[nodiscard]] QByteArray read(qint64 maxBytes);
    // Reads on from `offset` bytes into the file (the newest part of a log); false, with
    // error() set, when the system cannot.
    [[nodiscard]] bool seek(qint64 offset);
    [[nodiscard]] bool failed() const { return m_state == RegularFileRead::State::Failed; }

private:
    void take(int fd);

    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    QDateTime m_modified;
    RegularFileRead::State m_state = RegularFileRead::State::Read;
    QString m_error;
};

// A folder of a tree that others may write into, held open: what lies below it is opened
// through it one name at a time, never through a link, so that a link anywhere in the tree
// leads nowhere outside it, and a folder replaced by a link once it was listed is refused,
// not entered.
class RegularFolder {
public:
    // Opens the folder `path`; a link at its own name is followed only as `links` says.
    explicit RegularFolder(const QString& path, LinkRule links = LinkRule::Refuse);
    // Opens the folder `relative` ("a/b") below `folder`.
    RegularFolder(const RegularFolder& folder, const QString& relative);
    ~RegularFolder();
    RegularFolder(const RegularFolder&) = delete;
    RegularFolder& operator=(const RegularFolder&) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // Missing, NotRegular (a link, or something that is no folder) or Failed when it is not open.
    [[nodiscard]] RegularFileRead::State state() const { return m_state; }
    [[nodiscard]] const QString& error() const { return m_error; }
    // Its path as it was given (without a closing "/"); what lies below is named from it.
    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] int descriptor() const { return m_fd; }

    struct Entry {
        enum class Kind { File, Folder, Other };
        QString name;
        Kind kind = Kind::Other; // as it is itself: a link is Other, wherever it leads
        QString what; // Other: what it is, naming it ("<path> is a link, not a file")
    };
    struct Listing {
        std::vector<Entry> entries; // in name order, without "." and ".."
        bool more = false; // there were more than were asked for
        QString error; // it could not be read; empty otherwise
    };
    // Its entries, at most `most` of them.
    [[nodiscard]] Listing list(std::size_t most) const;

private:
    QString m_path;
    int m_fd = -1;
    RegularFileRead::State m_state = RegularFileRead::State::Read;
    QString m_error;
};

// Gives the file (or whatever lies) at `path` the first free name of `path` + ".bad",
// ".bad1", ".bad2" … in its folder, so that something the station cannot use is kept for
// whoever looks into it, never replaced nor removed. A link is moved itself, never what it
// leads to. The new name, or empty with `error` set.
[[nodiscard]] QString SetFileAside(const QString& path, QString& error);

// Opens `path` to write at its end, made (mode 0666 under the file mode mask) where missing,
// for a file that the station writes into a folder others may write: a link at the name is
// not followed and a FIFO there is not waited on. `fd` is the open descriptor of a regular
// file, blocking as any other; otherwise -1, with `state` and `error` saying what lies there
// or why it could not be opened.
struct AppendFile {
    int fd = -1;
    RegularFileRead::State state = RegularFileRead::State::Failed;
    QString error;
};
[[nodiscard]] AppendFile OpenRegularFileToAppend(const QString& path);

// The disk's read errors, for tests: while set, `fault` is asked with the file's path before
// each read of a file that this unit has opened, and the error number it gives (EIO) fails
// that read as the disk would; 0 reads it. An empty function reads every file again.
using ReadFault = std::function<int(const QString& path)>;
void SetReadFault(ReadFault fault);

} // namespace quorvel::platform
