#pragma once

// The data of the benches: a busy central sterilization department that archives about
// 274 results a day, so that 100,000 results are a year of it and 1,000,000 a decade.
// Each size is made once and kept in the bench cache (outside the repository), never in
// the time a bench measures.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {
class TDataModule1;
}

namespace benchdata {

// The results a bench runs over: "--results=N" (100,000 when not given), taken out of the
// command line before the benchmark library sees it.
int TakeResults(int& argc, char** argv);

// Runs the benchmarks the command line names over `results` results (told in the run's
// context), once `prepare` has made their data: once per size, before any timing.
int RunBenchmarks(int& argc, char** argv, int results, const std::function<void()>& prepare);

// Where what the benches make is kept: $QUORVEL_BENCH_CACHE, or "cache" beside the bench
// programs (build/bench/cache).
QString CacheDir();

inline constexpr double kResultsPerDay = 274;
// Julian day of the first result, 2016-01-01 06:00 local time; the others follow at the
// site's pace.
double FirstStart();
double StartOf(std::int64_t result);

// The protein-test results and chemical-indicator readings beside `results` results.
inline std::int64_t ProResultsFor(std::int64_t results)
{
    return results / 5;
}
inline std::int64_t ReadingsFor(std::int64_t results)
{
    return results / 50;
}

// The sterilizer of a result and its cycle: four results a cycle, twenty sterilizers.
QString SterilizerBrand(int sterilizer);
QString SterilizerSerial(int sterilizer);

// A version-20 database of `results` results (no key), as the release before the encrypted
// one left it; made once per size. Its path.
QString Version20File(int results);

// A data folder whose database is that version-20 file after the station's own upgrade
// (its copies removed); made once per size. Its path, ending with "/".
QString CurrentDataDir(int results);

// The data module of the station on that folder's database, opened (signed in as the
// administrator, and the one DataModule1 points at).
std::unique_ptr<quorvel::TDataModule1> OpenSite(int results);

// A plain reference: `sql` stepped through the library, each cell read as the sqlcipher tool
// reads it (its text); what was touched, so that nothing is left out.
std::int64_t StepEveryCell(sqlite3* db, const QByteArray& sql);

// The record-format size of the statement's current row: the bytes its values take in
// the database (an integer in as few bytes as hold it, 0 and 1 in none, a double's eight,
// a text's or a blob's own bytes), without the record's header. What a list of the rows
// holds, at the least.
std::int64_t RowDataBytes(sqlite3_stmt* statement);

// Bytes in use by the process's heap (mallinfo2).
std::int64_t HeapInUse();

// The process's resident memory now, and its peak since the last ResetPeakResident (the
// kernel's VmRSS and VmHWM); -1 where the kernel does not tell.
std::int64_t ResidentBytes();
std::int64_t PeakResidentBytes();
// Starts a new peak from the memory resident now (the heap's free memory given back,
// then clear_refs 5).
void ResetPeakResident();

} // namespace benchdata
