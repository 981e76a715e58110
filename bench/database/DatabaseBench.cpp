// The station's database at a busy site's size (--results=N; a year at 100,000, a decade
// at 1,000,000): the start on a version-20 database of N results, which upgrades it to the
// current schema with every backup copy and makes the list indexes, against the sqlcipher
// tool doing the same schema work by hand in the same run; archiving results one
// transaction each; the existence check of the archive path; what a try of a waiting
// result costs while another program holds the database; and an edit of a stored result
// with and without its record in the trail of changes.
#include "BenchData.h"

#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "data/lists/ResultQueries.h"
#include "data/records/Sample.h"
#include "data/store/Schema.h"
#include "data/store/SchemaUpgradeProgress.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace quorvel;

namespace {

int g_results = 100000;

// A folder for one trial beside the cache, on the same disk as the databases.
std::unique_ptr<QTemporaryDir> trialFolder()
{
    auto dir = std::make_unique<QTemporaryDir>(benchdata::CacheDir() + QStringLiteral("/trial-XXXXXX"));
    if (!dir->isValid())
        throw std::runtime_error("no trial folder");
    return dir;
}

// ---- the sqlcipher tool's rebuild ------------------------------------------------------

// A table rebuilt into its current columns (less `without`), as one would by hand.
QString rebuildSql(const schema::TableDef& def, const QStringList& without)
{
    QStringList definitions;
    QStringList names;
    for (const schema::ColumnDef& c : def.columns) {
        const QString name = QString::fromLatin1(c.name);
        if (without.contains(name))
            continue;
        QString type = QString::fromLatin1(c.type);
        // The older rows may hold no process or D-value, as the station keeps them.
        if (name == QLatin1String("Process") || name == QLatin1String("DValue"))
            type.remove(QStringLiteral(" NOT NULL"));
        definitions << schema::QuoteIdentifier(name) + QLatin1Char(' ') + type;
        names << schema::QuoteIdentifier(name);
    }
    QStringList key;
    for (const char* k : def.primaryKey) {
        if (!without.contains(QString::fromLatin1(k)))
            key << schema::QuoteIdentifier(QString::fromLatin1(k));
    }
    const QString table = QString::fromLatin1(def.name);
    const QString list = names.join(QStringLiteral(", "));
    return QStringLiteral("CREATE TABLE new_table (") + definitions.join(QStringLiteral(", "))
        + QStringLiteral(", PRIMARY KEY (") + key.join(QStringLiteral(", "))
        + QStringLiteral("));\nINSERT INTO new_table (") + list + QStringLiteral(") SELECT ") + list
        + QStringLiteral(" FROM ") + table + QStringLiteral(";\nDROP TABLE ") + table
        + QStringLiteral(";\nALTER TABLE new_table RENAME TO ") + table + QStringLiteral(";\n");
}

// Steps 21 to 27 of the upgrade as SQL for the tool: the encryption of the plain file into
// a keyed one, then the changes of each step in a transaction of its own.
QString encryptScript(const QString& encrypted)
{
    return QStringLiteral("ATTACH DATABASE '") + encrypted + QStringLiteral("' AS enc KEY '")
        + QString::fromLatin1(DatabaseKey())
        + QStringLiteral("';\nSELECT sqlcipher_export('enc');\nDETACH DATABASE enc;\n");
}

QString keyed()
{
    return QStringLiteral("PRAGMA key = '") + QString::fromLatin1(DatabaseKey())
        + QStringLiteral("';\nPRAGMA cache_size = -131072;\n");
}

QString stepsScript()
{
    const QString ticket = QStringLiteral("TicketId");
    return keyed()
        + QStringLiteral("BEGIN;\nALTER TABLE IND_QUIMICOS_RESULTS ADD COLUMN Additional_Info CHAR (140);\n"
                         "ALTER TABLE IND_QUIMICOS_RESULTS ADD COLUMN Export_Index INTEGER;\nCOMMIT;\n"
                         "BEGIN;\nALTER TABLE RESULTS ADD COLUMN Nivel INTEGER NOT NULL DEFAULT 3;\n"
                         "INSERT OR IGNORE INTO CONFIG (option, value) VALUES ('Nivel', '3');\n"
                         "CREATE TABLE STERILIZER (id INTEGER PRIMARY KEY AUTOINCREMENT, serial CHAR(24) NOT NULL, "
                         "brand CHAR(32) NOT NULL, stegroup CHAR(52));\n"
                         "ALTER TABLE RESULTS ADD COLUMN Group_ID CHAR (52);\n"
                         "UPDATE RESULTS SET Group_ID = Sterilizer || Steril_serial;\n"
                         "ALTER TABLE IND_QUIMICOS_RESULTS ADD COLUMN Machine_ID CHAR (52);\n"
                         "INSERT INTO STERILIZER (serial, brand, stegroup) SELECT Steril_serial, Sterilizer, "
                         "Sterilizer || Steril_serial FROM RESULTS WHERE Sterilizer IS NOT NULL AND Steril_serial IS "
                         "NOT NULL GROUP BY Sterilizer, Steril_serial ORDER BY Sterilizer, Steril_serial;\n")
        + rebuildSql(schema::IndQuimicosResultsTable(), { QStringLiteral("Pexandro_Serial") })
        + QStringLiteral("ALTER TABLE IND_QUIMICOS_RESULTS ADD COLUMN Pexandro_Serial CHAR(16);\n")
        + rebuildSql(schema::ProResultsTable(), { ticket }) + rebuildSql(schema::ResultsTable(), { ticket })
        + QStringLiteral("COMMIT;\nBEGIN;\nUPDATE USERS SET enabled = 1 WHERE enabled = -1;\nCOMMIT;\n"
                         "BEGIN;\nALTER TABLE RESULTS ADD COLUMN TicketId INTEGER NOT NULL DEFAULT 0;\n"
                         "ALTER TABLE PRO_RESULTS ADD COLUMN TicketId INTEGER NOT NULL DEFAULT 0;\n")
        + rebuildSql(schema::ResultsTable(), {}) + rebuildSql(schema::ProResultsTable(), {})
        + QStringLiteral("UPDATE CONFIG SET value = '27' WHERE option = 'dbv';\nCOMMIT;\n");
}

QString indexesScript()
{
    QString script = keyed() + QStringLiteral("BEGIN;\n");
    for (const ListIndex& index : ListIndexes())
        script += QStringLiteral("CREATE INDEX ") + schema::QuoteIdentifier(index.name) + QStringLiteral(" ON ")
            + QLatin1String(index.table) + QStringLiteral(" (") + index.expression + QStringLiteral(");\n");
    return script + QStringLiteral("COMMIT;\n");
}

// Runs the tool on a file with a script; its time in seconds.
double sqlcipher(const QString& file, const QString& script)
{
    QProcess tool;
    QElapsedTimer clock;
    clock.start();
    tool.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), QStringLiteral("-bail"), file });
    tool.write(script.toUtf8());
    tool.closeWriteChannel();
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0)
        throw std::runtime_error("sqlcipher: " + tool.readAllStandardError().toStdString());
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// Every copy the upgrade left must open with the key and be whole; the number of copies.
int checkCopies(const QString& folder, QString& damaged)
{
    const QStringList copies = QDir(folder).entryList({ QStringLiteral("quorvelp *Backup *.db") }, QDir::Files);
    if (copies.isEmpty())
        damaged = QStringLiteral("no backup copy was made");
    for (const QString& copy : copies) {
        try {
            db::Connection check;
            check.open(folder + QLatin1Char('/') + copy, DatabaseKey(), db::Connection::Mode::ReadOnly);
            const auto verdict = check.queryValue(QStringLiteral("PRAGMA integrity_check"));
            if (!verdict || verdict->toString() != QStringLiteral("ok"))
                damaged = copy + QStringLiteral(": ") + (verdict ? verdict->toString() : QString());
        } catch (const db::DatabaseError& e) {
            damaged = copy + QStringLiteral(": ") + e.message();
        }
    }
    return static_cast<int>(copies.size());
}

// The milliseconds the log gives the steps and the list indexes.
std::pair<double, double> loggedTimes(const QString& folder)
{
    QFile log(folder + QStringLiteral("/quorvel.log"));
    double steps = 0;
    double indexes = 0;
    if (!log.open(QIODevice::ReadOnly))
        return { 0, 0 };
    static const QRegularExpression step(QStringLiteral("UpgradeSchema_v\\d+ took (\\d+) ms"));
    static const QRegularExpression index(QStringLiteral("List indexes of \\w+ made: \\d+ in (\\d+) ms"));
    QTextStream in(&log);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (const auto m = step.match(line); m.hasMatch())
            steps += m.captured(1).toDouble();
        if (const auto m = index.match(line); m.hasMatch())
            indexes += m.captured(1).toDouble();
    }
    return { steps / 1000, indexes / 1000 };
}

class PlanKeeper final : public StartWorkListener {
public:
    void planned(double seconds) override { plannedSeconds = seconds; }
    void progressed(const QString&, double) override { ++reports; }
    double plannedSeconds = 0;
    int reports = 0;
};

// The station's start on the version-20 file: the upgrade with its copies, and the indexes.
void BM_OpenAndUpgradeVersion20(benchmark::State& state)
{
    const QString source = benchdata::Version20File(g_results);
    double steps = 0;
    double indexes = 0;
    double planned = 0;
    int copies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = trialFolder();
        QFile::copy(source, dir->filePath(QStringLiteral("quorvelp.db")));
        logFile().open(dir->path() + QLatin1Char('/'));
        PlanKeeper plan;
        state.ResumeTiming();
        {
            TDataModule1::Options options;
            options.dataDir = dir->path();
            TDataModule1 module(options);
            module.SetStartWorkListener(&plan);
            if (module.DataModuleCreate() != DataModuleStatus::Ready)
                state.SkipWithError("the upgrade failed");
        }
        state.PauseTiming();
        logFile().close();
        std::tie(steps, indexes) = loggedTimes(dir->path());
        // The log of the last start stays in the cache, for its lines of the steps.
        const QString kept = benchdata::CacheDir() + QStringLiteral("/upgrade-%1.log").arg(g_results);
        QFile::remove(kept);
        QFile::copy(dir->filePath(QStringLiteral("quorvel.log")), kept);
        planned = plan.plannedSeconds;
        QString damaged;
        copies = checkCopies(dir->path(), damaged);
        if (!damaged.isEmpty()) {
            state.SkipWithError(damaged.toStdString().c_str());
            break;
        }
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["copies"] = copies;
    state.counters["stepsSeconds"] = steps;
    state.counters["indexSeconds"] = indexes;
    state.counters["plannedSeconds"] = planned;
    state.counters["databaseMB"] = static_cast<double>(QFileInfo(source).size()) / 1e6;
}
BENCHMARK(BM_OpenAndUpgradeVersion20)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The reference: the sqlcipher tool on a copy of the same file, the same schema work by
// hand (encryption, the steps' statements, the same indexes), without copies or checks.
void BM_PlainSqlcipherUpgrade(benchmark::State& state)
{
    const QString source = benchdata::Version20File(g_results);
    const QString steps = stepsScript();
    const QString indexes = indexesScript();
    double stepSeconds = 0;
    double indexSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = trialFolder();
        const QString plain = dir->filePath(QStringLiteral("plain.db"));
        const QString encrypted = dir->filePath(QStringLiteral("quorvelp.db"));
        QFile::copy(source, plain);
        state.ResumeTiming();
        stepSeconds = sqlcipher(plain, encryptScript(encrypted));
        stepSeconds += sqlcipher(encrypted, steps);
        indexSeconds = sqlcipher(encrypted, indexes);
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["stepsSeconds"] = stepSeconds;
    state.counters["indexSeconds"] = indexSeconds;
}
BENCHMARK(BM_PlainSqlcipherUpgrade)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The current database of that size, shared by the benchmarks below (a copy of the cached
// one, which the inserts would change).
struct Current {
    std::unique_ptr<QTemporaryDir> dir = trialFolder();
    std::unique_ptr<TDataModule1> module;
    std::int64_t next = 0;
    Current()
    {
        QFile::copy(benchdata::CurrentDataDir(g_results) + QStringLiteral("quorvelp.db"),
            dir->filePath(QStringLiteral("quorvelp.db")));
        TDataModule1::Options options;
        options.dataDir = dir->path();
        module = std::make_unique<TDataModule1>(options);
        if (module->DataModuleCreate() != DataModuleStatus::Ready)
            throw std::runtime_error("the bench database did not open");
        next = g_results;
    }
};

Current& current()
{
    static Current c;
    return c;
}

void BM_InsertResultOneTransactionEach(benchmark::State& state)
{
    Current& c = current();
    auto lock = c.module->Lock();
    db::Statement insert = c.module->db1().prepare(QStringLiteral(
        "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, "
        "Result, "
        "SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, Process, DValue, Sync_status, "
        "Archive_time, Lote, TicketId) VALUES (?1, 101, 'operator1', ?2, ?3, 'Vireo', 'KF40', 'B1', 1, 1, 1, -1, 605, "
        "'1', '1', ?4, 'Steamy', 'S-00', 1, 2500, 0, ?3, 'QX3676WL0007', ?5)"));
    for (auto _ : state) {
        const std::int64_t i = c.next++;
        const double start = benchdata::StartOf(i);
        db::Transaction tx(c.module->db1());
        insert.reset();
        insert.bindAll(1 + i % 12, start, start + 0.125, i / 80 + 1, i);
        insert.execute();
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertResultOneTransactionEach)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ResultExists(benchmark::State& state)
{
    Current& c = current();
    std::int64_t i = 0;
    static const char* const readers[] = { "QX3676WL0007", "KEx120012", "QX3676WL0031" };
    for (auto _ : state) {
        const std::int64_t n = (i++ * 7919) % g_results;
        // The upgraded rows carry no ticket.
        const bool found
            = c.module->ResultExists(static_cast<int>(1 + n % 12), JulianDayToDateTime(benchdata::StartOf(n)),
                QString::fromLatin1(readers[(n / 12) % 3]), static_cast<int>(101 + (n / 12) % 3), 0);
        if (!found)
            state.SkipWithError("a stored result was not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ResultExists)->Unit(benchmark::kMicrosecond);

// An edit of a stored result as the results grid makes it (the observations of a row of
// the list, stored and read back), with its record in the trail (range 1) and on a
// connection without the recording triggers (range 0), as the station edited before the
// trail. Each edit is a transaction of its own, and most of its time the disk's.
void BM_EditStoredResult(benchmark::State& state)
{
    Current& c = current();
    const bool trail = state.range(0) == 1;
    CurrentUser = QStringLiteral("admin");
    CurrentUserLevel = 0;
    c.module->ReloadResultList(ResultList::Results, {});
    if (!trail) {
        auto lock = c.module->Lock();
        const RowSet triggers = FetchRows(
            c.module->db1(), QStringLiteral("SELECT name FROM sqlite_temp_master WHERE type = 'trigger'"), {});
        for (qsizetype r = 0; r < triggers.rowCount(); ++r)
            c.module->db1().exec(
                QStringLiteral("DROP TRIGGER temp.") + schema::QuoteIdentifier(triggers.value(r, 0).toString()));
    }
    const auto records = [&c] {
        auto lock = c.module->Lock();
        return c.module->db1().queryValue(QStringLiteral("SELECT count(*) FROM RESULT_CHANGES"))->toLongLong();
    };
    const qint64 before = records();
    // Every edit a text not written before, so that each one is a change.
    static std::int64_t edits = 0;
    std::int64_t made = 0;
    for (auto _ : state) {
        const std::int64_t n = edits++;
        const qsizetype row = static_cast<qsizetype>((n * 7919) % 200);
        c.module->PostResultEdit(
            ResultList::Results, row, { { QStringLiteral("Observations"), QStringLiteral("seen %1").arg(n) } });
        ++made;
    }
    if (records() - before != (trail ? made : 0))
        state.SkipWithError("the trail did not hold one record per edit with it, and none without");
    if (!trail)
        c.module->StartChangeTrail(); // the recording back for what follows
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditStoredResult)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

// Another program holds the database (range 0: its write lock; 1: readers kept out as
// well) while 60 results wait, tried in turn as the passes over the readers try them. The
// first try waits the busy time-out once (not timed); each try after it looks whether the
// database is free and gives up at once, writing no export record. A pass over N waiting
// results thus costs one busy time-out and N of these.
void BM_TryWhileTheDatabaseIsHeld(benchmark::State& state)
{
    constexpr int kWaiting = 60;
    const std::unique_ptr<QTemporaryDir> dir = trialFolder();
    TDataModule1::Options options;
    options.dataDir = dir->path();
    TDataModule1 module(options);
    if (module.DataModuleCreate() != DataModuleStatus::Ready) {
        state.SkipWithError("the database did not open");
        return;
    }
    db::Connection holder;
    holder.open(DatabaseFileName, DatabaseKey(), db::Connection::Mode::ReadWrite);
    holder.exec(state.range(0) == 1 ? QStringLiteral("BEGIN EXCLUSIVE") : QStringLiteral("BEGIN IMMEDIATE"));
    (void)holder.execute(QStringLiteral("INSERT OR REPLACE INTO CONFIG (option, value) VALUES ('company', 'held')"));
    const auto waiting = [](int i) {
        TSample s;
        s.position = static_cast<std::uint8_t>(1 + i % 12);
        s.programIndex = 1;
        s.status = 3;
        s.elapsed = 600;
        s.timeStamp = EncodeDateTime(2024, 5, 6, 6, 10, 0) + i / 12 / 24.0;
        s.avgTemp = 605;
        s.ticketId = 1 + i;
        return s;
    };
    (void)module.ArchiveExpress(waiting(0), QStringLiteral("KEx12"), 1, 2);
    int i = 1;
    for (auto _ : state) {
        if (module.ArchiveExpress(waiting(i++ % kWaiting), QStringLiteral("KEx12"), 1, 2))
            state.SkipWithError("stored while the database is held");
    }
    holder.exec(QStringLiteral("ROLLBACK"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryWhileTheDatabaseIsHeld)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    g_results = benchdata::TakeResults(argc, argv);
    return benchdata::RunBenchmarks(argc, argv, g_results, [] {
        (void)benchdata::Version20File(g_results);
        (void)benchdata::CurrentDataDir(g_results);
    });
}
