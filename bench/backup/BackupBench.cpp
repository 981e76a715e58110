// The automatic backup at a busy site's size (--results=N; a year at 100,000, a decade at
// 1,000,000), on the station's own database of that size from the bench cache:
//   BM_BackupRun                a run of the backup program: the copy, its integrity_check,
//                               its name and the counts
//   BM_SqlcipherToolBackup      the sqlcipher tool's own ".backup" of the same file, the
//                               reference of the run
//   BM_SqlcipherIntegrityCheck  the tool's PRAGMA integrity_check of the file: what the
//                               run's check costs by itself
//   BM_LiveCopyOnly             the copy alone, without its check
//   BM_CopyUnderExclusiveHold   the byte copy of the menu's backup, under the exclusive hold
//                               that keeps writers out for all of it
//   BM_BackupRunWhileAStationWrites
//                               a run while a station stores a result every 100 ms: the
//                               longest any of its writes waited (counter longest_write_ms)
#include "BenchData.h"

#include "backup/BackupRun.h"
#include "data/store/DataStore.h"
#include "data/store/Database.h"
#include "data/store/LiveCopy.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvel;

namespace {

int g_results = 100000;

// A data folder for one trial beside the cache, on the same disk, whose database is the
// cache's file (a second name of it: nothing is copied, and the trial writes only its own
// status file beside it), with an empty backup folder.
struct Trial {
    Trial()
        : dir(benchdata::CacheDir() + QStringLiteral("/trial-XXXXXX"))
    {
        if (!dir.isValid() || !QDir().mkpath(backups()))
            throw std::runtime_error("no trial folder");
        const QString source = benchdata::CurrentDataDir(g_results) + QStringLiteral("quorvelp.db");
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(database()).constData()) != 0)
            throw std::runtime_error("cannot link the bench database");
    }
    [[nodiscard]] QString data() const { return dir.path() + QLatin1Char('/'); }
    [[nodiscard]] QString database() const { return data() + QStringLiteral("quorvelp.db"); }
    [[nodiscard]] QString backups() const { return dir.path() + QStringLiteral("/backups"); }
    [[nodiscard]] backup::BackupSettings settings() const
    {
        backup::BackupSettings s;
        s.dataDir = data();
        s.folder = backups();
        s.workstation = QStringLiteral("bench");
        s.key = DatabaseKey();
        return s;
    }
    QTemporaryDir dir;
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void runTool(const QString& database, const QString& script)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), QStringLiteral("-bail"), database });
    tool.write((QStringLiteral("PRAGMA key = '") + QString::fromLatin1(DatabaseKey()) + QStringLiteral("';\n") + script)
                   .toUtf8());
    tool.closeWriteChannel();
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0)
        throw std::runtime_error("the sqlcipher tool failed: " + tool.readAllStandardError().toStdString());
}

void BM_BackupRun(benchmark::State& state)
{
    for (auto _ : state) {
        Trial trial;
        const auto began = std::chrono::steady_clock::now();
        const backup::RunOutcome outcome = backup::RunBackup(trial.settings());
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - began));
        if (!outcome.ok)
            state.SkipWithError(outcome.line.toStdString().c_str());
    }
}
BENCHMARK(BM_BackupRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_SqlcipherToolBackup(benchmark::State& state)
{
    for (auto _ : state) {
        Trial trial;
        const auto began = std::chrono::steady_clock::now();
        runTool(trial.database(), QStringLiteral(".backup '") + trial.backups() + QStringLiteral("/tool.db'\n"));
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - began));
    }
}
BENCHMARK(BM_SqlcipherToolBackup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_SqlcipherIntegrityCheck(benchmark::State& state)
{
    for (auto _ : state) {
        Trial trial;
        const auto began = std::chrono::steady_clock::now();
        runTool(trial.database(), QStringLiteral("PRAGMA cache_size = -65536;\nPRAGMA integrity_check;\n"));
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - began));
    }
}
BENCHMARK(BM_SqlcipherIntegrityCheck)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

void BM_LiveCopyOnly(benchmark::State& state)
{
    for (auto _ : state) {
        Trial trial;
        const auto began = std::chrono::steady_clock::now();
        db::Connection source;
        source.open(trial.database(), DatabaseKey(), db::Connection::Mode::ReadWrite);
        const int target = ::open(QFile::encodeName(trial.backups() + QStringLiteral("/copy.db")).constData(),
            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        const db::LiveCopyReport report = db::CopyWhileInUse(source, target);
        ::close(target);
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - began));
        state.counters["hold_ms"] = static_cast<double>(report.longestHoldMs);
    }
}
BENCHMARK(BM_LiveCopyOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_CopyUnderExclusiveHold(benchmark::State& state)
{
    for (auto _ : state) {
        Trial trial;
        db::Connection source;
        source.open(trial.database(), DatabaseKey(), db::Connection::Mode::ReadWrite);
        const auto began = std::chrono::steady_clock::now();
        db::CopyEncryptedFile(source, trial.backups() + QStringLiteral("/held.db"), DatabaseKey());
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - began));
    }
}
BENCHMARK(BM_CopyUnderExclusiveHold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_BackupRunWhileAStationWrites(benchmark::State& state)
{
    for (auto _ : state) {
        Trial trial;
        // Its own copy of the database: this one is written.
        QFile::remove(trial.database());
        if (!QFile::copy(benchdata::CurrentDataDir(g_results) + QStringLiteral("quorvelp.db"), trial.database()))
            throw std::runtime_error("cannot copy the bench database");
        std::atomic<bool> stop { false };
        std::atomic<qint64> longest { 0 };
        std::atomic<int> stored { 0 };
        std::atomic<int> failed { 0 };
        std::thread station([&] {
            db::Connection c;
            c.open(trial.database(), DatabaseKey(), db::Connection::Mode::ReadWrite);
            c.setBusyTimeout(5000); // the station's
            for (int n = 0; !stop; ++n) {
                const auto began = std::chrono::steady_clock::now();
                try {
                    (void)c.execute(QStringLiteral("UPDATE CONFIG SET value = ?1 WHERE option = 'company'"),
                        QStringLiteral("write %1").arg(n));
                    ++stored;
                } catch (const db::DatabaseError&) {
                    ++failed;
                }
                const qint64 ms
                    = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                          .count();
                longest = std::max<qint64>(longest, ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const auto began = std::chrono::steady_clock::now();
        const backup::RunOutcome outcome = backup::RunBackup(trial.settings());
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - began));
        stop = true;
        station.join();
        if (!outcome.ok)
            state.SkipWithError(outcome.line.toStdString().c_str());
        state.counters["longest_write_ms"] = static_cast<double>(longest);
        state.counters["writes"] = static_cast<double>(stored.load());
        state.counters["failed_writes"] = static_cast<double>(failed.load());
    }
}
BENCHMARK(BM_BackupRunWhileAStationWrites)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    g_results = benchdata::TakeResults(argc, argv);
    return benchdata::RunBenchmarks(argc, argv, g_results, [] { (void)benchdata::CurrentDataDir(g_results); });
}
