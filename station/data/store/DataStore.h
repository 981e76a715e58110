#pragma once

#include "data/store/Database.h"
#include "data/store/SharedQuery.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quorvel {

// The 64-character key of the database and its backup copies: Sha256Hex of the
// installation's pass phrase. Computed when needed, never stored or logged.
QByteArray DatabaseKey();

// The name of a backup copy of the database made at `time`: the database's name without its
// extension, " [Backup yyyy.mm.dd hh-nn-ss]" and ".db", beside it. The n-th copy of one
// second (n from 2) carries "_" and n in two digits or more before ".db", so the copies of a
// second sort in the order they were made, after the first and before the next second's.
[[nodiscard]] QString BackupCopyName(const QString& databaseFileName, const QDateTime& time, int n = 1);

// The data-module lock: recursive, and it knows which thread holds it, so that code about
// to wait for the user can tell that it would keep the other threads waiting as well.
class DataModuleMutex final : public ConnectionLock {
public:
    void lock() override;
    void unlock() override;
    bool try_lock() override;
    [[nodiscard]] bool heldByThisThread() const;

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner {};
    int m_depth = 0; // only touched by the owner
};

// The data module's connection and its lock, the settings it keeps in CONFIG and the copies
// of its database: what every family of the data floor works through.
class DataStore {
public:
    // `clock`: local time for the names of backup copies (empty: the system clock);
    // `busyTimeoutMs`: how long a statement waits for another program's lock.
    DataStore(std::function<QDateTime()> clock, int busyTimeoutMs);
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // The data-module lock. The GUI thread and the discovery thread hold it for every
    // use of the data module; every operation takes it itself, and a caller may hold it
    // across several. Take the reader lock first when both are needed.
    [[nodiscard]] std::unique_lock<DataModuleMutex> Lock() const { return std::unique_lock(m_mutex); }
    // Whether the calling thread holds Lock(): no box may be shown then.
    [[nodiscard]] bool LockHeldByThisThread() const { return m_mutex.heldByThisThread(); }

    // The main connection; use it only while holding Lock().
    [[nodiscard]] db::Connection& db1() { return m_db1; }

    // ---- settings store ------------------------------------------------------------------
    // The value of the CONFIG row whose option is exactly `option`; empty when none.
    // Database errors reach the caller.
    [[nodiscard]] QString GetConfigValue(const QString& option);
    // Stores the pair, replacing an earlier row of the option; an empty value changes
    // nothing. Joins the caller's transaction when one is open on db1.
    void SetConfigValue(const QString& option, const QString& value);
    // Reads a setting from a database that carries no key: reconnects db1 without one.
    [[nodiscard]] QString GetConfigValuePlain(const QString& option);

    // ---- copies of the database ----------------------------------------------------------
    // Writes an encrypted copy of the database beside it and returns its name (never the
    // name of a file that is there, see BackupCopyName).
    [[nodiscard]] QString BackupDatabase(
        db::Connection& connection, const QString& databaseFileName, const db::CopyProgress& progress = {});
    [[nodiscard]] QString LastBackupFileName() const;
    // The copy of the backups above, to any name: the encrypted database's bytes under an
    // exclusive hold (a database in WAL mode returned to the rollback journal first),
    // opened with the key before it takes `target`'s name. Throws db::DatabaseError.
    void CopyDatabaseTo(const QString& target);
    // Whether db1 reads the file with the database key.
    [[nodiscard]] bool IsEncrypted() const;

    // ---- a damaged database ----------------------------------------------------------------
    // The start's check found the file damaged; `findings` say what it found. From then on
    // db1 changes nothing in the file (query_only, also when it is opened again), and what
    // would be stored waits where it is (a reader, a state file) for a sound database.
    void setDamaged(const QStringList& findings);
    // What the check found; empty while the database is not known to be damaged.
    [[nodiscard]] QStringList DatabaseDamage() const;
    // The disk did not read pages of the file at the start, also when they were read again:
    // a fault of the disk or its connection, which says nothing of the file itself. Until a
    // start reads it, db1 changes nothing in it, as while it is damaged; `findings` name the
    // pages and the library's error.
    void setUnreadable(const QStringList& findings);
    // The read errors; empty while the disk reads the file.
    [[nodiscard]] QStringList DatabaseReadErrors() const;
    // Why a result is not stored while the database is damaged or cannot be read, in plain
    // words; empty while it is neither.
    [[nodiscard]] QString damagedStoreCause() const;
    // How many results were stored after `time` (local time): biological and protein results
    // by their archive time, chemical-indicator readings by their date. What a restore of a
    // copy made at `time` would take out. Nothing when the file does not let them be
    // counted (a damaged page in their way). While the database is damaged nothing changes
    // it, so a time is counted once.
    [[nodiscard]] std::optional<qint64> ResultsStoredAfter(const QDateTime& time);

    // ---- the trail of changes to stored results (ChangeTrail.h) ---------------------------
    // Makes the trail's table where it is missing, and from now on every change of a stored
    // result made through db1 is recorded with it, also after db1 is opened again. Call it
    // once the schema is current. Throws db::DatabaseError when the table cannot be made
    // (a change then fails, as its record cannot be written) or the recording cannot be set
    // up.
    void StartChangeTrail();

    // ---- for the families of the data floor (under Lock()) --------------------------------
    [[nodiscard]] DataModuleMutex& mutex() const { return m_mutex; }
    // Opens DatabaseFileName on db1, with the database key or without one.
    void openMain(bool keyed);
    // Whether db1 was opened with the key, open or not.
    [[nodiscard]] bool encrypted() const { return m_encrypted; }
    void setEncrypted(bool encrypted) { m_encrypted = encrypted; }
    // The page cache of db1 in KiB: 32 MiB while the station runs, more during the schema
    // steps, whose table rebuilds of a large database would not fit.
    static constexpr int kCacheKiB = 32 * 1024;
    static constexpr int kUpgradeCacheKiB = 128 * 1024;
    // While the list indexes of a large database are made: up to its size.
    static constexpr int kIndexCacheKiB = 768 * 1024;
    [[nodiscard]] int cacheKiB() const { return m_cacheKiB; }
    void setCacheKiB(int kiB) { m_cacheKiB = kiB; }
    void applyCacheSize();
    // The recording of changes on db1, once StartChangeTrail ran.
    void armChangeTrail();
    void setLastBackup(const QString& fileName) { m_lastBackup = fileName; }
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] double nowDateTime() const;

private:
    std::function<QDateTime()> m_clock;
    int m_busyTimeoutMs;
    mutable DataModuleMutex m_mutex;
    db::Connection m_db1;
    bool m_encrypted = false;
    int m_cacheKiB = kCacheKiB;
    bool m_trailStarted = false;
    QString m_lastBackup;
    QStringList m_damage;
    QStringList m_readErrors;
    std::optional<std::pair<QDateTime, std::optional<qint64>>> m_storedAfter; // the last count
};

} // namespace quorvel
