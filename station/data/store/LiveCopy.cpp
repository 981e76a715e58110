// SQLCipher only declares its key functions with the codec switched on.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlite3.h>

#include "data/store/LiveCopy.h"

#include <QHashFunctions>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

namespace quorvel::db {

namespace {

using Clock = std::chrono::steady_clock;

// Parts of the file compared one by one: a transaction changes a few pages here and there,
// and only the parts that hold them are written again.
constexpr qint64 kBlock = 64 * 1024;
constexpr qint64 kChunk = 4 * 1024 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The database file as the library has it open: its bytes as they lie on the disk,
// encrypted, read through the library's own handle. A descriptor of our own would be
// closed again, and closing any descriptor of a file drops every lock the process holds on it.
class DatabaseFile {
public:
    explicit DatabaseFile(Connection& connection)
    {
        if (sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &m_file) != SQLITE_OK
            || !m_file || !m_file->pMethods)
            throw DatabaseError(0, QStringLiteral("cannot reach the file of ") + connection.fileName());
    }
    [[nodiscard]] qint64 size() const
    {
        sqlite3_int64 size = 0;
        if (m_file->pMethods->xFileSize(m_file, &size) != SQLITE_OK)
            throw DatabaseError(0, QStringLiteral("cannot read the size of the database file"));
        return size;
    }
    // Up to `length` bytes at `offset`; fewer only at the end of the file.
    [[nodiscard]] qint64 read(char* data, qint64 length, qint64 offset, qint64 fileSize) const
    {
        const qint64 n = std::max<qint64>(0, std::min(length, fileSize - offset));
        if (n == 0)
            return 0;
        const int rc = m_file->pMethods->xRead(m_file, data, static_cast<int>(n), offset);
        // A file that shrank meanwhile reads as zeros; the pass under the hold mends that.
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
            throw DatabaseError(rc, QStringLiteral("cannot read the database file"));
        return n;
    }

private:
    sqlite3_file* m_file = nullptr;
};

void writeAt(int fd, const char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<std::size_t>(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw DatabaseError(0, QStringLiteral("cannot write the copy: ") + systemError(n < 0 ? errno : ENOSPC));
        data += n;
        size -= n;
        offset += n;
    }
}

// One pass over the database file of `size` bytes: each part whose contents differ from
// what the copy holds (by its hash) is written into the copy. Returns false when
// `deadline` came before the end.
bool copyPass(const DatabaseFile& source, int target, qint64 size, std::vector<std::size_t>& hashes,
    LiveCopyReport& report, std::optional<Clock::time_point> deadline = std::nullopt)
{
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += kChunk) {
        const qint64 got = source.read(buffer.data(), kChunk, offset, size);
        for (qint64 at = 0; at < got; at += kBlock) {
            const qint64 length = std::min(kBlock, got - at);
            const std::size_t index = static_cast<std::size_t>((offset + at) / kBlock);
            // The length takes part in the hash: a part that grew differs.
            const std::size_t hash = qHashBits(
                buffer.constData() + at, static_cast<std::size_t>(length), static_cast<std::size_t>(length));
            if (index < hashes.size() && hashes[index] == hash)
                continue;
            writeAt(target, buffer.constData() + at, length, offset + at);
            if (index < hashes.size())
                report.bytesRewritten += length;
            else
                hashes.resize(index + 1);
            hashes[index] = hash;
        }
        if (deadline && Clock::now() > *deadline)
            return offset + kChunk >= size;
    }
    return true;
}

bool isBusy(const DatabaseError& e)
{
    return e.primaryCode() == 5 /* SQLITE_BUSY */ || e.primaryCode() == 6 /* SQLITE_LOCKED */;
}

// A read transaction: while it is open, no other connection can commit, and the file holds
// exactly the committed database.
class ReadHold {
public:
    explicit ReadHold(Connection& connection)
        : m_connection(connection)
    {
        m_connection.exec(QStringLiteral("BEGIN"));
        try {
            // The first read takes the shared lock; a journal left by a killed writer is
            // played back before it is granted.
            (void)m_connection.queryValue(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        } catch (...) {
            release();
            throw;
        }
    }
    ~ReadHold() { release(); }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
    void release() noexcept
    {
        try {
            if (m_connection.inTransaction())
                m_connection.exec(QStringLiteral("ROLLBACK"));
        } catch (const DatabaseError&) {
            // Nothing was changed: the lock goes with the connection at the latest.
        }
    }

private:
    Connection& m_connection;
};

} // namespace

LiveCopyReport CopyWhileInUse(Connection& connection, int target, const LiveCopyOptions& options)
{
    if (!connection.isKeyed())
        throw DatabaseError(0, QStringLiteral("the database is not encrypted"));
    if (connection.inTransaction())
        throw DatabaseError(0, QStringLiteral("a copy cannot be made inside a transaction"));
    // The bytes of a database in WAL mode are not the whole database.
    LeaveWalMode(connection);

    const DatabaseFile source(connection);
    LiveCopyReport report;
    std::vector<std::size_t> hashes;
    // The bulk, while the station goes on: parts written meanwhile are mended below.
    (void)copyPass(source, target, source.size(), hashes, report);
    report.bytesRewritten = 0;

    QString lastBusy;
    for (int attempt = 0; attempt < options.holdTries; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
        std::optional<ReadHold> hold;
        try {
            hold.emplace(connection);
        } catch (const DatabaseError& e) {
            if (!isBusy(e))
                throw;
            lastBusy = e.message();
            continue;
        }
        const Clock::time_point start = Clock::now();
        const qint64 size = source.size();
        const bool complete
            = copyPass(source, target, size, hashes, report, start + std::chrono::milliseconds(options.holdLimitMs));
        hold.reset();
        const qint64 held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        report.longestHoldMs = std::max(report.longestHoldMs, held);
        ++report.holdPasses;
        if (!complete)
            continue;
        // The database may have shrunk since the first pass.
        if (::ftruncate(target, size) != 0 || ::fsync(target) != 0)
            throw DatabaseError(0, QStringLiteral("cannot write the copy: ") + systemError(errno));
        report.bytes = size;
        return report;
    }
    if (report.holdPasses == 0)
        throw DatabaseError(0, QStringLiteral("the database stayed busy: ") + lastBusy);
    throw DatabaseError(0,
        QStringLiteral("the database could not be read whole in ") + QString::number(report.holdPasses)
            + QStringLiteral(" passes of at most ") + QString::number(options.holdLimitMs)
            + QStringLiteral(" ms, in which writers wait"));
}

CopyContents VerifyCopy(const QString& fileName, const QByteArray& key)
{
    if (HasPlainHeader(fileName))
        throw DatabaseError(0, QStringLiteral("the copy is not encrypted"));
    Connection copy;
    copy.open(fileName, key, Connection::Mode::ReadOnly);
    try {
        (void)copy.queryValue(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    } catch (const DatabaseError& e) {
        if (e.primaryCode() == 26 /* SQLITE_NOTADB */)
            throw DatabaseError(e.code(), QStringLiteral("the copy does not open with the database key"));
        throw;
    }
    // The check reads every page and index once; a large cache keeps it from decrypting
    // the same pages again.
    copy.exec(QStringLiteral("PRAGMA cache_size = -65536"));
    QStringList problems;
    {
        Statement check = copy.prepare(QStringLiteral("PRAGMA integrity_check(10)"));
        while (check.step())
            problems << check.toText(0);
    }
    if (problems != QStringList { QStringLiteral("ok") })
        throw DatabaseError(0, QStringLiteral("integrity_check of the copy: ") + problems.join(QStringLiteral("; ")));
    CopyContents contents;
    const auto count = [&copy](const char* table) -> qint64 {
        const QString name = QString::fromLatin1(table);
        if (!copy.queryValue(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"), name))
            return -1;
        return copy.queryValue(QStringLiteral("SELECT count(*) FROM ") + name)->toLongLong();
    };
    contents.results = count("RESULTS");
    contents.proResults = count("PRO_RESULTS");
    contents.readings = count("IND_QUIMICOS_RESULTS");
    return contents;
}

} // namespace quorvel::db
