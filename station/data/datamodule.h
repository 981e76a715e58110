#pragma once

#include "data/Database.h"
#include "data/Ean128.h"
#include "data/MemDataset.h"
#include "data/ResultQueries.h"
#include "data/Sample.h"
#include "data/SchemaUpgradeProgress.h"
#include "data/SharedQuery.h"
#include "data/UserNotifier.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

class TekuProGrid;
class TPROregister;
class WorkingRows;

// ---- data folder and working files (set by DataModuleCreate) ---------------------------
extern QString DataDir; // ends with "/"
extern QString DatabaseFileName;
extern QString BufferFileName;
extern QString BufferTempFileName;
extern QString SamplesFileName;
extern QString ProBufferFileName;
extern QString ProStateFilePrefix;

// ---- settings kept in memory (loaded at the end of DataModuleCreate) --------------------
extern std::atomic<int> TestMinutesTotal;
extern std::atomic<int> ProThreshold;
extern std::atomic<int> RequiredFieldsLevel;

// A protein-test threshold (tenths) that the site has set and a reader's register can
// hold: 1 to 65535. 0 is what an unset `Umbral` loads as.
[[nodiscard]] constexpr bool IsSiteProThreshold(int tenths)
{
    return tenths >= 1 && tenths <= 0xFFFF;
}
// Logs, once after the settings were loaded, that the site's threshold is not set and the
// readers keep their own. Any thread.
void NoteProThresholdNotSet();

inline constexpr int kInternalVersion = 461;
// The CONFIG key of the running total of incubation minutes: "tot_tests_461".
QString TestMinutesKey();

// The 64-character key of the database and its backup copies: Sha256Hex of the
// installation's pass phrase. Computed when needed, never stored or logged.
QByteArray DatabaseKey();

enum class DataModuleStatus {
    Ready,
    MissingDataDir, // the user was told; the program ends with exit code 0
    OpenFailed, // the database could neither be created nor read; the user was told
    UpgradeFailed, // a schema step failed; the database stays at the last good version
};

// The state of an export kind folder when its record numbers were last known.
struct ExportFolderStamp {
    bool valid = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modifiedNs = 0;
    friend bool operator==(const ExportFolderStamp&, const ExportFolderStamp&) = default;
};
struct ExportFolderState {
    qint64 highest = 0;
    ExportFolderStamp stamp;
};

// The data-module lock: recursive, and it knows which thread holds it, so that code about
// to wait for the user can tell that it would keep the other threads waiting as well.
class DataModuleMutex final : public ConnectionLock {
public:
    void lock() override;
    void unlock() override;
    bool try_lock();
    [[nodiscard]] bool heldByThisThread() const;

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner {};
    int m_depth = 0; // only touched by the owner
};

class TDataModule1 {
public:
    struct Options {
        // Empty: the installation's data folder. A relative folder is taken from the
        // program's folder.
        QString dataDir;
        // Local time for the names of backup copies; empty: the system clock.
        std::function<QDateTime()> clock;
        // How long a statement waits for another program's lock (SQLite's busy time-out),
        // and how long an archive that retries a finished test waits (see archiveWaitMs).
        int busyTimeoutMs = 5000;
        int retryBusyTimeoutMs = 100;
    };

    TDataModule1();
    explicit TDataModule1(Options options);
    ~TDataModule1();
    TDataModule1(const TDataModule1&) = delete;
    TDataModule1& operator=(const TDataModule1&) = delete;

    // Checks the data folder, sets the file names, creates or opens the database,
    // upgrades it to the current schema, makes the indexes of the result lists that are
    // missing and loads the in-memory settings. It may run on a thread of its own; nothing
    // else uses the data module meanwhile.
    [[nodiscard]] DataModuleStatus DataModuleCreate();
    // Who hears how the database work of DataModuleCreate goes (nullptr: nobody).
    void SetStartWorkListener(StartWorkListener* listener);

    // The data-module lock. The GUI thread and the discovery thread hold it for every
    // use of the data module; every operation below takes it itself, and a caller may
    // hold it across several. Take the reader lock first when both are needed.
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
    // Whether RESULTS holds the test of `slot` started at `startTime` (compared to the
    // whole second, as julianday('yyyy-mm-dd hh:nn:ss')) on one reader: `lote` is the
    // stored Lote (model name and four-digit lote), `serial` and `ticketId` the reader's.
    // A row stored with its start moved off another reader's key counts as well.
    [[nodiscard]] bool ResultExists(int slot, double startTime, const QString& lote, int serial, qint64 ticketId);
    // The most seconds a start is moved to free the key (see the archives below).
    static constexpr int kMaxStartShiftSeconds = 60;
    [[nodiscard]] bool ProResultExists(int slot, double startTime, int serial, int ticketId);

    // ---- schema --------------------------------------------------------------------------
    // Runs the steps fromVersion + 1 .. current; false when one failed (it was rolled
    // back, logged and reported, and the stored version is that of the last good step).
    [[nodiscard]] bool UpgradeDB(int fromVersion);
    // The schema version the tables show, for a database whose stored version cannot be
    // read: the last step whose columns or tables are there. A step that changes only
    // rows or files cannot be seen; the version is then taken so that no step that
    // rewrites rows runs twice.
    [[nodiscard]] int SchemaVersionOfTables();
    void CreateAppLogTable();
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

    // ---- result lists and register lookups (ResultQueries.cpp) ------------------------------
    // The shared queries. Each operation below reopens one of them, and every window bound
    // to it then shows the new rows. They are used from the GUI thread.
    SharedQuery qryResults { QStringLiteral("qryResults") };
    SharedQuery qryProResults { QStringLiteral("qryProResults") };
    SharedQuery qryIndQuimicosResults { QStringLiteral("qryIndQuimicosResults") };
    SharedQuery qrySterilizers { QStringLiteral("qrySterilizers") };
    SharedQuery qrySPR_PerfData { QStringLiteral("qrySPR_PerfData") };
    SharedQuery qryIQAS { QStringLiteral("qryIQAS") };
    SharedQuery qrySTE { QStringLiteral("qrySTE") };
    SharedQuery qryTmp { QStringLiteral("qryTmp") };
    SharedQuery qryTmpS { QStringLiteral("qryTmpS") };

    [[nodiscard]] SharedQuery& ResultQuery(ResultList list);

    // A user whose level is not 0 sees only the rows archived under his own name in the
    // result lists, the sterilizer list and the risk-score data. None of these operations
    // catches a database error; a lookup that finds nothing leaves its query open and empty.
    void LoadResults();
    void LoadProResults();
    // Every reading plus UserEvaluation = abs(ResultInd - VisualResult).
    void LoadIndQuimicosResults();
    // Reopens a result list with a filter and an order (the operator restriction applies
    // as well). Column names outside the list's fixed columns are refused.
    void ReloadResultList(ResultList list, const ResultSelection& selection);
    // The distinct (Sterilizer, Steril_serial) pairs of RESULTS, ordered by both.
    void LoadSterilizers();
    // The scored results (SP_risk above 0) of one sterilizer, one row per cycle, by cycle.
    void LoadSprPerformance(const QString& sterilizerBrand, const QString& sterilizerSerial);
    // The control-chart readings of a washer finished from the first day (inclusive) to the
    // last day (exclusive), both taken as dates only, into qryTmp.
    void LoadIqasPeriodData(const QString& washerSerial, const QString& washerBrand, double periodStart,
        double periodEnd, const QString& group);

    void LoadWashers();
    void LoadWasherGroups();
    void LoadSterilizerGroups();
    void LoadWasherByGroup(const QString& group);
    void LoadWasherById(qint64 id);
    void LoadSterilizerById(qint64 id);

    // Texts compared with LIKE match ASCII letters regardless of case, and their "%" and
    // "_" are wildcards; the others compare exactly.
    [[nodiscard]] bool WasherExists(const QString& serial, const QString& brand, const QString& group);
    [[nodiscard]] bool SterilizerExists(const QString& serial, const QString& brand, const QString& group);
    [[nodiscard]] bool WasherGroupExists(const QString& group);
    [[nodiscard]] bool SterilizerGroupExists(const QString& group);
    // True when no washer matches all three texts (each with LIKE).
    [[nodiscard]] bool IsWasherUnknown(const QString& serial, const QString& brand, const QString& group);

    // Sets the period start and group size of the washer of that group; false when there
    // is none.
    bool UpdateWasherPeriod(const QString& group, int measurements, double startTime);
    // The largest cycle of RESULTS plus 1; 1 for an empty table.
    [[nodiscard]] qint64 GetNextCycle();

    // Stores an edit of one row of a result list and reads the row back into the list.
    // Rows of RESULTS and PRO_RESULTS get Last_edit := now. Columns outside the table are
    // refused (db::DatabaseError with code 0), as are rows the list does not hold.
    void PostResultEdit(ResultList list, qsizetype row, const QList<std::pair<QString, QVariant>>& changes);

    // ---- labels and recent values (Labels.cpp) -------------------------------------------------
    // The working rows the label operations write into: the biological-indicator working
    // buffer and the protein-test rows, attached by their owners (nullptr detaches).
    void SetLabelRows(WorkingRows* bufds, WorkingRows* proRows);
    // The incubation tab's view of the working buffer, through which labels pass the same
    // edit guard as typed entries and are saved when posted; nullptr: the plain rows again.
    void SetBufdsLabelRows(WorkingRows* rows);
    // target 0 the current row, 1 every running row, 2 all twelve rows.
    bool ApplyLabelToIB(const TEAN128& label, std::uint8_t target);
    // `target` is not used: the row of `slot` gets the label and is current afterwards.
    bool ApplyLabelToIBSlot(const TEAN128& label, std::uint8_t target, int slot);
    // all = 0 the current row, any other value the rows of slots 1 to 3.
    bool ApplyLabelToPro(const TEAN128& label, std::uint8_t all);
    // `slot` is not used: exactly ApplyLabelToPro(label, all).
    bool ApplyLabelToProSlot(const TEAN128& label, std::uint8_t all, int slot);
    // Stores (or moves to now) one value typed for a buffer field; values of three
    // characters or fewer, blanks and control characters at the ends left out, are not
    // kept. Database errors reach the caller.
    void SaveMruValue(const QString& fieldName, const QString& value);
    // The first twenty stored values of the field, oldest first.
    [[nodiscard]] QStringList GetMruValues(const QString& fieldName);

    // ---- flags other modules keep here -----------------------------------------------------
    // Every process risk score must be computed again (set by the upgrade to version 15).
    std::atomic<bool> SprRecalcPending { false };
    // Grids may not append rows to the working buffer / the result lists while set.
    std::atomic<bool> BlockBufdsInserts { false };
    std::atomic<bool> BlockGridInserts { false };
    QString CurrentGridField;

    // ---- working buffer of the biological-indicator positions (WorkingBuffer.cpp) ------
    // Twelve rows, one per position, in slot order; the fields are in WorkingBuffer.h.
    // `Bufds` belongs to the reader selected in the main window (GUI thread),
    // `BufdsBackground` to a reader the discovery thread handles while it is not
    // selected. Use them only while holding Lock(); the operations take it themselves.
    TMemDataset Bufds;
    TMemDataset BufdsBackground;

    // Loads the file `BufferFileName` into `Bufds`, or builds and saves 12 empty rows. A
    // file that cannot be read is renamed aside (".bad") and replaced by empty rows.
    void InitVolatileStorage();
    void CreateVolatileStorage();
    void CreateVolatileStorageBACKGROUND();
    // Makes `Bufds` ready for the incubation grid (handlers, formats).
    void InitBufDs();
    void LoadEmptyData();
    void LoadEmptyDataBackground();
    // `name` is "Quorvelv" + model + four-digit lote + three-digit serial.
    void OpenIncubatorStorage(const QString& name);
    // Replaces `BufdsBackground` with the contents of `fileName` (directly in DataDir),
    // building the file with empty rows when it does not exist.
    void OpenBackgroundStorage(const QString& fileName);
    void SaveBackgroundStorage(const QString& fileName);
    // Saves `Bufds` to BufferFileName, atomically; DatasetError when it cannot be written.
    void SaveVolatileStorage();
    // Resets a row to the empty state; the file is not saved.
    void ClearBufdsRecord(std::uint8_t slot);
    void ClearBufdsRecordBACKGROUND(std::uint8_t slot);
    // Starts the test of an empty row; false (and logged) when the row is in use or
    // holds a start time within 15 minutes of this one. Saves the buffer.
    [[nodiscard]] bool InsertVolatileData(const TSample& sample);
    // Records the reader's result of a position and saves the buffer; false (nothing
    // written) when the row holds the unstored result of another test.
    bool UpdateVolatileData(const TSample& sample);
    // Whether the row of `slot` has finished (status 1 or more). Shows nothing.
    [[nodiscard]] bool ValidateVolatileRecord(std::uint8_t slot, bool showMessage);
    // Copies the operator's entries of another position into the current row.
    void CloneVolatileRecord(std::uint8_t sourceSlot);
    // The new-row handler of `Bufds`: false (the row is cancelled) while
    // BlockBufdsInserts is set.
    [[nodiscard]] bool BufdsNewRecord() const;

    // ---- protein-test working rows ---------------------------------------------------
    std::unique_ptr<TekuProGrid> ProGrid;
    // Creates `ProGrid` once.
    void InitProStorage();

    // ---- archiving finished tests (Archive.cpp) ----------------------------------------
    // Each archive writes the export record first, then stores the row; a row that
    // cannot be stored takes its export record away again. One test never gets a second
    // record, whatever the retries and restarts (the export journal below).
    // The table's key (Slot, Start_time, TicketId) does not tell readers apart: a test
    // whose key another reader's result holds is stored with its start moved by the least
    // number of seconds that frees the key, its true start and the other reader noted in
    // Observations, and the operator is told once in the notification bar.
    // True when the row of `slot` is in RESULTS (now or from before) and was emptied.
    bool ArchiveVolatileRecord(std::uint8_t slot);
    // `entries`: the working buffer of that reader (Bufds for the selected one,
    // BufdsBackground for the others); the row of the position gives the operator's
    // entries when it belongs to this test. Without it the entries are left empty.
    [[nodiscard]] bool ArchiveExpress(
        const TSample& sample, const QString& modelName, int lote, int serial, const TMemDataset* entries = nullptr);
    // Archives the current row of ProGrid's dataset under `slot`.
    [[nodiscard]] bool ArchiveProRecord(int slot);
    [[nodiscard]] bool ArchiveExpressPro(const TPROregister& reg);
    void AddToTestCounter(int minutes);
    // Run on the GUI thread (through a queued call) after an archive stored a row; the
    // argument is the table, RESULTS or PRO_RESULTS. Set and cleared under Lock().
    std::function<void(const QString& table)> ResultsArchived;

    // ---- finished tests that wait to be stored (Archive.cpp) ------------------------------
    // A finished test whose archive failed stays here until an archive of it succeeds or
    // the operator gives it up; its failure is logged once (again only when the cause
    // changes), however often the archive is tried.
    struct PendingArchive {
        QString test; // which test, for the operator: reader, position, ticket
        QString cause;
    };
    // In the order the tests first failed.
    [[nodiscard]] std::vector<PendingArchive> PendingArchives() const;
    // Run on the GUI thread (through a queued call) when the list above changed. Set and
    // cleared under Lock().
    std::function<void()> PendingArchivesChanged;
    // The operator gave up the tests of a position (cleared or discarded them).
    void ForgetPendingArchives(const QString& readerName, int serial, int slot, bool pro);
    // A new test on a position whose buffer row still holds an unstored result is not
    // taken in; the operator is told which test waits.
    void NoteResultWaiting(const TMemDataset& ds, int slot);
    // ResultExists that reports a database error as "not known" instead of raising it. A
    // test that waits to be stored is looked for with the short wait of a retry.
    [[nodiscard]] std::optional<bool> ResultStored(
        int slot, double startTime, const QString& lote, int serial, qint64 ticketId) noexcept;

    // ---- XML export records (ExportXml.cpp) --------------------------------------------
    // Each writes one record of the row into the exchange folder; false (and logged)
    // when it could not be written completely. Never throws.
    [[nodiscard]] bool SaveIBToXML(const TRecord& row);
    [[nodiscard]] bool SaveProToXML(const TRecord& row);
    [[nodiscard]] bool SaveIQtoXML(bool cleaning, const TRecord& row);
    // Creates the missing folders and names the next record of kind/folder; empty when
    // a folder cannot be created, a name is not a plain folder name or the folder holds
    // the highest record number there is.
    [[nodiscard]] QString GetXMLFileName(const QString& kind, const QString& folder);
    // Deletes the record that the last save of kind/folder wrote, when it has not been
    // deleted or made final since; true when a file was deleted.
    bool DeleteLastXMLFile(const QString& kind, const QString& folder);

    // One schema step; the table of steps lives with the upgrade code.
    struct Step;

private:
    struct Notice {
        UserNotifier::Severity severity;
        QString text; // with "#" line breaks
    };

    [[nodiscard]] DataModuleStatus create(std::optional<Notice>& notice);
    void createDatabase();
    void openMain(bool keyed);
    void applyCacheSize();
    // The items of the start's database work and their expected time, told to the listener.
    void planStartWork(int fromVersion);
    void ensureListIndexes();
    [[nodiscard]] static QStringList listIndexesOf(const char* table);
    [[nodiscard]] QStringList missingListIndexes(const char* table);
    [[nodiscard]] static const Step* findStep(int version);
    [[nodiscard]] bool upgrade(int fromVersion, std::optional<Notice>& failure);
    [[nodiscard]] bool runStep(const Step* step, int version, std::optional<Notice>& failure);
    // A start that fails at the same step as the previous one, on a database file left
    // as that start left it, takes no further backup copy: the copy of that start is
    // named instead. What the last failure found is kept beside the database.
    [[nodiscard]] std::optional<QString> copyOfSameFailure(int version) const;
    void rememberFailure(int version, const QString& copy) const;
    void forgetFailure() const;
    // `encryptedCopy`: a copy of the database with the key made by this step, or empty.
    void encryptDatabase(
        int version, const QString& encryptedCopy, const std::function<void(double share, double upTo)>& progress);
    void setFileNames();
    void deleteVolatileFiles(bool buffer, bool proBuffer) const;
    [[nodiscard]] QDateTime now() const;
    void loadSettings();
    [[nodiscard]] double nowDateTime() const;
    void initWorkingStorage();
    // Writes a record and remembers it until its row is stored or it is deleted; throws.
    void saveExportRecord(const QString& kind, const QString& folder, const QByteArray& document);
    void forgetExportRecord(const QString& kind, const QString& folder);
    // The number of the next record in a kind folder: one above the highest, known from
    // one listing as long as nobody but this module changes the folder; 0 when the
    // highest has 18 nines and no number is left.
    [[nodiscard]] qint64 nextRecordNumber(const QString& path);
    void rememberRecord(const QString& fileName);
    void notifyArchived(const QString& table);
    // The next record's name; empty with the log text in `why` and the operator's words
    // (what is in the way, with its path) in `cause` when there is none.
    [[nodiscard]] QString xmlFileName(const QString& kind, const QString& folder, QString& why, QString& cause);
    // xmlFileName for a record about to be written: throws the plain cause when there is no
    // name; the log text is written each time, or with `quiet` once per fault of a folder.
    [[nodiscard]] QString recordFileName(const QString& kind, const QString& folder, bool quiet);
    // Failed archives (see PendingArchives): a failure is logged when it is new or its
    // cause changed; with `boxOnce` the operator also gets one message box per test.
    void noteArchiveFailure(const QString& key, const QString& test, const QString& cause, bool boxOnce);
    void noteArchiveStored(const QString& key);
    [[nodiscard]] bool archivePending(const QString& key) const;
    void notifyPendingArchives();

    // How long an archive's statements wait for another program's lock: a result's first
    // try the full busy time-out, so that a short write elsewhere ends in time; a retry,
    // and any try while the database was found held within the last half minute, only
    // briefly, since the next reading tries again and a long wait holds up every reader
    // behind it. BusyWait applies it to db1 for a scope (an inner scope only shortens it).
    class BusyWait {
    public:
        BusyWait(TDataModule1& module, int ms)
            : m_connection(module.m_db1)
            , m_before(module.m_db1.busyTimeout())
        {
            if (m_connection.isOpen() && ms < m_before)
                m_connection.setBusyTimeout(ms);
        }
        ~BusyWait()
        {
            if (m_connection.isOpen() && m_connection.busyTimeout() != m_before)
                m_connection.setBusyTimeout(m_before);
        }
        BusyWait(const BusyWait&) = delete;
        BusyWait& operator=(const BusyWait&) = delete;

    private:
        db::Connection& m_connection;
        int m_before;
    };
    [[nodiscard]] int archiveWaitMs(bool retry) const;
    // A statement met another program's lock (remembered), or a write went through.
    void noteDatabaseOutcome(const std::exception* failure);
    std::optional<std::chrono::steady_clock::time_point> m_heldSeenAt;

    // The export journal, DataDir + "quorvelx.dat": which record holds which test while its
    // row is not stored, so that a retry writes the same record again instead of a second
    // one, also after a removal that failed or a station that ended in between. At start
    // a record whose row is stored is final, one whose row is not is taken back.
    // `test` is the test's key in the list of tests that wait (Archive.cpp).
    [[nodiscard]] bool exportResult(bool pro, const TRecord& row, const QString& test, QString& why);
    void exportStored(const QString& test);
    void takeBackExport(const QString& test);
    void loadExportJournal();
    void saveExportJournal();
    void settleExportJournal();
    [[nodiscard]] std::optional<bool> testStored(const QString& test);
    // Whether the record in `fileName` is the one of `test` (its Lot, Serial, Slot and
    // TicketId): a number once the test's may since be another test's.
    [[nodiscard]] static bool recordHoldsTest(const QString& fileName, const QString& test);
    struct TestKey {
        bool pro = false;
        QString reader; // model and four-digit lote
        qint64 serial = 0;
        qint64 slot = 0;
        double start = 0;
        qint64 ticket = 0;
    };
    // A key of the list of tests that wait, read back.
    [[nodiscard]] static std::optional<TestKey> parseTestKey(const QString& test);
    std::map<QString, QString> m_exportJournal; // test -> record path relative to DataDir
    bool m_journalWarned = false;
    void ensureMruTable();
    [[nodiscard]] WorkingRows* labelRows(bool pro) const;

    Options m_options;
    std::unique_ptr<StartWorkPlan> m_plan; // while DataModuleCreate works
    StartWorkListener* m_workListener = nullptr;
    mutable DataModuleMutex m_mutex;
    db::Connection m_db1;
    bool m_encrypted = false;
    // The page cache of db1 in KiB: 32 MiB while the station runs, more during the schema
    // steps, whose table rebuilds of a large database would not fit.
    static constexpr int kCacheKiB = 32 * 1024;
    static constexpr int kUpgradeCacheKiB = 128 * 1024;
    // While the list indexes of a large database are made: up to its size.
    static constexpr int kIndexCacheKiB = 768 * 1024;
    int m_cacheKiB = kCacheKiB;
    QString m_lastBackup;
    // Export records written by this process whose row is not yet stored, by kind and folder.
    std::map<QString, QString> m_pendingExports;
    // The highest record number of each kind folder, by its path.
    std::map<QString, ExportFolderState> m_exportFolders;
    // The log text of the fault that last kept a record from its folder, by kind and
    // folder, so that the retries of a quiet archive log it once.
    std::map<QString, QString> m_exportFolderFaults;
    struct PendingEntry {
        PendingArchive archive;
        quint64 order = 0;
    };
    std::map<QString, PendingEntry> m_pendingArchives;
    quint64 m_pendingOrder = 0;
    bool m_mruTableChecked = false;
    WorkingRows* m_bufdsRows = nullptr;
    std::unique_ptr<WorkingRows> m_bufdsLabelRows;
    std::unique_ptr<WorkingRows> m_proLabelRows;
    WorkingRows* m_proRows = nullptr;
};

// The name of a backup copy of the database made at `time`: the database's name without its
// extension, " [Backup yyyy.mm.dd hh-nn-ss]" and ".db", beside it. The n-th copy of one
// second (n from 2) carries "_" and n in two digits or more before ".db", so the copies of a
// second sort in the order they were made, after the first and before the next second's.
[[nodiscard]] QString BackupCopyName(const QString& databaseFileName, const QDateTime& time, int n = 1);

// The single data module of the station; tests may point it at their own instance.
extern TDataModule1* DataModule1;

} // namespace quorvel
