// The results tab at the size a busy site reaches: reopening the list of 100,000
// results for the administrator, for one operator of ten, and sorted and filtered as the
// tab's filter panel asks, all through the encrypted database. The grid reads a list a
// page at a time; the cases that need every row read the rest.
#include "data/DateTimeUtil.h"
#include "data/FieldRules.h"
#include "data/datamodule.h"
#include "data/misc.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

using namespace quorvel;

namespace {

constexpr int kResults = 100000;
constexpr int kOperators = 10;

const QString kInsert = QStringLiteral(
    "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result, "
    "Visual_result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, Load_number, "
    "Prog_number, Process, DValue, Conditions, Observations, Sync_status, Archive_time, Lote, Nivel, Group_ID, "
    "TicketId) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31)");

struct Database {
    QTemporaryDir dir;
    std::unique_ptr<TDataModule1> module;

    Database()
    {
        TDataModule1::Options options;
        options.dataDir = dir.path();
        module = std::make_unique<TDataModule1>(options);
        if (module->DataModuleCreate() != DataModuleStatus::Ready)
            throw std::runtime_error("the database did not open");
        auto lock = module->Lock();
        db::Connection& c = module->db1();
        const double first = EncodeDateTime(2016, 1, 1, 6, 0, 0);
        db::Transaction tx(c);
        db::Statement insert = c.prepare(kInsert);
        for (int i = 0; i < kResults; ++i) {
            insert.reset();
            // Twelve positions, a new test on each every ten minutes.
            const double start
                = DateTimeToJulianDay(MsToDateTime(DateTimeToMs(first) + static_cast<qint64>(i / 12) * 600000));
            insert.bindAll(1 + i % 12, 100 + i % 7, QStringLiteral("operator%1").arg(i % kOperators), start,
                start + 0.125, QStringLiteral("Vireo"), QStringLiteral("KF48"), QStringLiteral("B%1").arg(i % 50), 1,
                i % 3, -1, 1, (i * 37) % 102, 605, QStringLiteral("%1").arg(i % 40), QStringLiteral("%1").arg(i % 30),
                i / 12, QStringLiteral("Steamy"), QStringLiteral("S-%1").arg(i % 20), QStringLiteral("L%1").arg(i % 9),
                QStringLiteral("P%1").arg(i % 5), 1, 2500, QStringLiteral("134 C / 4 min"),
                QStringLiteral("observations of the cycle"), 0, start + 0.2, QStringLiteral("QX3676WL0007"), 3,
                QStringLiteral("SteamyS-%1").arg(i % 20), i);
            insert.execute();
        }
        tx.commit();
    }
};

Database& database()
{
    static Database d;
    return d;
}

class SignedIn {
public:
    SignedIn(const QString& user, std::uint8_t level)
    {
        CurrentUser = user;
        CurrentUserLevel = level;
    }
    ~SignedIn()
    {
        CurrentUser.clear();
        CurrentUserLevel = 0;
    }
};

void BM_LoadResultsAdministrator(benchmark::State& state)
{
    TDataModule1& module = *database().module;
    SignedIn admin(QStringLiteral("admin"), 0);
    for (auto _ : state) {
        module.LoadResults();
        if (module.qryResults.rows().rowCount() != kResults)
            state.SkipWithError("not every row was read");
    }
    state.SetItemsProcessed(state.iterations() * kResults);
}
BENCHMARK(BM_LoadResultsAdministrator)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LoadResultsOneOperator(benchmark::State& state)
{
    TDataModule1& module = *database().module;
    SignedIn user(QStringLiteral("operator3"), 10);
    for (auto _ : state) {
        module.LoadResults();
        if (module.qryResults.rows().rowCount() != kResults / kOperators)
            state.SkipWithError("the operator's rows were not read");
    }
    state.SetItemsProcessed(state.iterations() * kResults / kOperators);
}
BENCHMARK(BM_LoadResultsOneOperator)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The filter panel: a date range and a sterilizer text, sorted by batch, descending.
void BM_ReloadResultsFilteredAndSorted(benchmark::State& state)
{
    TDataModule1& module = *database().module;
    SignedIn admin(QStringLiteral("admin"), 0);
    ResultSelection selection;
    selection.conditions = {
        { QStringLiteral("Start_time"), Condition::Op::GreaterOrEqual,
            DateTimeToJulianDay(EncodeDateTime(2016, 1, 10)) },
        { QStringLiteral("Start_time"), Condition::Op::LessOrEqual,
            DateTimeToJulianDay(EncodeDateTime(2017, 12, 31, 23, 59, 59)) },
        { QStringLiteral("Steril_serial"), Condition::Op::Like, QStringLiteral("%S-1%") },
    };
    selection.sortColumn = QStringLiteral("Batch");
    selection.descending = true;
    qsizetype rows = 0;
    for (auto _ : state) {
        module.ReloadResultList(ResultList::Results, selection);
        rows = module.qryResults.rows().rowCount();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReloadResultsFilteredAndSorted)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// What the grid waits for after a reload: its first 100 rows, every cell as it shows them.
void BM_ResultsFirstScreen(benchmark::State& state)
{
    TDataModule1& module = *database().module;
    SignedIn admin(QStringLiteral("admin"), 0);
    for (auto _ : state) {
        module.LoadResults();
        const RowSet& rows = module.qryResults.fetchedRows();
        if (rows.rowCount() < 100)
            state.SkipWithError("the first screen is not there");
        qsizetype length = 0;
        for (qsizetype r = 0; r < 100; ++r) {
            for (int c = 0; c < rows.columnCount(); ++c)
                length += rows.value(r, c).toString().size();
        }
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_ResultsFirstScreen)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A reload followed by whatever needs every row (a print, the risk score).
void BM_ResultsAllRows(benchmark::State& state)
{
    TDataModule1& module = *database().module;
    SignedIn admin(QStringLiteral("admin"), 0);
    for (auto _ : state) {
        module.LoadResults();
        if (module.qryResults.rows().rowCount() != kResults)
            state.SkipWithError("not every row was read");
    }
    state.SetItemsProcessed(state.iterations() * kResults);
}
BENCHMARK(BM_ResultsAllRows)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The floor: the same statement stepped through the library to its end, each cell read
// as the sqlcipher tool reads it (its type, then its text or number), nothing converted
// or kept.
void BM_ResultsRawStep(benchmark::State& state)
{
    TDataModule1& module = *database().module;
    SignedIn admin(QStringLiteral("admin"), 0);
    module.LoadResults();
    const QByteArray sql = module.qryResults.statement().toUtf8();
    if (!module.qryResults.parameters().isEmpty())
        state.SkipWithError("the administrator's list has no parameters");
    module.qryResults.close();
    auto lock = module.Lock();
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(module.db1().handle(), sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
            state.SkipWithError("the statement did not prepare");
        const int columns = sqlite3_column_count(statement);
        qint64 rows = 0;
        qint64 touched = 0;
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
        if (rows != kResults)
            state.SkipWithError("not every row was stepped");
    }
    state.SetItemsProcessed(state.iterations() * kResults);
}
BENCHMARK(BM_ResultsRawStep)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Below the floor: stepping alone, no cell asked for.
void BM_ResultsStepOnly(benchmark::State& state)
{
    TDataModule1& module = *database().module;
    SignedIn admin(QStringLiteral("admin"), 0);
    module.LoadResults();
    const QByteArray sql = module.qryResults.statement().toUtf8();
    module.qryResults.close();
    auto lock = module.Lock();
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(module.db1().handle(), sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
            state.SkipWithError("the statement did not prepare");
        qint64 rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW)
            ++rows;
        sqlite3_finalize(statement);
        if (rows != kResults)
            state.SkipWithError("not every row was stepped");
    }
}
BENCHMARK(BM_ResultsStepOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// What a grid does after a reopening: the text of every coded cell of every row.
void BM_TextsOfEveryCodedCell(benchmark::State& state)
{
    TDataModule1& module = *database().module;
    SignedIn admin(QStringLiteral("admin"), 0);
    module.LoadResults();
    const RowSet& rows = module.qryResults.rows();
    const QStringList coded = { QStringLiteral("Mode"), QStringLiteral("DValue"), QStringLiteral("SCBI_status"),
        QStringLiteral("Result"), QStringLiteral("Visual_result"), QStringLiteral("SP_risk"),
        QStringLiteral("Avg_temp"), QStringLiteral("TicketId") };
    std::vector<int> columns;
    for (const QString& name : coded)
        columns.push_back(rows.columnIndex(name));
    for (auto _ : state) {
        qsizetype length = 0;
        for (qsizetype r = 0; r < rows.rowCount(); ++r) {
            for (std::size_t i = 0; i < columns.size(); ++i)
                length += ResultFieldText(
                    ResultList::Results, coded.at(static_cast<qsizetype>(i)), rows.value(r, columns[i]))
                              ->size();
        }
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations() * kResults * static_cast<qint64>(coded.size()));
}
BENCHMARK(BM_TextsOfEveryCodedCell)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
