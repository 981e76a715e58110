#include "backup/Restore.h"

#include "backup/FolderFiles.h"
#include "data/base/SafeFile.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::backup {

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
