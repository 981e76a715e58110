#pragma once

#include "data/base/UserNotifier.h"
#include "data/lists/Ean128.h"
#include "data/lists/ResultQueries.h"
#include "data/records/MemDataset.h"
#include "data/records/PendingArchives.h"
#include "data/records/Sample.h"
#include "data/store/DataStore.h"
#include "data/store/SharedQuery.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

class Archive;
class DatabaseCheck;
class ExportWriter;
class LabelTargets;
class RecentValues;
class SchemaUpgrader;
class StartWorkListener;
class TekuProGrid;
class TPROregister;
class WorkingStorage;
class WorkingRows;
struct DatabaseVerdict;
struct ReaderTest;

enum class DataModuleStatus {
    Ready,
    MissingDataDir, // the user was told; the program ends with exit code 0
    // the database could neither be created nor read, or the data folder may not be used
    // without its group; the user was told
    OpenFailed,
    UpgradeFailed, // a schema step failed; the database stays at the last good version
};

// The data module: the front the windows use. It holds what is the module's own (the
// connection and its lock through DataStore, the shared queries, the working datasets, the
// flags and handlers other modules set) and hands the work to the families of the data
// floor (data/store, data/records, data/lists), which never see it.
class TDataModule1 : public DataStore {
public:
    struct Options {
        // Empty: the installation's data folder. A relative folder is taken from the
        // program's folder.
        QString dataDir;
        // Local time for the names of backup copies; empty: the system clock.
        std::function<QDateTime()> clock;
        // How long a statement waits for another program's lock (SQLite's busy time-out),
        // and how long an archive that retries a finished test waits (see Archive.h).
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
    // The check of the database file that the start began beside it (DatabaseCheck.h).
    // DataModuleCreate takes its verdict before it writes anything into the file, and checks
    // the file itself when it has none for it. A damaged file is written into no more
    // (DatabaseDamage of DataStore says what was found): the schema is neither upgraded nor
    // given indexes, and finished tests wait on their readers; a damaged file below the
    // current schema cannot be used (OpenFailed). A page the disk does not read is read once
    // more before any verdict (the whole check again): a read error that stays is told as
    // one of the disk (DatabaseReadErrors), never as damage, and the file is written into
    // no more than a damaged one. The start tells the user, with the way out.
    void UseDatabaseCheck(std::unique_ptr<DatabaseCheck> check);

    // The lock, the connection, the settings store and the copies of the database are
    // DataStore's (Lock, db1, GetConfigValue, BackupDatabase, ...).

    // Whether RESULTS holds the test of `slot` started at `startTime` (see Archive.h).
    [[nodiscard]] bool ResultExists(int slot, double startTime, const QString& lote, int serial, qint64 ticketId);
    // The most seconds a start is moved to free the key (see the archives below).
    static constexpr int kMaxStartShiftSeconds = 60;
    [[nodiscard]] bool ProResultExists(int slot, double startTime, int serial, int ticketId);

    // ---- schema (SchemaUpgrade.h) ----------------------------------------------------------
    [[nodiscard]] bool UpgradeDB(int fromVersion);
    [[nodiscard]] int SchemaVersionOfTables();
    void CreateAppLogTable();

    // ---- result lists and register lookups (ResultQueries.h) ------------------------------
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
    void LoadResults();
    void LoadProResults();
    void LoadIndQuimicosResults();
    void ReloadResultList(ResultList list, const ResultSelection& selection);
    void LoadSterilizers();
    void LoadSprPerformance(const QString& sterilizerBrand, const QString& sterilizerSerial);
    void LoadIqasPeriodData(const QString& washerSerial, const QString& washerBrand, double periodStart,
        double periodEnd, const QString& group);
    void LoadWashers();
    void LoadWasherGroups();
    void LoadSterilizerGroups();
    void LoadWasherByGroup(const QString& group);
    void LoadWasherById(qint64 id);
    void LoadSterilizerById(qint64 id);
    [[nodiscard]] bool WasherExists(const QString& serial, const QString& brand, const QString& group);
    [[nodiscard]] bool SterilizerExists(const QString& serial, const QString& brand, const QString& group);
    [[nodiscard]] bool WasherGroupExists(const QString& group);
    [[nodiscard]] bool SterilizerGroupExists(const QString& group);
    [[nodiscard]] bool IsWasherUnknown(const QString& serial, const QString& brand, const QString& group);
    bool UpdateWasherPeriod(const QString& group, int measurements, double startTime);
    [[nodiscard]] qint64 GetNextCycle();
    void PostResultEdit(ResultList list, qsizetype row, const QList<std::pair<QString, QVariant>>& changes);
    [[nodiscard]] QStringList ChangedFields(ResultList list, qsizetype row);
    [[nodiscard]] std::vector<QStringList> ChangedFieldsOfRows(ResultList list, qsizetype first, qsizetype count);
    [[nodiscard]] std::vector<trail::Change> ResultChanges(ResultList list, qsizetype row);

    // ---- labels and recent values (Labels.h) ----------------------------------------------
    void SetLabelRows(WorkingRows* bufds, WorkingRows* proRows);
    void SetBufdsLabelRows(WorkingRows* rows);
    bool ApplyLabelToIB(const TEAN128& label, std::uint8_t target);
    bool ApplyLabelToIBSlot(const TEAN128& label, std::uint8_t target, int slot);
    bool ApplyLabelToPro(const TEAN128& label, std::uint8_t all);
    bool ApplyLabelToProSlot(const TEAN128& label, std::uint8_t all, int slot);
    void SaveMruValue(const QString& fieldName, const QString& value);
    [[nodiscard]] QStringList GetMruValues(const QString& fieldName);

    // ---- flags other modules keep here -----------------------------------------------------
    // Every process risk score must be computed again (set by the upgrade to version 15).
    std::atomic<bool> SprRecalcPending { false };
    // Grids may not append rows to the working buffer / the result lists while set.
    std::atomic<bool> BlockBufdsInserts { false };
    std::atomic<bool> BlockGridInserts { false };
    QString CurrentGridField;

    // ---- working buffer of the biological-indicator positions (WorkingBuffer.h) -----------
    // Twelve rows, one per position, in slot order; the fields are in BufferFields.h.
    // `Bufds` belongs to the reader selected in the main window (GUI thread),
    // `BufdsBackground` to a reader the discovery thread handles while it is not
    // selected. Use them only while holding Lock(); the operations take it themselves.
    TMemDataset Bufds;
    TMemDataset BufdsBackground;

    void InitVolatileStorage();
    void CreateVolatileStorage();
    void CreateVolatileStorageBACKGROUND();
    void InitBufDs();
    void LoadEmptyData();
    void LoadEmptyDataBackground();
    void OpenIncubatorStorage(const QString& name);
    bool OpenBackgroundStorage(const QString& fileName);
    [[nodiscard]] bool BufferWaits();
    [[nodiscard]] QString WaitingBufferFile() const;
    void TellLostEntries(
        const QString& fileName, const QString& readerName, int serial, const std::vector<ReaderTest>& tests);
    void SaveBackgroundStorage(const QString& fileName);
    bool SaveVolatileStorage();
    void ClearBufdsRecord(std::uint8_t slot);
    void ClearBufdsRecordBACKGROUND(std::uint8_t slot);
    [[nodiscard]] bool InsertVolatileData(const TSample& sample);
    bool UpdateVolatileData(const TSample& sample);
    [[nodiscard]] bool ValidateVolatileRecord(std::uint8_t slot, bool showMessage);
    void CloneVolatileRecord(std::uint8_t sourceSlot);
    [[nodiscard]] bool BufdsNewRecord() const;

    // ---- protein-test working rows ---------------------------------------------------
    std::unique_ptr<TekuProGrid> ProGrid;
    // Creates `ProGrid` once.
    void InitProStorage();

    // ---- archiving finished tests (Archive.h) ----------------------------------------
    bool ArchiveVolatileRecord(std::uint8_t slot);
    [[nodiscard]] bool ArchiveExpress(
        const TSample& sample, const QString& modelName, int lote, int serial, const TMemDataset* entries = nullptr);
    [[nodiscard]] bool ArchiveProRecord(int slot);
    [[nodiscard]] bool ArchiveExpressPro(const TPROregister& reg);
    void AddToTestCounter(int minutes);
    // Run on the GUI thread (through a queued call) after an archive stored a row; the
    // argument is the table, RESULTS or PRO_RESULTS. Set and cleared under Lock().
    std::function<void(const QString& table)> ResultsArchived;

    // ---- finished tests that wait to be stored (PendingArchives.h) ------------------------
    using PendingArchive = quorvel::PendingArchive;
    [[nodiscard]] std::vector<PendingArchive> PendingArchives() const;
    // Run on the GUI thread (through a queued call) when the list above changed. Set and
    // cleared under Lock().
    std::function<void()> PendingArchivesChanged;
    void ForgetPendingArchives(const QString& readerName, int serial, int slot, bool pro);
    void NoteResultWaiting(const TMemDataset& ds, int slot);
    [[nodiscard]] std::optional<bool> ResultStored(
        int slot, double startTime, const QString& lote, int serial, qint64 ticketId) noexcept;

    // ---- XML export records (ExportXml.h) --------------------------------------------
    [[nodiscard]] bool SaveIBToXML(const TRecord& row);
    [[nodiscard]] bool SaveProToXML(const TRecord& row);
    [[nodiscard]] bool SaveIQtoXML(bool cleaning, const TRecord& row);
    [[nodiscard]] QString GetXMLFileName(const QString& kind, const QString& folder);
    bool DeleteLastXMLFile(const QString& kind, const QString& folder);

private:
    [[nodiscard]] DataModuleStatus create(std::optional<UserNotice>& notice);
    // The verdict on the file before the first write: the begun check's, else a check of it now.
    [[nodiscard]] DatabaseVerdict checkBeforeWriting(DatabaseCheck* begun);
    void noteDamaged(const QStringList& findings);
    void noteUnreadable(const QStringList& findings);

    Options m_options;
    std::unique_ptr<DatabaseCheck> m_check;
    StartWorkListener* m_workListener = nullptr;
    // The families, made once the state above is there and gone before it.
    std::unique_ptr<SchemaUpgrader> m_upgrade;
    std::unique_ptr<ResultLists> m_lists;
    std::unique_ptr<LabelTargets> m_labels;
    std::unique_ptr<RecentValues> m_recent;
    std::unique_ptr<PendingArchiveList> m_pending;
    std::unique_ptr<ExportWriter> m_exports;
    std::unique_ptr<WorkingStorage> m_buffer;
    std::unique_ptr<Archive> m_archive;
};

// The single data module of the station; tests may point it at their own instance.
extern TDataModule1* DataModule1;

} // namespace quorvel
