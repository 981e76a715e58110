// The kind folder grows by one file per archived result; its highest number is known
// from one listing, and the folder is listed again only when someone else changed it.
// How naming the next record scales with the folder size, and what one complete record
// (build, name, write, flush, rename) costs.
#include "data/DateTimeUtil.h"
#include "data/Log.h"
#include "data/datamodule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorvel;

namespace {

// A data folder whose BI folder already holds `count` records.
struct Folder {
    explicit Folder(int count)
    {
        DataDir = dir.path() + QLatin1Char('/');
        QDir().mkpath(DataDir + QStringLiteral("QuorvelExchange/QX3676WL0123007/BI"));
        for (int n = 1; n <= count; ++n) {
            QFile f(DataDir + QStringLiteral("QuorvelExchange/QX3676WL0123007/BI/%1.xml").arg(n));
            (void)f.open(QIODevice::WriteOnly);
        }
    }
    QTemporaryDir dir;
    TDataModule1 module;
};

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

void BM_NextRecordName(benchmark::State& state)
{
    Folder folder(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(folder.module.GetXMLFileName(QStringLiteral("BI"), QStringLiteral("QX3676WL0123007")));
}
BENCHMARK(BM_NextRecordName)->Arg(100)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_WriteRecord(benchmark::State& state)
{
    Folder folder(static_cast<int>(state.range(0)));
    const TRecord r = row();
    for (auto _ : state) {
        if (!folder.module.SaveIBToXML(r))
            state.SkipWithError("record not written");
    }
}
BENCHMARK(BM_WriteRecord)->Arg(100)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// A folder another program changes before every record (the exchange service collecting
// one): each name then needs a listing again.
void BM_NextRecordNameAfterOutsideChange(benchmark::State& state)
{
    Folder folder(static_cast<int>(state.range(0)));
    const QString stray = DataDir + QStringLiteral("QuorvelExchange/QX3676WL0123007/BI/stray.txt");
    bool present = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (present)
            QFile::remove(stray);
        else
            (void)QFile(stray).open(QIODevice::WriteOnly);
        present = !present;
        state.ResumeTiming();
        benchmark::DoNotOptimize(folder.module.GetXMLFileName(QStringLiteral("BI"), QStringLiteral("QX3676WL0123007")));
    }
}
BENCHMARK(BM_NextRecordNameAfterOutsideChange)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
