// The result lists of the results tabs (results, protein tests, chemical-indicator
// readings) at a busy site's size (--results=N; a year of results at 100,000, a decade at
// 1,000,000): the first screen of every list as the grid waits for it (all rows, one operator's, a filtered period,
// sorted by each column a user can sort), the last screen (the grid dragged to its end), and every row read into a list
// against the library's own stepping of the same statement, with the memory the list holds per row against the rows'
// own data; and the first screen with the marks of the rows changed after they were stored.
//
// Each figure comes with a plain reference of the same run (the library reading a screen
// of rows, or stepping every row) that the run-scale script divides by.
#include "BenchData.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "data/lists/FieldRules.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace quorvel;

namespace {

int g_results = 100000;
constexpr int kScreenRows = 100;

// One result in a hundred was changed after it was stored, once (kept with the cached
// database, made before any timing): the marks of the lists find a change on a screen.
void fillTrail(TDataModule1& module)
{
    auto lock = module.Lock();
    db::Connection& db = module.db1();
    const auto count = db.queryValue(QStringLiteral("SELECT count(*) FROM RESULT_CHANGES"));
    if (count && count->toLongLong() > 0)
        return;
    db::Transaction tx(db);
    db.exec(QStringLiteral(
        "INSERT INTO RESULT_CHANGES (Table_name, Slot, Start_time, Serial, TicketId, Field, Old_value, New_value, "
        "Changed_by, Changed_at) "
        "SELECT 'RESULTS', Slot, Start_time, NULL, TicketId, 'Observations', Observations, 'seen again', 'admin', "
        "Start_time + 1 FROM RESULTS WHERE rowid % 100 = 0 "
        "UNION ALL SELECT 'PRO_RESULTS', Slot, Start_time, Serial, TicketId, 'CheckIqas', CheckIqas, 0, 'admin', "
        "Start_time + 1 FROM PRO_RESULTS WHERE rowid % 100 = 0 "
        "UNION ALL SELECT 'IND_QUIMICOS_RESULTS', Slot, NULL, NULL, NULL, 'Observations', Observations, 'seen again', "
        "'admin', Date + 1 FROM IND_QUIMICOS_RESULTS WHERE rowid % 100 = 0"));
    tx.commit();
}

struct Site {
    std::unique_ptr<TDataModule1> module = benchdata::OpenSite(g_results);
    Site() { fillTrail(*module); }
};

Site& site()
{
    static Site s;
    return s;
}

class SignedIn {
public:
    explicit SignedIn(bool operatorOnly)
    {
        CurrentUser = operatorOnly ? QStringLiteral("operator3") : QStringLiteral("admin");
        CurrentUserLevel = operatorOnly ? 10 : 0;
    }
    ~SignedIn()
    {
        CurrentUser.clear();
        CurrentUserLevel = 0;
    }
};

// A screen of rows as the grid paints it: every cell's text.
qsizetype readScreen(const SharedQuery& rows, qsizetype first)
{
    qsizetype length = 0;
    const int columns = static_cast<int>(rows.columns().size());
    for (qsizetype r = first; r < first + kScreenRows; ++r) {
        for (int c = 0; c < columns; ++c)
            length += rows.value(r, c).toString().size();
    }
    return length;
}

const char* tableOf(ResultList list)
{
    return ResultTableName(list);
}

const char* nameOf(ResultList list)
{
    switch (list) {
    case ResultList::ProResults:
        return "ProResults";
    case ResultList::IndQuimicosResults:
        return "IndQuimicosResults";
    case ResultList::Results:
        break;
    }
    return "Results";
}

// The column of a list's dates.
QString dateColumn(ResultList list)
{
    return list == ResultList::IndQuimicosResults ? QStringLiteral("Date") : QStringLiteral("Start_time");
}

// The period a filtered list shows, which both sizes hold: June of the first year, or the
// whole first year for the chemical-indicator readings (one for every fifty results).
ResultSelection aPeriod(ResultList list)
{
    const bool readings = list == ResultList::IndQuimicosResults;
    ResultSelection selection;
    selection.conditions = {
        { dateColumn(list), Condition::Op::GreaterOrEqual,
            DateTimeToJulianDay(EncodeDateTime(2016, readings ? 1 : 6, 1)) },
        { dateColumn(list), Condition::Op::LessOrEqual,
            DateTimeToJulianDay(
                readings ? EncodeDateTime(2016, 12, 31, 23, 59, 59) : EncodeDateTime(2016, 6, 30, 23, 59, 59)) },
        { list == ResultList::ProResults ? QStringLiteral("Washer_serial") : QStringLiteral("Steril_serial"),
            Condition::Op::Like, QStringLiteral("%1%") },
    };
    selection.sortColumn = QStringLiteral("Batch");
    selection.descending = true;
    return selection;
}

void firstScreen(benchmark::State& state, ResultList list, ResultSelection selection, bool operatorOnly)
{
    TDataModule1& module = *site().module;
    SignedIn user(operatorOnly);
    SharedQuery& rows = module.ResultQuery(list);
    for (auto _ : state) {
        module.ReloadResultList(list, selection);
        if (rows.knownRowCount() < kScreenRows)
            state.SkipWithError("the first screen is not there");
        benchmark::DoNotOptimize(readScreen(rows, 0));
    }
    state.counters["rowsRead"] = static_cast<double>(rows.readStats().rowsRead);
}

// The first screen with the marks of its changed rows, as the grid asks for them: one
// look into the trail per row, the rows of a block in one read of the database.
void markedScreen(benchmark::State& state, ResultList list)
{
    constexpr qsizetype kBlock = 64; // PagedQueryModel::kChangeBlockRows
    TDataModule1& module = *site().module;
    SignedIn admin(false);
    SharedQuery& rows = module.ResultQuery(list);
    qint64 marked = 0;
    for (auto _ : state) {
        module.ReloadResultList(list, {});
        benchmark::DoNotOptimize(readScreen(rows, 0));
        marked = 0;
        for (qsizetype first = 0; first < kScreenRows; first += kBlock)
            for (const QStringList& fields : module.ChangedFieldsOfRows(list, first, kBlock))
                marked += fields.isEmpty() ? 0 : 1;
    }
    if (marked == 0)
        state.SkipWithError("no row of the first screen is marked");
    state.counters["marked"] = static_cast<double>(marked);
}

// The grid dragged to the end: the rows counted, then the last screen read.
void lastScreen(benchmark::State& state, ResultList list, ResultSelection selection)
{
    TDataModule1& module = *site().module;
    SignedIn admin(false);
    SharedQuery& rows = module.ResultQuery(list);
    for (auto _ : state) {
        module.ReloadResultList(list, selection);
        benchmark::DoNotOptimize(readScreen(rows, rows.rowCount() - kScreenRows));
    }
    state.counters["rows"] = static_cast<double>(rows.rowCount());
}

// The reference of a screen: the library reading a screen of the table's rows, each cell
// as the sqlcipher tool reads it.
void plainScreen(benchmark::State& state, ResultList list)
{
    TDataModule1& module = *site().module;
    auto lock = module.Lock();
    const QByteArray sql = QByteArray("SELECT * FROM ") + tableOf(list) + " LIMIT " + QByteArray::number(kScreenRows);
    for (auto _ : state)
        benchmark::DoNotOptimize(benchdata::StepEveryCell(module.db1().handle(), sql));
}

// A reload followed by whatever needs every row (a print, the risk score); the memory the
// list holds per row, against the rows' own data.
void allRows(benchmark::State& state, ResultList list)
{
    TDataModule1& module = *site().module;
    SignedIn admin(false);
    SharedQuery& query = module.ResultQuery(list);
    qint64 held = 0;
    qint64 heap = 0;
    qsizetype count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        query.close();
        const qint64 heapBefore = benchdata::HeapInUse();
        state.ResumeTiming();
        module.ReloadResultList(list, {});
        const RowSet& rows = query.rows();
        state.PauseTiming();
        count = rows.rowCount();
        held = rows.memoryBytes();
        heap = benchdata::HeapInUse() - heapBefore;
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(count);
    state.counters["heldBytesPerRow"] = static_cast<double>(held) / static_cast<double>(std::max<qsizetype>(count, 1));
    state.counters["heapBytesPerRow"] = static_cast<double>(heap) / static_cast<double>(std::max<qsizetype>(count, 1));
    query.close();
}

// The floor: the same statement stepped through the library to its end, each cell read
// as the sqlcipher tool reads it (its type, then its text or number), nothing kept; and
// the rows' own data (their values as the database stores them).
void rawStep(benchmark::State& state, ResultList list)
{
    TDataModule1& module = *site().module;
    SignedIn admin(false);
    module.ReloadResultList(list, {});
    const QByteArray sql = module.ResultQuery(list).statement().toUtf8();
    module.ResultQuery(list).close();
    auto lock = module.Lock();
    qint64 rows = 0;
    qint64 own = 0;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(module.db1().handle(), sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
            state.SkipWithError("the statement did not prepare");
        const int columns = sqlite3_column_count(statement);
        qint64 touched = 0;
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER:
                    touched += sqlite3_column_int64(statement, c);
                    break;
                case SQLITE_NULL:
                    break;
                default:
                    touched += sqlite3_column_bytes(statement, c);
                    benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
                }
            }
            ++rows;
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(touched);
    }
    {
        // Outside the timing: what the rows' values take, less the rowid every list keeps.
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(module.db1().handle(), sql.constData(), -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            own += benchdata::RowDataBytes(statement);
        sqlite3_finalize(statement);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["ownBytesPerRow"] = static_cast<double>(own) / static_cast<double>(std::max<qint64>(rows, 1));
}

// A screen is read in a millisecond or so: its figure is the median of three runs, so
// that a busy moment of the machine does not make it.
void screenCase(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->MinTime(0.2)->MinWarmUpTime(0.1)->Repetitions(3)->ReportAggregatesOnly(true);
}

void registerAll()
{
    for (const ResultList list : { ResultList::Results, ResultList::ProResults, ResultList::IndQuimicosResults }) {
        const std::string name = nameOf(list);
        screenCase(benchmark::RegisterBenchmark(("PlainScreen/" + name).c_str(), plainScreen, list));
        screenCase(benchmark::RegisterBenchmark(
            ("FirstScreen/" + name + "/all").c_str(), firstScreen, list, ResultSelection {}, false));
        screenCase(benchmark::RegisterBenchmark(
            ("FirstScreen/" + name + "/operator").c_str(), firstScreen, list, ResultSelection {}, true));
        screenCase(benchmark::RegisterBenchmark(("FirstScreen/" + name + "/marked").c_str(), markedScreen, list));
        screenCase(benchmark::RegisterBenchmark(
            ("FirstScreen/" + name + "/period").c_str(), firstScreen, list, aPeriod(list), false));
        for (const QString& column : ResultListSortColumns(list)) {
            for (const bool descending : { false, true }) {
                ResultSelection selection;
                selection.sortColumn = column;
                selection.descending = descending;
                screenCase(benchmark::RegisterBenchmark(
                    ("FirstScreen/" + name + "/sorted:" + column.toStdString() + (descending ? ":desc" : ":asc"))
                        .c_str(),
                    firstScreen, list, selection, false));
            }
        }
        screenCase(benchmark::RegisterBenchmark(("FirstScreen/" + name + "/operator-sorted:date:desc").c_str(),
            firstScreen, list, ResultSelection { {}, dateColumn(list), true }, true));
        benchmark::RegisterBenchmark(("LastScreen/" + name + "/all").c_str(), lastScreen, list, ResultSelection {})
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3)
            ->MinWarmUpTime(0.1);
        benchmark::RegisterBenchmark(("LastScreen/" + name + "/sorted:Batch:asc").c_str(), lastScreen, list,
            ResultSelection { {}, QStringLiteral("Batch"), false })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3)
            ->MinWarmUpTime(0.1);
        // A text searched for, as the filter panel's edits search: its rows counted need the table.
        ResultSelection search;
        search.conditions = { { QStringLiteral("Operator"), Condition::Op::Like, QStringLiteral("%ator3%") } };
        screenCase(benchmark::RegisterBenchmark(
            ("FirstScreen/" + name + "/search").c_str(), firstScreen, list, search, false));
        benchmark::RegisterBenchmark(("LastScreen/" + name + "/search").c_str(), lastScreen, list, search)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3)
            ->MinWarmUpTime(0.1);
        // Both warmed up, so that neither pays for the pages the other brought in; a
        // decade's list is read once a run, a smaller one as often as a second holds.
        benchmark::RegisterBenchmark(("AllRows/" + name).c_str(), allRows, list)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->MinWarmUpTime(0.3);
        benchmark::RegisterBenchmark(("RawStep/" + name).c_str(), rawStep, list)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->MinWarmUpTime(0.3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    g_results = benchdata::TakeResults(argc, argv);
    registerAll();
    return benchdata::RunBenchmarks(argc, argv, g_results, [] { (void)site(); });
}
