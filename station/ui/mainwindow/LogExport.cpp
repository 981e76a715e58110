#include "ui/mainwindow/LogExport.h"

#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/base/SafeFile.h"
#include "platform/RegularFile.h"
#include "ui/common/Dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace quorvel::ui {

namespace {

constexpr qint64 kCopyBlock = 4096;
constexpr qint64 kZipBlock = 64 * 1024;
// A folder's names looked at, at most: far more than the data folder's own hold.
constexpr std::size_t kMostNamesInAFolder = 100000;
// What is left out is named one by one up to here, and then counted.
constexpr int kMostNamed = 1000;
// The log names so many of them; the archive's listing names them all.
constexpr int kMostLogged = 20;
// The progress box is told at most this often.
constexpr qint64 kProgressEveryMs = 100;
constexpr int kProgressAfterMs = 500;

constexpr const char* kResultsFolder = "reading_results";
constexpr const char* kAnalyzerLog = "pexandro.log";
constexpr const char* kLogCopy = "quorvelLog.log";

QString joined(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

// Whether anything lies at `path`, a link or a FIFO too.
bool somethingAt(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool plainFileAt(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString cutText(const QString& file, qint64 left, qint64 kept)
{
    return QStringLiteral("%1: the oldest %2 bytes are left out, the newest %3 are taken")
        .arg(file)
        .arg(left)
        .arg(kept);
}

// What was left out: named one by one, then counted.
class LeftOut {
public:
    explicit LeftOut(QStringList named = {})
        : m_named(std::move(named))
    {
    }
    void add(const QString& what)
    {
        if (m_named.size() < kMostNamed)
            m_named << what;
        else
            ++m_more;
    }
    void add(const QStringList& what)
    {
        for (const QString& w : what)
            add(w);
    }
    [[nodiscard]] bool isEmpty() const { return m_named.isEmpty(); }
    [[nodiscard]] QStringList all() const
    {
        QStringList out = m_named;
        if (m_more > 0)
            out << QStringLiteral("%1 more left out").arg(m_more);
        return out;
    }

private:
    QStringList m_named;
    int m_more = 0;
};

// A file of a name that only the station makes ("<name>~quorvel-tmp-<six>"), made new in
// the folder of `target` (never through a link: O_EXCL), renamed onto `target` by
// commit(), and removed by that name when it goes otherwise.
class NewFile {
public:
    explicit NewFile(const QString& target)
    {
        const QFileInfo info(target);
        m_folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0)
            return;
        m_final = QFile::encodeName(info.fileName());
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_name = QFile::encodeName(TemporaryNameFor(info.fileName()));
            m_fd = ::openat(m_folder, m_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (m_fd >= 0 || errno != EEXIST)
                break;
        }
    }
    ~NewFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_fd >= 0 || (m_closed && !m_committed))
            ::unlinkat(m_folder, m_name.constData(), 0);
        if (m_folder >= 0)
            ::close(m_folder);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] int descriptor() const { return m_fd; }
    [[nodiscard]] QString path() const { return QFile::decodeName(m_name); }
    [[nodiscard]] bool write(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<std::size_t>(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }
    [[nodiscard]] bool commit()
    {
        const bool synced = ::fsync(m_fd) == 0;
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        m_closed = true;
        // rename(2) replaces what lies at the final name (a link itself, never its target).
        m_committed = synced && closed && ::renameat(m_folder, m_name.constData(), m_folder, m_final.constData()) == 0;
        return m_committed;
    }

private:
    int m_folder = -1;
    int m_fd = -1;
    QByteArray m_name;
    QByteArray m_final;
    bool m_closed = false;
    bool m_committed = false;
};

// What the walk of the data folder found: the analyzer's logs, the copies of the program
// log and the analyzer's results, each relative to the data folder.
struct Found {
    QList<ZipEntry> logs;
    QList<ZipEntry> copies;
    QList<ZipEntry> results;
    LeftOut leftOut;
    int files = 0;
    int beyond = 0; // files past the archive's count
    bool cancelled = false;
};

// Walks the folder `relative` below the data folder `root` (`relative` empty: the data
// folder itself), taking only files and folders: a link, wherever it leads, is left out,
// and so is a FIFO, a device or a socket. `results`: below the analyzer's result folder,
// where every file counts.
void walk(const platform::RegularFolder& root, const QString& relative, const QString& dataName, int depth,
    bool results, const FileWorkControl& control, const LogExportBounds& bounds, Found& found)
{
    std::optional<platform::RegularFolder> own;
    const platform::RegularFolder* folder = &root;
    if (!relative.isEmpty()) {
        own.emplace(root, relative);
        folder = &*own;
    }
    if (!folder->isOpen()) {
        found.leftOut.add(folder->error());
        return;
    }
    const platform::RegularFolder::Listing listing = folder->list(kMostNamesInAFolder);
    if (!listing.error.isEmpty())
        found.leftOut.add(listing.error);
    if (listing.more)
        found.leftOut.add(QStringLiteral("%1: more than %2 names, the others not looked at")
                              .arg(folder->path())
                              .arg(kMostNamesInAFolder));
    for (const platform::RegularFolder::Entry& entry : listing.entries) {
        if (control.cancelled && control.cancelled()) {
            found.cancelled = true;
            return;
        }
        const QString path = relative.isEmpty() ? entry.name : relative + QLatin1Char('/') + entry.name;
        const bool inResults = results || (relative.isEmpty() && entry.name == QLatin1String(kResultsFolder));
        const bool logName = entry.name == QLatin1String(kAnalyzerLog) || entry.name == QLatin1String(kLogCopy);
        switch (entry.kind) {
        case platform::RegularFolder::Entry::Kind::Folder:
            if (depth >= bounds.folderDepth) {
                found.leftOut.add(QStringLiteral("%1/%2: deeper than %3 folders, not looked into")
                                      .arg(folder->path(), entry.name)
                                      .arg(bounds.folderDepth));
                break;
            }
            walk(root, path, dataName, depth + 1, inResults, control, bounds, found);
            if (found.cancelled)
                return;
            break;
        case platform::RegularFolder::Entry::Kind::File:
            if (!logName && !inResults)
                break;
            if (found.files >= bounds.archiveFiles) {
                ++found.beyond;
                break;
            }
            ++found.files;
            if (entry.name == QLatin1String(kAnalyzerLog))
                found.logs << ZipEntry { path, dataName + QLatin1Char('/') + path, true };
            if (entry.name == QLatin1String(kLogCopy))
                found.copies << ZipEntry { path, dataName + QLatin1Char('/') + path, true };
            if (inResults)
                found.results << ZipEntry { path, path, false };
            break;
        case platform::RegularFolder::Entry::Kind::Other:
            if (logName || inResults)
                found.leftOut.add(entry.what);
            break;
        }
    }
}

zip_fileinfo zipTime(const QDateTime& modified)
{
    zip_fileinfo info {};
    info.tmz_date.tm_year = static_cast<uInt>(modified.date().year());
    info.tmz_date.tm_mon = static_cast<uInt>(modified.date().month() - 1);
    info.tmz_date.tm_mday = static_cast<uInt>(modified.date().day());
    info.tmz_date.tm_hour = static_cast<uInt>(modified.time().hour());
    info.tmz_date.tm_min = static_cast<uInt>(modified.time().minute());
    info.tmz_date.tm_sec = static_cast<uInt>(modified.time().second());
    return info;
}

// minizip writes to the descriptor given as its opaque value, never opening a name itself.
voidpf openGivenDescriptor(voidpf opaque, const void*, int)
{
    int& fd = *static_cast<int*>(opaque);
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream)
        fd = -1; // the stream owns it now
    return stream;
}

void logLeftOut(const QStringList& leftOut, bool inArchive)
{
    for (qsizetype i = 0; i < leftOut.size() && i < kMostLogged; ++i)
        Log(2, QStringLiteral("* Warning: log export left out ") + leftOut.at(i));
    if (leftOut.size() > kMostLogged)
        Log(2,
            QStringLiteral("* Warning: log export left out %1 more%2")
                .arg(leftOut.size() - kMostLogged)
                .arg(inArchive ? QStringLiteral(", named in ") + QLatin1String(kLeftOutEntry) : QString()));
}

} // namespace

// ---- file work ---------------------------------------------------------------------------------------

QString QuotedFileName(const QString& file)
{
    return QLatin1Char('"') + file + QLatin1Char('"');
}

void FailFileWork(const char* what, const QString& file, const QString& cause)
{
    QString text = QString::fromLatin1(what) + QuotedFileName(file);
    if (!cause.isEmpty())
        text += QStringLiteral(" (") + cause + QLatin1Char(')');
    throw FileCopyError(text.toStdString());
}

qint64 CopyFileKeepingTime(const QString& source, const QString& target, qint64 maxBytes)
{
    platform::RegularFile in(source);
    if (!in.isOpen()) {
        if (in.state() == platform::RegularFileRead::State::NotRegular)
            throw FileRefusedError((QStringLiteral("Unable to open file ") + QuotedFileName(source)
                                       + QStringLiteral(" (") + in.error() + QLatin1Char(')'))
                                       .toStdString(),
                in.error());
        FailFileWork("Unable to open file ", source);
    }
    const qint64 skipped = std::max<qint64>(0, in.size() - maxBytes);
    if (skipped > 0 && !in.seek(skipped))
        FailFileWork("Unable to open file ", source, in.error());
    NewFile out(target);
    if (!out.isOpen())
        FailFileWork("Unable to create file ", target);
    // What it held when it was opened: a writer that keeps appending does not keep the copy going.
    qint64 left = in.size() - skipped;
    while (left > 0) {
        const QByteArray block = in.read(std::min(left, kCopyBlock));
        if (block.isEmpty())
            break;
        if (!out.write(block.constData(), block.size()))
            FailFileWork("Unable to write to file ", target);
        left -= block.size();
    }
    // A read error ends the copy as the end of the file would; it must not pass for one.
    if (in.failed())
        FailFileWork("Unable to open file ", source, in.error());
    const qint64 ms = in.modified().toMSecsSinceEpoch();
    const timespec times[2]
        = { { 0, UTIME_OMIT }, { static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000 } };
    (void)::futimens(out.descriptor(), times);
    if (!out.commit())
        FailFileWork("Unable to create file ", target);
    return skipped;
}

ZipResult WriteZipArchive(const QString& archive, const platform::RegularFolder& folder, const QList<ZipEntry>& entries,
    QStringList alreadyLeftOut, const FileWorkControl& control, const LogExportBounds& bounds)
{
    ZipResult result;
    LeftOut leftOut(std::move(alreadyLeftOut));
    NewFile file(archive);
    if (!file.isOpen()) {
        result.error = QStringLiteral("Unable to create file ") + QuotedFileName(archive);
        return result;
    }
    int zipFd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    zlib_filefunc64_def io {};
    fill_fopen64_filefunc(&io);
    io.zopen64_file = openGivenDescriptor;
    io.opaque = &zipFd;
    const QByteArray shown = QFile::encodeName(archive);
    zipFile zip = zipFd >= 0 ? zipOpen2_64(shown.constData(), APPEND_STATUS_CREATE, nullptr, &io) : nullptr;
    if (!zip) {
        if (zipFd >= 0)
            ::close(zipFd);
        result.error = QStringLiteral("Unable to create file ") + QuotedFileName(archive);
        return result;
    }
    const auto cancelled = [&control] { return control.cancelled && control.cancelled(); };
    const auto addEntry = [&](const QByteArray& name, const QDateTime& modified) {
        const zip_fileinfo info = zipTime(modified);
        return zipOpenNewFileInZip64(
                   zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1)
            == ZIP_OK;
    };
    QString error;
    qint64 taken = 0;
    for (qsizetype i = 0; i < entries.size() && error.isEmpty() && !result.cancelled; ++i) {
        const ZipEntry& entry = entries.at(i);
        if (cancelled()) {
            result.cancelled = true;
            break;
        }
        if (control.progress)
            control.progress(entry.name, static_cast<int>(i), static_cast<int>(entries.size()));
        platform::RegularFile in(folder, entry.file);
        if (!in.isOpen()) {
            // Changed since the folder was looked at.
            leftOut.add(in.error());
            continue;
        }
        const QString path = folder.path() + QLatin1Char('/') + entry.file;
        qint64 from = 0;
        if (in.size() > (entry.log ? bounds.logBytes : bounds.fileBytes)) {
            if (!entry.log) {
                leftOut.add(QStringLiteral("%1 holds %2 bytes, more than the %3 that the log export takes of a file")
                                .arg(path)
                                .arg(in.size())
                                .arg(bounds.fileBytes));
                continue;
            }
            from = in.size() - bounds.logBytes;
        }
        const qint64 take = in.size() - from;
        if (taken + take > bounds.archiveBytes) {
            leftOut.add(QStringLiteral("%1: its %2 bytes would take the archive past %3 bytes")
                            .arg(path)
                            .arg(take)
                            .arg(bounds.archiveBytes));
            continue;
        }
        if (from > 0) {
            if (!in.seek(from)) {
                error = QStringLiteral("Unable to open file ") + QuotedFileName(path) + QStringLiteral(" (")
                    + in.error() + QLatin1Char(')');
                break;
            }
            leftOut.add(cutText(path, from, take));
        }
        if (!addEntry(entry.name.toUtf8(), in.modified())) {
            error = QStringLiteral("Unable to add ") + entry.name;
            break;
        }
        // What it held when it was opened: a file that grows meanwhile does not keep the archive going.
        bool written = true;
        qint64 left = take;
        while (left > 0) {
            if (cancelled()) {
                result.cancelled = true;
                break;
            }
            const QByteArray block = in.read(std::min(left, kZipBlock));
            if (block.isEmpty())
                break;
            if (zipWriteInFileInZip(zip, block.constData(), static_cast<unsigned>(block.size())) != ZIP_OK) {
                written = false;
                break;
            }
            left -= block.size();
        }
        taken += take - left;
        if (zipCloseFileInZip(zip) != ZIP_OK || !written) {
            error = QStringLiteral("Unable to write to file ") + QuotedFileName(archive);
            break;
        }
        if (in.failed()) {
            error = QStringLiteral("Unable to open file ") + QuotedFileName(path) + QStringLiteral(" (") + in.error()
                + QLatin1Char(')');
            break;
        }
    }
    result.leftOut = leftOut.all();
    // The archive's own listing of what it does not hold.
    if (error.isEmpty() && !result.cancelled && !result.leftOut.isEmpty()) {
        const QByteArray text = (QStringLiteral("Left out of this archive:\r\n")
            + result.leftOut.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))
                                    .toUtf8();
        if (!addEntry(kLeftOutEntry, QDateTime::currentDateTime())
            || zipWriteInFileInZip(zip, text.constData(), static_cast<unsigned>(text.size())) != ZIP_OK
            || zipCloseFileInZip(zip) != ZIP_OK)
            error = QStringLiteral("Unable to write to file ") + QuotedFileName(archive);
    }
    if (zipClose(zip, nullptr) != ZIP_OK && error.isEmpty())
        error = QStringLiteral("Unable to write to file ") + QuotedFileName(archive);
    if (result.cancelled)
        return result; // the temporary goes with `file`
    if (error.isEmpty() && !file.commit())
        error = QStringLiteral("Unable to create file ") + QuotedFileName(archive);
    result.error = error;
    return result;
}

QString TemporaryFolderSetting()
{
    QString folder = qEnvironmentVariable("TEMP");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("TMP");
    return folder;
}

LogExportResult ExportLogFiles(const QString& folder, const QString& dataDir, const QString& tempFolder,
    const FileWorkControl& control, const LogExportBounds& bounds)
{
    LogExportResult result;
    LeftOut leftOut;
    // The station's own name: a link there is removed itself, never what it leads to.
    const QString copy = dataDir + QLatin1String(kLogCopy);
    QFile::remove(copy);
    // The older place first: the current log replaces its copy.
    QStringList sources;
    if (!tempFolder.isEmpty())
        sources << joined(tempFolder, QStringLiteral("quorvel.log"));
    sources << dataDir + QStringLiteral("quorvel.log");
    QString refused; // the first source that is no plain file
    try {
        for (const QString& source : sources) {
            if (!somethingAt(source))
                continue;
            try {
                if (const qint64 cut = CopyFileKeepingTime(source, copy, bounds.logBytes); cut > 0)
                    leftOut.add(cutText(source, cut, bounds.logBytes));
            } catch (const FileRefusedError& e) {
                leftOut.add(e.reason);
                if (refused.isEmpty())
                    refused = QString::fromStdString(e.what());
            }
        }
    } catch (const FileCopyError& e) {
        QFile::remove(copy);
        result.kind = LogExportResult::Kind::CopyFailed;
        result.error = QString::fromStdString(e.what());
        return result;
    }

    const bool haveCopy = plainFileAt(copy);
    if (somethingAt(dataDir + QLatin1String(kAnalyzerLog))) {
        // Entry names begin with the data folder's own name, the results' with "reading_results/".
        const QString data = QDir(dataDir).absolutePath();
        const platform::RegularFolder root(data, platform::LinkRule::Follow);
        Found found;
        if (root.isOpen())
            walk(root, QString(), QFileInfo(data).fileName(), 0, false, control, bounds, found);
        else
            found.leftOut.add(root.error());
        leftOut.add(found.leftOut.all());
        if (found.beyond > 0)
            leftOut.add(QStringLiteral("%1 more files below %2: the archive holds at most %3")
                            .arg(found.beyond)
                            .arg(data)
                            .arg(bounds.archiveFiles));
        QList<ZipEntry> entries = found.logs;
        if (haveCopy)
            entries << found.copies;
        entries << found.results;
        ZipResult zip;
        zip.cancelled = found.cancelled;
        if (!zip.cancelled && (!entries.isEmpty() || !leftOut.isEmpty()))
            zip = WriteZipArchive(
                joined(folder, QStringLiteral("Quorvel.zip")), root, entries, leftOut.all(), control, bounds);
        QFile::remove(copy);
        if (zip.cancelled) {
            result.kind = LogExportResult::Kind::Cancelled;
            return result;
        }
        result.leftOut = zip.leftOut;
        logLeftOut(result.leftOut, zip.error.isEmpty());
        result.kind = zip.error.isEmpty() ? LogExportResult::Kind::Archive : LogExportResult::Kind::ArchiveFailed;
        result.fileName = QStringLiteral("Quorvel.zip");
        result.error = zip.error;
        return result;
    }
    result.leftOut = leftOut.all();
    logLeftOut(result.leftOut, false);
    if (haveCopy) {
        try {
            (void)CopyFileKeepingTime(copy, joined(folder, QLatin1String(kLogCopy)), bounds.logBytes);
        } catch (const FileCopyError& e) {
            QFile::remove(copy);
            result.kind = LogExportResult::Kind::CopyFailed;
            result.error = QString::fromStdString(e.what());
            return result;
        }
        QFile::remove(copy);
        result.kind = LogExportResult::Kind::PlainLog;
        result.fileName = QLatin1String(kLogCopy);
    } else if (!refused.isEmpty()) {
        // The log is there but is no plain file: told as a source that cannot be opened.
        result.kind = LogExportResult::Kind::CopyFailed;
        result.error = refused;
    }
    return result;
}

// ---- the menu command's run ------------------------------------------------------------------------

TLogExportRun::TLogExportRun(QString folder, QString dataDir, QString tempFolder, QWidget* window, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_dataDir(std::move(dataDir))
    , m_tempFolder(std::move(tempFolder))
    , m_window(window)
{
    setObjectName(QStringLiteral("LogExportRun"));
}

TLogExportRun::~TLogExportRun()
{
    if (m_thread) {
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
    if (m_progress)
        m_progress->close();
}

void TLogExportRun::start()
{
    if (m_thread)
        return;
    auto* box = new QProgressDialog(m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(Msg("rsexportlog"));
    box->setLabelText(Msg("rsexportlog"));
    box->setCancelButtonText(CancelButtonCaption());
    box->setMinimumDuration(kProgressAfterMs);
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setRange(0, 0);
    m_progress = box;
    connect(box, &QProgressDialog::canceled, this, &TLogExportRun::cancel);
    m_thread = QThread::create([this] { work(); });
    m_thread->setObjectName(QStringLiteral("log export"));
    m_thread->start(QThread::LowPriority);
}

void TLogExportRun::cancel()
{
    m_cancel = true;
}

// On the run's own thread: what it tells the window goes there as a queued call.
void TLogExportRun::work()
{
    QElapsedTimer told;
    FileWorkControl control;
    control.cancelled = [this] { return m_cancel.load(); };
    control.progress = [this, &told](const QString& entry, int done, int total) {
        if (told.isValid() && told.elapsed() < kProgressEveryMs)
            return;
        told.start();
        QMetaObject::invokeMethod(
            this, [this, entry, done, total] { progressed(entry, done, total); }, Qt::QueuedConnection);
    };
    LogExportResult result;
    try {
        result = ExportLogFiles(m_folder, m_dataDir, m_tempFolder, control);
    } catch (const std::exception& e) {
        result.kind = LogExportResult::Kind::CopyFailed;
        result.error = QString::fromUtf8(e.what());
    }
    QMetaObject::invokeMethod(
        this, [this, result] { done(result); }, Qt::QueuedConnection);
}

void TLogExportRun::progressed(const QString& entry, int done, int total)
{
    if (!m_progress)
        return;
    m_progress->setRange(0, total);
    m_progress->setValue(done);
    m_progress->setLabelText(entry);
}

void TLogExportRun::done(const LogExportResult& result)
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    if (m_progress)
        m_progress->close();
    emit finished(result);
}

} // namespace quorvel::ui
