#pragma once

#include "data/base/UserNotifier.h"
#include "data/store/ListIndex.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class DataStore;
class StartWorkListener;
struct StartWorkPlan;

// The creation of a new database and the step-by-step upgrade of older ones, with the
// start's database work (the steps, the list indexes) and its progress. Works on the data
// module's connection under its lock.
class SchemaUpgrader {
public:
    // `listIndexes`: the indexes the lists read through; `sprRecalcPending` is set by the
    // upgrade to version 15, after which every process risk score must be computed again.
    SchemaUpgrader(DataStore& store, const std::vector<ListIndex>& listIndexes, std::atomic<bool>& sprRecalcPending);
    ~SchemaUpgrader();
    SchemaUpgrader(const SchemaUpgrader&) = delete;
    SchemaUpgrader& operator=(const SchemaUpgrader&) = delete;

    // Creates DatabaseFileName in the forms of schema::kCreatedVersion, encrypted. The
    // steps of this start's work then make no backup copies of it.
    void createDatabase();
    // Who hears how the start's database work goes (nullptr: nobody).
    void SetStartWorkListener(StartWorkListener* listener);
    // The steps fromVersion + 1 .. current and the missing list indexes, told to the
    // listener. False when a step failed: db1 is closed then, and `failure` says why.
    [[nodiscard]] bool runStartWork(int fromVersion, std::optional<UserNotice>& failure);

    // Runs the steps fromVersion + 1 .. current; false when one failed (it was rolled
    // back, logged and reported, and the stored version is that of the last good step).
    [[nodiscard]] bool UpgradeDB(int fromVersion);
    // The schema version the tables show, for a database whose stored version cannot be
    // read: the last step whose columns or tables are there. A step that changes only
    // rows or files cannot be seen; the version is then taken so that no step that
    // rewrites rows runs twice.
    [[nodiscard]] int SchemaVersionOfTables();
    void CreateAppLogTable();

    // One schema step; the table of steps lives with the upgrade code.
    struct Step;

private:
    // The items of the start's database work and their expected time, told to the listener.
    void planStartWork(int fromVersion);
    void ensureListIndexes();
    [[nodiscard]] QStringList listIndexesOf(const char* table) const;
    [[nodiscard]] QStringList missingListIndexes(const char* table);
    [[nodiscard]] static const Step* findStep(int version);
    // Whether `step` makes its backup copy: not of a database this start created.
    [[nodiscard]] bool backsUp(const Step& step) const;
    [[nodiscard]] bool upgrade(int fromVersion, std::optional<UserNotice>& failure);
    [[nodiscard]] bool runStep(const Step* step, int version, std::optional<UserNotice>& failure);
    // A start that fails at the same step as the previous one, on a database file left
    // as that start left it, takes no further backup copy: the copy of that start is
    // named instead. What the last failure found is kept beside the database.
    [[nodiscard]] std::optional<QString> copyOfSameFailure(int version) const;
    void rememberFailure(int version, const QString& copy) const;
    void forgetFailure() const;
    // `encryptedCopy`: a copy of the database with the key made by this step, or empty.
    void encryptDatabase(
        int version, const QString& encryptedCopy, const std::function<void(double share, double upTo)>& progress);
    void deleteVolatileFiles(bool buffer, bool proBuffer) const;

    DataStore& m_store;
    const std::vector<ListIndex>& m_listIndexes;
    std::atomic<bool>& m_sprRecalcPending;
    std::unique_ptr<StartWorkPlan> m_plan; // while the start's work runs
    StartWorkListener* m_workListener = nullptr;
    bool m_createdByThisStart = false; // until this start's work has run
};

} // namespace quorvel
