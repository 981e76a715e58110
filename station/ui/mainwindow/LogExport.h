#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <stdexcept>

class QProgressDialog;
class QThread;
class QWidget;

namespace quorvel::platform {
class RegularFolder;
} // namespace quorvel::platform

namespace quorvel::ui {

// ---- file work of the backup and the log export --------------------------------------------------
// A copy that failed; the text names the file ("Unable to open file "..."" ...).
class FileCopyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A source that is no plain file (a link, a FIFO, a device, a folder); `reason` says what
// lies there, naming it.
class FileRefusedError : public FileCopyError {
public:
    FileRefusedError(const std::string& text, QString reason)
        : FileCopyError(text)
        , reason(std::move(reason))
    {
    }
    QString reason;
};

// `file` in double quotes, as the file work's messages name a file.
[[nodiscard]] QString QuotedFileName(const QString& file);
// Throws FileCopyError: `what`, the quoted file, and the cause in brackets when there is one.
[[noreturn]] void FailFileWork(const char* what, const QString& file, const QString& cause = {});

// What the log export takes at most. The data folder is shared by the site's group:
// whatever another user leaves there must neither hold the export nor fill the archive.
struct LogExportBounds {
    // A log's newest part; the older part of a longer one is left out. The station's log is
    // emptied at a start once it is past 1 MiB, the analyzer's is never: 64 MiB is months
    // of readings.
    qint64 logBytes = 64LL * 1024 * 1024;
    // Any other file: the analyzer's largest, the scan of its glass at 10 px/mm in 24 bits,
    // is below 40 MiB, and the pictures it leaves at most 32 MiB.
    qint64 fileBytes = 64LL * 1024 * 1024;
    // The archive: what it takes in all, and how many files.
    qint64 archiveBytes = 512LL * 1024 * 1024;
    int archiveFiles = 4096;
    // How many folders deep below the data folder it looks.
    int folderDepth = 16;
};

// Copies `source` to `target` byte for byte, replacing `target`; the copy gets the source's
// modification time. Only a regular file is read, never through a link, and only as many
// bytes as it held when it was opened; of one longer than `maxBytes`, the last `maxBytes`.
// The copy is written under a temporary name of its own and renamed into place, so that
// `target` is never half written. Returns how many bytes at the start were left out.
// Throws FileRefusedError for a source that is no plain file, FileCopyError otherwise.
qint64 CopyFileKeepingTime(const QString& source, const QString& target, qint64 maxBytes = LogExportBounds().logBytes);

struct ZipEntry {
    QString file; // the file on disk, relative to the folder the archive is made from
    QString name; // its name in the archive
    bool log = false; // its newest part is taken when it is too long
};

// How a long piece of file work is told to stop, and tells how far it came; both are
// called on the thread that does the work.
struct FileWorkControl {
    std::function<bool()> cancelled; // asked between two blocks
    std::function<void(const QString& entry, int done, int total)> progress;
};

struct ZipResult {
    QString error; // the failure's text; empty when written or cancelled
    bool cancelled = false;
    QStringList leftOut; // what the archive does not hold, or not whole, each naming the file
};
// Name of the archive's own listing of what it left out (written only when something was).
inline constexpr const char* kLeftOutEntry = "left_out.txt";

// Writes the zip archive `archive` (deflated entries) of the files of `folder`, through a
// temporary name; nothing of it is left when writing fails or is cancelled. Each file is
// opened below `folder` without following a link (see platform/RegularFile.h) and taken up
// to its bound as it was when opened; what is left out, with `leftOut` already found, is
// named in the archive's listing.
[[nodiscard]] ZipResult WriteZipArchive(const QString& archive, const platform::RegularFolder& folder,
    const QList<ZipEntry>& entries, QStringList leftOut = {}, const FileWorkControl& control = {},
    const LogExportBounds& bounds = {});

// The log export from a data folder into a chosen folder.
struct LogExportResult {
    enum class Kind {
        Nothing, // neither log exists
        Archive, // the archive was written (or there was nothing to put in it)
        ArchiveFailed,
        PlainLog, // the program log alone was copied
        CopyFailed, // a copy of the program log failed (`error`)
        Cancelled,
    };
    Kind kind = Kind::Nothing;
    QString fileName; // "Quorvel.zip" or "quorvelLog.log"
    QString error; // ArchiveFailed, CopyFailed: why
    QStringList leftOut; // what it left out, each naming the file; the log names each too
};
// `dataDir` ends with "/"; `tempFolder` is the older place of the program log (empty:
// none). Runs on any thread; a copy that fails is told as CopyFailed.
[[nodiscard]] LogExportResult ExportLogFiles(const QString& folder, const QString& dataDir, const QString& tempFolder,
    const FileWorkControl& control = {}, const LogExportBounds& bounds = {});

// The folder of TEMP, or of TMP when TEMP is empty; empty when both are.
[[nodiscard]] QString TemporaryFolderSetting();

// The log export of the menu command, on a thread of its own while the window goes on: a
// progress box with Cancel shows what it packs. Going away cancels it and waits for it.
class TLogExportRun final : public QObject {
    Q_OBJECT
public:
    TLogExportRun(QString folder, QString dataDir, QString tempFolder, QWidget* window, QObject* parent = nullptr);
    ~TLogExportRun() override;

    void start();
    void cancel();

signals:
    // On the window's thread, once the work has ended.
    void finished(const quorvel::ui::LogExportResult& result);

private:
    void work();
    void progressed(const QString& entry, int done, int total);
    void done(const LogExportResult& result);

    QString m_folder;
    QString m_dataDir;
    QString m_tempFolder;
    QPointer<QWidget> m_window;
    QPointer<QProgressDialog> m_progress;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_cancel { false };
};

} // namespace quorvel::ui
