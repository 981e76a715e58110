#pragma once

#include "data/Database.h"
#include "data/UserNotifier.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace quorvel {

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

class TDataModule1 {
public:
    struct Options {
        // Empty: the installation's data folder. A relative folder is taken from the
        // program's folder.
        QString dataDir;
        // Local time for the names of backup copies; empty: the system clock.
        std::function<QDateTime()> clock;
    };

    TDataModule1();
    explicit TDataModule1(Options options);
    ~TDataModule1();
    TDataModule1(const TDataModule1&) = delete;
    TDataModule1& operator=(const TDataModule1&) = delete;

    // Checks the data folder, sets the file names, creates or opens the database,
    // upgrades it to the current schema and loads the in-memory settings.
    [[nodiscard]] DataModuleStatus DataModuleCreate();

    // The data-module lock. The GUI thread and the discovery thread hold it for every
    // use of the data module; every operation below takes it itself, and a caller may
    // hold it across several. Take the reader lock first when both are needed.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(m_mutex); }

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
    // whole second, as julianday('yyyy-mm-dd hh:nn:ss')).
    [[nodiscard]] bool ResultExists(int slot, double startTime);
    [[nodiscard]] bool ProResultExists(int slot, double startTime, int serial, int ticketId);

    // ---- schema --------------------------------------------------------------------------
    // Runs the steps fromVersion + 1 .. current; false when one failed (it was rolled
    // back, logged and reported, and the stored version is that of the last good step).
    [[nodiscard]] bool UpgradeDB(int fromVersion);
    void CreateAppLogTable();
    // Writes an encrypted copy of the database beside it and returns its name.
    [[nodiscard]] QString BackupDatabase(db::Connection& connection, const QString& databaseFileName);
    [[nodiscard]] QString LastBackupFileName() const;
    // Whether db1 reads the file with the database key.
    [[nodiscard]] bool IsEncrypted() const;

    // ---- flags other modules keep here -----------------------------------------------------
    // Every process risk score must be computed again (set by the upgrade to version 15).
    std::atomic<bool> SprRecalcPending { false };
    // Grids may not append rows to the working buffer / the result lists while set.
    std::atomic<bool> BlockBufdsInserts { false };
    std::atomic<bool> BlockGridInserts { false };
    QString CurrentGridField;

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
    [[nodiscard]] static const Step* findStep(int version);
    [[nodiscard]] bool upgrade(int fromVersion, std::optional<Notice>& failure);
    [[nodiscard]] bool runStep(const Step* step, int version, std::optional<Notice>& failure);
    void encryptDatabase(int version);
    void setFileNames();
    void deleteVolatileFiles(bool buffer, bool proBuffer) const;
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] QString backupFileName(const QString& databaseFileName) const;
    void loadSettings();

    Options m_options;
    mutable std::recursive_mutex m_mutex;
    db::Connection m_db1;
    bool m_encrypted = false;
    QString m_lastBackup;
};

// The single data module of the station; tests may point it at their own instance.
extern TDataModule1* DataModule1;

} // namespace quorvel
