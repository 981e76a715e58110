#include "backup/BackupRun.h"

#include "backup/BackupNames.h"
#include "data/base/BackupStatus.h"
#include "data/base/DataFiles.h"
#include "data/base/SafeFile.h"
#include "data/store/DataStore.h"
#include "installation/Installation.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::backup {

namespace {

constexpr char kDatabaseName[] = "quorvelp.db";

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

QString inFolder(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// An entry of the folder `dir` that is a plain file, never a link or anything else.
std::optional<struct stat> regularAt(int dir, const QString& name)
{
    struct stat info { };
    if (::fstatat(dir, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info;
}

bool existsAt(int dir, const QString& name)
{
    struct stat info { };
    return ::fstatat(dir, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<QString> entriesOf(int dir)
{
    std::vector<QString> names;
    const int copy = ::dup(dir);
    if (copy < 0)
        throw FileError(QStringLiteral("cannot list the folder: ") + systemError(errno));
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        const int error = errno;
        ::close(copy);
        throw FileError(QStringLiteral("cannot list the folder: ") + systemError(error));
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// Gives the file `from` of `dir` the first of names(1), names(2), ... that no entry has,
// never replacing one. Where the file system cannot rename without replacing (a share of
// another system), the name is looked at first: only this workstation's runs, which hold
// the run lock, make these names.
QString placeUnderFreeName(int dir, const QString& from, const std::function<QString(int)>& names)
{
    const QByteArray source = encoded(from);
    for (int n = 1; n <= 10000; ++n) {
        const QString name = names(n);
        const QByteArray target = encoded(name);
        if (::renameat2(dir, source.constData(), dir, target.constData(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            break;
        if (existsAt(dir, name))
            continue;
        if (::renameat(dir, source.constData(), dir, target.constData()) == 0)
            return name;
        break;
    }
    throw FileError(
        QStringLiteral("cannot give the copy its name ") + names(1) + QStringLiteral(": ") + systemError(errno));
}

// The temporary files of runs that were killed: only those whose final name is one of this
// program's (a copy of this workstation, the status file), plain files older than this run.
void removeLeftovers(int dir, const QDateTime& startedAt, const std::function<bool(const QString&)>& ours)
{
    for (const QString& name : entriesOf(dir)) {
        const std::optional<QString> finalName = FinalNameOfTemporary(name);
        if (!finalName || !ours(*finalName))
            continue;
        const auto info = regularAt(dir, name);
        if (info && QDateTime::fromSecsSinceEpoch(info->st_mtim.tv_sec) < startedAt)
            (void)::unlinkat(dir, encoded(name).constData(), 0);
    }
}

QString bytesText(qint64 bytes)
{
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString contentsText(const db::CopyContents& contents)
{
    QStringList parts;
    if (contents.results >= 0)
        parts << QString::number(contents.results) + QStringLiteral(" results");
    if (contents.proResults >= 0)
        parts << QString::number(contents.proResults) + QStringLiteral(" protein tests");
    if (contents.readings >= 0)
        parts << QString::number(contents.readings) + QStringLiteral(" chemical-indicator readings");
    return parts.isEmpty() ? QStringLiteral("no result tables") : parts.join(QStringLiteral(", "));
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QStringLiteral("; ")).remove(QLatin1Char('\r'));
    return text;
}

} // namespace

BackupSettings InstalledBackupSettings()
{
    const InstallationSettings& installed = installation();
    BackupSettings settings;
    settings.dataDir = ResolvedDataDir(QString());
    const QString folder = QString::fromStdString(installed.backupFolder(settings.dataDir.toStdString()));
    if (!folder.isEmpty())
        settings.folder
            = QDir::cleanPath(QDir(QString::fromStdString(applicationDir().string())).absoluteFilePath(folder));
    settings.keepDaily = installed.backupKeepDaily();
    settings.keepMonthly = installed.backupKeepMonthly();
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    settings.workstation = WorkstationTag(QString::fromLocal8Bit(host));
    settings.key = DatabaseKey();
    return settings;
}

RunLock::RunLock(const QString& dataDir)
{
    m_fd = ::open(encoded(dataDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw FileError(
            QStringLiteral("cannot open the data folder ") + dataDir + QStringLiteral(": ") + systemError(errno));
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throw FileError(error == EWOULDBLOCK
                ? QStringLiteral("another backup or a restore is running on ") + dataDir
                : QStringLiteral("cannot lock the data folder ") + dataDir + QStringLiteral(": ") + systemError(error));
    }
}

RunLock::~RunLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

RunOutcome RunBackup(const BackupSettings& s)
{
    const auto now = [&s] { return s.clock ? s.clock() : QDateTime::currentDateTime(); };
    const QDateTime started = now();
    // Files are dated by the system's clock, whatever the names say.
    const QDateTime startedOnDisk = QDateTime::currentDateTime();
    if (s.folder.isEmpty())
        return { false, QStringLiteral("Backup failed: no backup folder is set (BackupFolder in quorvel.ini)") };
    std::optional<RunLock> lock;
    try {
        lock.emplace(s.dataDir);
    } catch (const FileError& e) {
        return { false, QStringLiteral("Backup failed: ") + e.message() };
    }
    // From here on the outcome goes into the status file, for the station.
    const BackupStatusRead previous = ReadBackupStatus(s.dataDir);
    BackupStatus status;
    status.folder = s.folder;
    if (previous.state == BackupStatusRead::State::Read)
        status.lastVerified = previous.status.lastVerified;
    try {
        removeLeftovers(
            lock->folder(), started, [](const QString& name) { return name == QLatin1String(kBackupStatusFileName); });
    } catch (const FileError&) {
        // Leftovers only take room; the run goes on.
    }

    RunOutcome outcome;
    Descriptor folder;
    QString part;
    try {
        folder.reset(::open(encoded(s.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            throw FileError(QStringLiteral("cannot open the backup folder ") + s.folder + QStringLiteral(": ")
                + systemError(errno));
        removeLeftovers(folder.get(), startedOnDisk,
            [&s](const QString& name) { return ParseBackupCopyName(name, s.workstation).has_value(); });

        const QString database = s.dataDir + QLatin1String(kDatabaseName);
        if (!QFileInfo::exists(database)) {
            status.outcome = BackupStatus::Outcome::NothingToCopy;
            status.cause = QStringLiteral("there is no database in ") + s.dataDir + QStringLiteral(" yet");
            outcome = { true, QStringLiteral("Backup: nothing to copy, ") + status.cause };
        } else {
            db::Connection source;
            source.open(database, s.key, db::Connection::Mode::ReadWrite);
            source.setBusyTimeout(s.busyTimeoutMs);
            try {
                (void)source.queryValue(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            } catch (const db::DatabaseError& e) {
                if (e.primaryCode() == 26 /* SQLITE_NOTADB */)
                    throw db::DatabaseError(e.code(),
                        QStringLiteral("the database ") + database
                            + QStringLiteral(" does not open with the key of DatabasePassPhrase"));
                throw;
            }
            const auto names = [&s, &started](int n) { return BackupCopyFileName(s.workstation, started, n); };
            part = TemporaryNameFor(names(1));
            Descriptor target(::openat(
                folder.get(), encoded(part).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
            if (target.get() < 0) {
                const int error = errno;
                part.clear();
                throw FileError(QStringLiteral("cannot write into the backup folder ") + s.folder + QStringLiteral(": ")
                    + systemError(error));
            }
            // The copies are for the station's group to read, whatever the caller's mask.
            (void)::fchmod(target.get(), 0640);
            const db::LiveCopyReport copied = db::CopyWhileInUse(source, target.get(), s.copy);
            source.close();
            if (::close(target.release()) != 0)
                throw FileError(QStringLiteral("cannot write the copy: ") + systemError(errno));
            const db::CopyContents contents = db::VerifyCopy(inFolder(s.folder, part), s.key);
            const QString name = placeUnderFreeName(folder.get(), part, names);
            part.clear();
            (void)::fsync(folder.get());
            status.outcome = BackupStatus::Outcome::Verified;
            status.copy = name;
            status.bytes = copied.bytes;
            status.lastVerified = started;

            // Older copies go only now that a newer one is verified, and only copies of this
            // workstation that are plain files: a link named like a copy stays, unfollowed.
            std::vector<BackupCopy> copies;
            for (const QString& entry : entriesOf(folder.get())) {
                if (const auto copy = ParseBackupCopyName(entry, s.workstation); copy && regularAt(folder.get(), entry))
                    copies.push_back(*copy);
            }
            QStringList removed;
            QStringList notRemoved;
            for (const QString& old : CopiesToRemove(copies, s.keepDaily, s.keepMonthly, name)) {
                if (regularAt(folder.get(), old) && ::unlinkat(folder.get(), encoded(old).constData(), 0) == 0)
                    removed << old;
                else
                    notRemoved << old + QStringLiteral(" (") + systemError(errno) + QLatin1Char(')');
            }
            QString line = QStringLiteral("Backup verified: ") + inFolder(s.folder, name) + QStringLiteral(" (")
                + bytesText(copied.bytes) + QStringLiteral(", ") + contentsText(contents)
                + QStringLiteral("); writers held back ") + QString::number(copied.longestHoldMs)
                + QStringLiteral(" ms at most; ") + QString::number(copies.size() - removed.size())
                + (copies.size() - removed.size() == 1 ? QStringLiteral(" copy kept, ")
                                                       : QStringLiteral(" copies kept, "))
                + QString::number(removed.size()) + QStringLiteral(" removed");
            if (!removed.isEmpty())
                line += QStringLiteral(": ") + removed.join(QStringLiteral(", "));
            if (!notRemoved.isEmpty())
                line += QStringLiteral("; not removed: ") + notRemoved.join(QStringLiteral(", "));
            outcome = { true, line };
        }
    } catch (const std::exception& e) {
        if (!part.isEmpty() && folder.get() >= 0)
            (void)::unlinkat(folder.get(), encoded(part).constData(), 0);
        status.outcome = BackupStatus::Outcome::Failed;
        status.cause = oneLine(QString::fromUtf8(e.what()));
        outcome = { false, QStringLiteral("Backup failed: ") + status.cause };
    }
    status.run = now();
    try {
        WriteFileAtomicAt(lock->folder(), QLatin1String(kBackupStatusFileName), FormatBackupStatus(status),
            s.dataDir + QLatin1String(kBackupStatusFileName));
    } catch (const FileError& e) {
        // Without its status the station would not know; the run counts as failed.
        outcome.ok = false;
        outcome.line += QStringLiteral("; the station cannot be told: ") + oneLine(e.message());
    }
    return outcome;
}

namespace {

QString ownerText(const struct stat& info)
{
    const passwd* user = ::getpwuid(info.st_uid);
    const group* grp = ::getgrgid(info.st_gid);
    return (user ? QString::fromLocal8Bit(user->pw_name) : QString::number(info.st_uid)) + QLatin1Char(':')
        + (grp ? QString::fromLocal8Bit(grp->gr_name) : QString::number(info.st_gid));
}

// Copies the bytes of `source` into the descriptor `target` and flushes them to the disk.
void copyBytes(const QString& source, int target)
{
    Descriptor in(::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw FileError(QStringLiteral("cannot read ") + source + QStringLiteral(": ") + systemError(errno));
    QByteArray buffer(4 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), static_cast<std::size_t>(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError(QStringLiteral("cannot read ") + source + QStringLiteral(": ") + systemError(errno));
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(target, buffer.constData() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw FileError(
                    QStringLiteral("cannot write the restored database: ") + systemError(w < 0 ? errno : ENOSPC));
            done += w;
        }
    }
    if (::fsync(target) != 0)
        throw FileError(QStringLiteral("cannot write the restored database: ") + systemError(errno));
}

} // namespace

RestoreOutcome RestoreBackup(const BackupSettings& s, const QString& copyName)
{
    RestoreOutcome outcome;
    const auto fail = [&outcome](const QString& why) {
        outcome.ok = false;
        outcome.lines << QStringLiteral("Nothing was restored: ") + oneLine(why);
        return outcome;
    };
    const QString copy = QDir::isAbsolutePath(copyName) || s.folder.isEmpty()
        ? QDir::cleanPath(copyName)
        : QDir::cleanPath(inFolder(s.folder, copyName));
    if (!QDir::isAbsolutePath(copy))
        return fail(QStringLiteral("name the copy with its whole path, or set BackupFolder"));

    // No station may have the database open, nor start while it is replaced: the restore
    // holds the station's own lock meanwhile.
    platform::SingleInstance station(s.dataDir);
    switch (station.acquire()) {
    case platform::SingleInstance::Result::Acquired:
        break;
    case platform::SingleInstance::Result::HeldByOther:
        return fail(QStringLiteral("a station is running on ") + s.dataDir + QStringLiteral(" (")
            + station.lockFileName() + QStringLiteral("); close it first"));
    case platform::SingleInstance::Result::Unavailable:
        return fail(QStringLiteral("cannot take the station's lock ") + station.lockFileName()
            + QStringLiteral(": the data folder is missing or not writable"));
    }
    std::optional<RunLock> lock;
    try {
        lock.emplace(s.dataDir);
    } catch (const FileError& e) {
        return fail(e.message());
    }
    const int data = lock->folder();

    db::CopyContents contents;
    try {
        contents = db::VerifyCopy(copy, s.key);
    } catch (const std::exception& e) {
        return fail(copy + QStringLiteral(" is no usable copy: ") + QString::fromUtf8(e.what()));
    }
    outcome.lines << QStringLiteral("Verified ") + copy + QStringLiteral(": integrity_check ok; it holds ")
            + contentsText(contents) + QLatin1Char('.');

    // The restored file is what the database was to its users: the same owner, group and
    // mode; for a folder without a database, the folder's owner and group, mode 0660.
    const QString database = QLatin1String(kDatabaseName);
    struct stat like { };
    const std::optional<struct stat> current = regularAt(data, database);
    if (current) {
        like = *current;
    } else if (::fstat(data, &like) != 0) {
        return fail(
            QStringLiteral("cannot read the data folder ") + s.dataDir + QStringLiteral(": ") + systemError(errno));
    }
    const mode_t mode = current ? (like.st_mode & 0777) : 0660;
    if (!current && existsAt(data, database))
        return fail(s.dataDir + database + QStringLiteral(" is not a plain file; nothing was moved"));

    const QString part = QFileInfo(TemporaryNameFor(s.dataDir + database)).fileName();
    try {
        Descriptor target(
            ::openat(data, encoded(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (target.get() < 0)
            throw FileError(
                QStringLiteral("cannot write into ") + s.dataDir + QStringLiteral(": ") + systemError(errno));
        copyBytes(copy, target.get());
        if (::geteuid() == 0) {
            if (::fchown(target.get(), like.st_uid, like.st_gid) != 0)
                throw FileError(QStringLiteral("cannot give the restored file its owner: ") + systemError(errno));
        } else {
            // A user of the group keeps the group where it may; the owner is the user's own.
            (void)::fchown(target.get(), static_cast<uid_t>(-1), like.st_gid);
        }
        if (::fchmod(target.get(), mode) != 0)
            throw FileError(QStringLiteral("cannot give the restored file its mode: ") + systemError(errno));
        // The placed bytes must be the checked ones.
        db::Connection check;
        check.open(s.dataDir + part, s.key, db::Connection::Mode::ReadOnly);
        (void)check.queryValue(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    } catch (const std::exception& e) {
        (void)::unlinkat(data, encoded(part).constData(), 0);
        return fail(QString::fromUtf8(e.what()));
    }

    // The database and what SQLite keeps beside it go aside together, under one new name: a
    // journal left by a killed station belongs to that file and would spoil the restored one.
    QString aside;
    QStringList moved;
    std::vector<QString> present;
    for (const char* suffix : { "", "-journal", "-wal", "-shm" }) {
        if (existsAt(data, database + QLatin1String(suffix)))
            present.emplace_back(QLatin1String(suffix));
    }
    if (!present.empty()) {
        const QDateTime time = s.clock ? s.clock() : QDateTime::currentDateTime();
        for (int n = 1; aside.isEmpty() && n <= 10000; ++n) {
            QString name = QStringLiteral("quorvelp [Replaced ") + time.toString(QStringLiteral("yyyy.MM.dd hh-mm-ss"))
                + QLatin1Char(']');
            if (n > 1)
                name += QStringLiteral("_") + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
            name += QStringLiteral(".db");
            bool free = true;
            for (const char* suffix : { "", "-journal", "-wal", "-shm" })
                free = free && !existsAt(data, name + QLatin1String(suffix));
            if (free)
                aside = name;
        }
        for (const QString& suffix : present) {
            const QByteArray from = encoded(database + suffix);
            const QByteArray to = encoded(aside + suffix);
            if (!aside.isEmpty() && ::renameat2(data, from.constData(), data, to.constData(), RENAME_NOREPLACE) == 0) {
                moved << suffix;
                continue;
            }
            const QString why = aside.isEmpty() ? QStringLiteral("no free name") : systemError(errno);
            // What was moved goes back: nothing is changed.
            for (const QString& back : moved)
                (void)::renameat2(data, encoded(aside + back).constData(), data, encoded(database + back).constData(),
                    RENAME_NOREPLACE);
            (void)::unlinkat(data, encoded(part).constData(), 0);
            return fail(
                QStringLiteral("cannot move ") + s.dataDir + database + suffix + QStringLiteral(" aside: ") + why);
        }
        QStringList names;
        for (const QString& suffix : moved)
            names << s.dataDir + aside + suffix;
        outcome.lines << QStringLiteral("Moved aside: ") + names.join(QStringLiteral(", ")) + QLatin1Char('.');
    } else {
        outcome.lines << QStringLiteral("There was no database in ") + s.dataDir + QLatin1Char('.');
    }
    if (::renameat2(data, encoded(part).constData(), data, encoded(database).constData(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        (void)::unlinkat(data, encoded(part).constData(), 0);
        outcome.lines << QStringLiteral("Nothing was restored: cannot put the copy in place: ") + systemError(error)
                + (aside.isEmpty() ? QString() : QStringLiteral("; the database is in ") + s.dataDir + aside);
        return outcome;
    }
    (void)::fsync(data);
    struct stat placed { };
    (void)::fstatat(data, encoded(database).constData(), &placed, AT_SYMLINK_NOFOLLOW);
    outcome.lines << QStringLiteral("Restored ") + s.dataDir + database + QStringLiteral(" from the copy (owner ")
            + ownerText(placed) + QStringLiteral(", mode ")
            + QString::number(placed.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')) + QStringLiteral(").");
    if (!aside.isEmpty())
        outcome.lines << QStringLiteral("What was stored after the copy was made is in ") + s.dataDir + aside
                + QStringLiteral(", not in the restored database.");
    outcome.ok = true;
    return outcome;
}

} // namespace quorvel::backup
