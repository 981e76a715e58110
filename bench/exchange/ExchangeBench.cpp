// The kind folder grows by one file per archived result: at a busy site's size
// (--results=N; a year of results at 100,000, a decade at 1,000,000) it holds N records.
// Its highest number is known from one listing, and the folder is listed again only when
// someone else changed it. How naming the next record scales with the folder, what one
// complete record (build, name, write, flush, rename) costs, and the plain reference: the
// folder listed by readdir(3), nothing else done.
#include "BenchData.h"

#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/datamodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace quorvel;

namespace {

int g_results = 100000;
const QString kReader = QStringLiteral("QX3676WL0123007");

// A data folder whose BI folder holds a record per result, made once on the disk and kept.
QString exchangeDataDir()
{
    const QString dir = benchdata::CacheDir() + QStringLiteral("/exchange-%1/").arg(g_results);
    const QString kind = dir + QStringLiteral("QuorvelExchange/") + kReader + QStringLiteral("/BI/");
    if (!QFileInfo::exists(dir + QStringLiteral("ready"))) {
        QDir(dir).removeRecursively();
        QDir().mkpath(kind);
        for (int n = 1; n <= g_results; ++n) {
            QFile f(kind + QString::number(n) + QStringLiteral(".xml"));
            if (!f.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot make the exchange folder");
        }
        QFile mark(dir + QStringLiteral("ready"));
        (void)mark.open(QIODevice::WriteOnly);
    }
    return dir;
}

QString kindFolder()
{
    return exchangeDataDir() + QStringLiteral("QuorvelExchange/") + kReader + QStringLiteral("/BI");
}

std::unique_ptr<TDataModule1> freshModule()
{
    DataDir = exchangeDataDir();
    return std::make_unique<TDataModule1>();
}

// Records a bench wrote beyond the folder's own are taken away again afterwards.
void removeWritten()
{
    for (int n = g_results + 1;; ++n) {
        if (!QFile::remove(kindFolder() + QLatin1Char('/') + QString::number(n) + QStringLiteral(".xml")))
            break;
    }
}

TRecord row()
{
    TRecord r;
    r.set(QStringLiteral("Lote"), QStringLiteral("QX3676WL0123"));
    r.set(QStringLiteral("Serial"), 7);
    for (const char* name :
        { "Slot", "Mode", "Process", "DValue", "SCBI_status", "Result", "Avg_temp", "Cycle", "TicketId" })
        r.set(QString::fromLatin1(name), 1);
    for (const char* name : { "Operator", "Brand", "Product_code", "Batch", "Book", "Sheet", "Group_ID", "Sterilizer",
             "Steril_serial", "Load_number", "Prog_number", "Conditions", "Observations" })
        r.set(QString::fromLatin1(name), QStringLiteral("text"));
    for (const char* name : { "Start_time", "Finish_time", "Archive_time" })
        r.set(QString::fromLatin1(name), EncodeDateTime(2024, 5, 6, 10, 0, 0));
    return r;
}

// The reference: the folder's entries read by readdir(3), their names looked at.
void BM_PlainListing(benchmark::State& state)
{
    const QByteArray folder = QFile::encodeName(kindFolder());
    qint64 entries = 0;
    for (auto _ : state) {
        DIR* dir = ::opendir(folder.constData());
        entries = 0;
        std::size_t length = 0;
        while (const dirent* entry = ::readdir(dir)) {
            length += std::char_traits<char>::length(entry->d_name);
            ++entries;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(length);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_PlainListing)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first record of a start: the folder is listed once.
void BM_FirstRecordName(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto module = freshModule();
        state.ResumeTiming();
        const QString name = module->GetXMLFileName(QStringLiteral("BI"), kReader);
        if (!name.endsWith(QString::number(g_results + 1) + QStringLiteral(".xml")))
            state.SkipWithError("the next number is wrong");
    }
}
BENCHMARK(BM_FirstRecordName)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Every later record of the run: the folder is not listed again.
void BM_NextRecordName(benchmark::State& state)
{
    auto module = freshModule();
    (void)module->GetXMLFileName(QStringLiteral("BI"), kReader);
    for (auto _ : state)
        benchmark::DoNotOptimize(module->GetXMLFileName(QStringLiteral("BI"), kReader));
}
BENCHMARK(BM_NextRecordName)->Unit(benchmark::kMicrosecond);

void BM_WriteRecord(benchmark::State& state)
{
    auto module = freshModule();
    const TRecord r = row();
    for (auto _ : state) {
        if (!module->SaveIBToXML(r))
            state.SkipWithError("record not written");
    }
    removeWritten();
}
BENCHMARK(BM_WriteRecord)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A folder another program changes before every record (the exchange service collecting
// one): each name then needs a listing again.
void BM_NextRecordNameAfterOutsideChange(benchmark::State& state)
{
    auto module = freshModule();
    const QString stray = kindFolder() + QStringLiteral("/stray.txt");
    bool present = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (present)
            QFile::remove(stray);
        else
            (void)QFile(stray).open(QIODevice::WriteOnly);
        present = !present;
        state.ResumeTiming();
        benchmark::DoNotOptimize(module->GetXMLFileName(QStringLiteral("BI"), kReader));
    }
    QFile::remove(stray);
}
BENCHMARK(BM_NextRecordNameAfterOutsideChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    g_results = benchdata::TakeResults(argc, argv);
    return benchdata::RunBenchmarks(argc, argv, g_results, [] { (void)exchangeDataDir(); });
}
