/*
 * Makes the benches' archive databases and measures row sizes and memory for them. The rows are
 * computed from their row numbers, not drawn at random. Version20File fills a plain database,
 * CurrentDataDir copies it and has TDataModule1 upgrade the copy, and OpenSite opens the result
 * and sets the globals DataModule1, CurrentUser and CurrentUserLevel. Both makers go through
 * madeOnce, so finished files under CacheDir are reused by later runs. A bench calls TakeResults
 * first, then RunBenchmarks, whose prepare step is the place to fill that cache.
 */
#include "BenchData.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Session.h"
#include "data/datamodule.h"

#include "OldDatabases.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include <malloc.h>
#include <unistd.h>

using namespace quorvel;

namespace benchdata {

namespace {

// A version-20 database as the earlier release left it (no key yet): the tables of the
// upgrade tests, and this site's settings.
const std::string kV20Schema = std::string(dbtest::kVersion20Schema) + R"(
INSERT INTO CONFIG (option, value) VALUES ('dbv', '20');
INSERT INTO CONFIG (option, value) VALUES ('Umbral', '10');
INSERT INTO CONFIG (option, value) VALUES ('company', 'Hospital Central');
INSERT INTO USERS VALUES (1, 0, -1, 'admin', 'admin', 0);
)";

// insertResult binds by position, so a column added or moved here needs the same change in its
// bindAll list.
const QString kInsertResult = QStringLiteral(
    "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result, "
    "Visual_result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, Load_number, "
    "Prog_number, Process, DValue, Conditions, Observations, Sync_status, Archive_time, Lote) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
    "?25, ?26, ?27, ?28)");
const QString kInsertPro = QStringLiteral(
    "INSERT INTO PRO_RESULTS (Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result, "
    "Protein_level, Avg_temp, Book, Sheet, Cycle, Washer, Washer_serial, Prog_number, Surface, Observations, "
    "Sync_status, Archive_time, Group_ID, Slot, Lote, Umbral, CheckIqas) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)");
const QString kInsertReading = QStringLiteral(
    "INSERT INTO IND_QUIMICOS_RESULTS (Slot, Date, GTIN, Operator, ExpirationDate, ProductionDate, Entity, Brand, "
    "AddID, Batch, Serial, ResultInd, VisualResult, ImageInd, Sterilizer, Steril_serial, Cycle, Time, Temperature, "
    "Package, Book, Sheet, Prog_number, ImageSave, Observations) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)");

// Reader r is stored as Serial 101 + r with the r-th text here as its Lote, so the two columns
// always pair up.
const char* const kReaders[] = { "QX3676WL0007", "KEx120012", "QX3676WL0031" };
const char* const kBrands[] = { "Vireo", "Attestix", "Sporal", "Biosign" };
const char* const kSterilizerBrands[] = { "Steamy", "Autoclavia", "Vapora", "Thermex" };
// Indexed by sterilizer % 6, which keeps each sterilizer on one process for all its cycles.
const int kProcesses[] = { 1, 3, 4, 7, 8, 10 };

QString number(std::int64_t n)
{
    return QString::number(n);
}

void insertResult(db::Statement& insert, std::int64_t i)
{
    // SQLite refuses new bindings on a statement that has been stepped and not reset, and this one
    // is reused for each row.
    insert.reset();
    const double start = StartOf(i);
    // Slots fill before the reader changes, and twenty sterilizers take turns by groups of four
    // results. Result 1000 has slot 4 (stored as 5), reader 83 % 3 = 2 (Serial 103), group 250,
    // sterilizer 10 and cycle 250 / 20 + 1 = 13.
    const int slot = static_cast<int>(i % 12);
    const int reader = static_cast<int>((i / 12) % 3);
    const std::int64_t group = i / 4; // the results of one cycle
    const int sterilizer = static_cast<int>(group % 20);
    const int mode = static_cast<int>(1 + i % 5);
    // The test for 53 comes first, so a number divisible by both, such as 5141, gets 0. Row 0 gets
    // 0 as well.
    const int result = i % 53 == 0 ? 0 : (i % 97 == 0 ? 2 : 1);
    // Times are in days: 0.125 is three hours, and i % 3 = 2 makes it 3 h 28 min 48 s. Fifty
    // results fill a sheet and a hundred sheets a book, so result 12345 is in book 3, sheet 47.
    insert.bindAll(1 + slot, 101 + reader, QStringLiteral("operator") + number((i * 7) % 10), start,
        start + 0.125 + 0.01 * (i % 3), QString::fromLatin1(kBrands[i % 4]), QStringLiteral("KF4") + number(i % 4),
        QStringLiteral("B") + number(1000 + (i / 700) % 400), mode, result, i % 11 == 0 ? QVariant() : QVariant(-1),
        i % 25 == 0 ? 0 : 1, i % 5 == 0 ? static_cast<int>((i * 37) % 101) : -1, 600 + static_cast<int>(i % 11),
        number(1 + (i / 5000) % 60), number(1 + (i / 50) % 100), group / 20 + 1, SterilizerBrand(sterilizer),
        SterilizerSerial(sterilizer), QStringLiteral("L") + number(i % 9), QStringLiteral("P") + number(i % 5),
        kProcesses[sterilizer % 6], 2000 + static_cast<int>(i % 7) * 250, QStringLiteral("134 C / 4 min"),
        i % 10 == 0 ? QStringLiteral("observation ") + number(i % 1000) : QString(), 0, start + 0.2,
        QString::fromLatin1(kReaders[reader]));
    insert.execute();
}

void insertPro(db::Statement& insert, std::int64_t j, double perDay)
{
    insert.reset();
    // perDay is the pace of these rows, not of the results. Unlike StartOf, this does not round to
    // whole seconds.
    const double start = FirstStart() + static_cast<double>(j) / perDay;
    const int washer = static_cast<int>(j % 5);
    // Washer brand, serial and group follow the same formulas as the WASHER rows in Version20File;
    // change them together, or these rows name washers that table does not have. 15.0 / 1440 is
    // fifteen minutes.
    insert.bindAll(201 + static_cast<int>(j % 2), QStringLiteral("operator") + number((j * 3) % 10), start,
        start + 15.0 / 1440, QStringLiteral("Pro"), QStringLiteral("1"), QStringLiteral("PB") + number((j / 300) % 100),
        j % 2 == 0 ? 1 : 2, j % 17 == 0 ? 3 : 1, static_cast<int>((j * 13) % 120), 550, number(1 + (j / 2000) % 40),
        number(1 + (j / 40) % 100), j, washer % 2 == 0 ? QStringLiteral("Lavamat") : QStringLiteral("Washtec"),
        QStringLiteral("W-") + number(washer), QStringLiteral("P") + number(j % 4), QStringLiteral("tray"), QString(),
        0, start + 0.02, QStringLiteral("G") + number(washer), 1 + static_cast<int>(j % 3),
        QStringLiteral("TEKUPRO0045"), 10, 1);
    insert.execute();
}

void insertReading(db::Statement& insert, std::int64_t k, double perDay, const QByteArray& picture)
{
    insert.reset();
    const double date = FirstStart() + static_cast<double>(k) / perDay;
    const int sterilizer = static_cast<int>(k % 20);
    // ResultInd and VisualResult get the same k % 2, so they agree in each row. The caller passes
    // one picture for all rows.
    insert.bindAll(k + 1, date, QStringLiteral("0101234567890128"), QStringLiteral("operator") + number(k % 10),
        date + 400, date - 200, QStringLiteral("Maker"), QStringLiteral("Indica"), QStringLiteral("MN26"),
        QStringLiteral("L") + number(k % 50), QStringLiteral("S") + number(k), static_cast<int>(k % 2),
        static_cast<int>(k % 2), QStringLiteral("View Image"), SterilizerBrand(sterilizer),
        SterilizerSerial(sterilizer), number(k / 20), QStringLiteral("20"), QStringLiteral("134"), QStringLiteral("1"),
        number(1 + k % 40), number(1 + k % 100), QStringLiteral("P1"), picture, QString());
    insert.execute();
}

// `make` builds the file `path` under a temporary name, renamed once complete.
template <typename Make> QString madeOnce(const QString& path, Make make)
{
    // Existence is the whole test: after a change to the generated rows, the cached file must be
    // deleted before the change shows.
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(QFileInfo(path).path());
    const QString part = path + QStringLiteral(".part");
    // A run that broke off leaves its .part file behind; it is dropped so that make starts from
    // nothing. If make throws, `path` stays absent and the next call tries again.
    QFile::remove(part);
    std::cerr << "bench: making " << path.toStdString() << " (once)" << std::endl;
    make(part);
    if (!QFile::rename(part, path))
        throw std::runtime_error("cannot rename " + part.toStdString());
    return path;
}

} // namespace

int TakeResults(int& argc, char** argv)
{
    // "bench --results=5000 --benchmark_filter=Run" returns 5000 and leaves argc at 2. The last
    // --results wins, and std::stoi throws on a value that is no number or does not fit an int.
    int results = 100000;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--results=", 0) == 0)
            results = std::stoi(arg.substr(10));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Keeps the null entry that ends argv; kept never exceeds the old argc, so the slot exists.
    argv[argc] = nullptr;
    return results;
}

int RunBenchmarks(int& argc, char** argv, int results, const std::function<void()>& prepare)
{
    benchmark::Initialize(&argc, argv);
    // Has to come before the run, since the reporter prints the context ahead of the first result.
    benchmark::AddCustomContext("results", std::to_string(results));
    prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

QString CacheDir()
{
    // A variable that is set but empty counts as not set.
    if (const char* dir = std::getenv("QUORVEL_BENCH_CACHE"); dir && *dir)
        return QString::fromLocal8Bit(dir);
    char exe[4096] = {};
    // readlink adds no terminator, so the text is cut by the returned length; on failure (-1) the
    // current folder serves instead.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const QString folder
        = n > 0 ? QFileInfo(QString::fromLocal8Bit(exe, static_cast<int>(n))).path() : QDir::currentPath();
    return folder + QStringLiteral("/cache");
}

double FirstStart()
{
    return DateTimeToJulianDay(EncodeDateTime(2016, 1, 1, 6, 0, 0));
}

double StartOf(std::int64_t result)
{
    // Whole seconds, as the readers give them.
    const double seconds = std::floor(static_cast<double>(result) * 86400.0 / kResultsPerDay);
    // 86400 / 274 is about 315.3 s, so result 1 starts 315 s after the first, at 06:05:15, and
    // result 274 exactly one day after it.
    return FirstStart() + seconds / 86400.0;
}

QString SterilizerBrand(int sterilizer)
{
    // Twenty sterilizers share four brands, so only the serial tells them apart: 7 is a Thermex,
    // S-07, and 3 a Thermex, S-03. The number must not be negative.
    return QString::fromLatin1(kSterilizerBrands[sterilizer % 4]);
}

QString SterilizerSerial(int sterilizer)
{
    return QStringLiteral("S-%1").arg(sterilizer, 2, 10, QLatin1Char('0'));
}

QString Version20File(int results)
{
    return madeOnce(CacheDir() + QStringLiteral("/v20-%1.db").arg(results), [results](const QString& part) {
        db::Connection c;
        c.open(part, {});
        // Set before the transaction, as SQLite does not change synchronous inside one. The
        // negative cache_size is in KiB: 256 MiB.
        c.exec(QStringLiteral("PRAGMA synchronous = OFF; PRAGMA cache_size = -262144;"));
        c.exec(QString::fromStdString(kV20Schema));
        // One transaction for all rows; without it SQLite would commit after each insert. The
        // block below ends the statements before the commit.
        db::Transaction tx(c);
        {
            db::Statement washer = c.prepare(
                QStringLiteral("INSERT INTO WASHER (serial, brand, Start_time, Period, measurements, CantInstr, "
                               "iqasgroup) VALUES (?1, ?2, ?3, 30, 1, 2, ?4)"));
            for (int w = 0; w < 5; ++w) {
                washer.reset();
                washer.bindAll(QStringLiteral("W-") + number(w),
                    w % 2 == 0 ? QStringLiteral("Lavamat") : QStringLiteral("Washtec"), FirstStart(),
                    QStringLiteral("G") + number(w));
                washer.execute();
            }
            db::Statement insert = c.prepare(kInsertResult);
            for (std::int64_t i = 0; i < results; ++i)
                insertResult(insert, i);
            db::Statement pro = c.prepare(kInsertPro);
            // The pace is divided by the same 5 as the count, so these rows span the same time as
            // the results: 20,000 at 54.8 a day and 100,000 at 274 a day are both about 365 days.
            // The readings do likewise with 50.
            for (std::int64_t j = 0; j < ProResultsFor(results); ++j)
                insertPro(pro, j, kResultsPerDay / 5);
            db::Statement reading = c.prepare(kInsertReading);
            // Left uninitialized because the loop sets every byte. The pattern goes through 251
            // different values before it repeats.
            QByteArray picture(2048, Qt::Uninitialized);
            for (int b = 0; b < picture.size(); ++b)
                picture[b] = static_cast<char>((b * 131) % 251);
            for (std::int64_t k = 0; k < ReadingsFor(results); ++k)
                insertReading(reading, k, kResultsPerDay / 50, picture);
        }
        tx.commit();
    });
}

QString CurrentDataDir(int results)
{
    const QString dir = CacheDir() + QStringLiteral("/current-%1/").arg(results);
    (void)madeOnce(dir + QStringLiteral("ready"), [&](const QString& part) {
        // Without the "ready" mark the folder may be half made, so all of it goes. QFile::copy
        // also refuses to overwrite a database left there.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        if (!QFile::copy(Version20File(results), dir + QStringLiteral("quorvelp.db")))
            throw std::runtime_error("cannot copy the version-20 file");
        {
            TDataModule1::Options options;
            options.dataDir = dir;
            TDataModule1 module(options);
            if (module.DataModuleCreate() != DataModuleStatus::Ready)
                throw std::runtime_error("the station did not upgrade the bench database");
        }
        // The pattern needs a space after "quorvelp", so quorvelp.db itself is not matched.
        for (const QString& copy : QDir(dir).entryList({ QStringLiteral("quorvelp *Backup*.db") }, QDir::Files))
            QFile::remove(dir + copy);
        // The mark is made last, once the upgrade has succeeded. A failed open needs no check
        // here: madeOnce then finds nothing to rename and throws.
        QFile mark(part);
        (void)mark.open(QIODevice::WriteOnly);
    });
    return dir;
}

std::unique_ptr<TDataModule1> OpenSite(int results)
{
    // This is the cached database itself, not a copy: what a bench writes through the module stays
    // for later runs.
    TDataModule1::Options options;
    options.dataDir = CurrentDataDir(results);
    auto module = std::make_unique<TDataModule1>(options);
    if (module->DataModuleCreate() != DataModuleStatus::Ready)
        throw std::runtime_error("the bench database did not open");
    // DataModule1 does not own the module, so the returned pointer must outlive every use of it.
    // The globals are set only after a successful open.
    DataModule1 = module.get();
    CurrentUser = QStringLiteral("admin");
    CurrentUserLevel = 0;
    return module;
}

std::int64_t StepEveryCell(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error("the reference statement did not prepare");
    std::int64_t touched = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The added 1 tells an empty text from a null: a row of 1234, NULL and '' counts 5 + 0 + 1
        // = 6.
        for (int c = 0; c < sqlite3_column_count(statement); ++c)
            touched += sqlite3_column_bytes(statement, c) + (sqlite3_column_text(statement, c) ? 1 : 0);
    }
    sqlite3_finalize(statement);
    return touched;
}

std::int64_t RowDataBytes(sqlite3_stmt* statement)
{
    std::int64_t bytes = 0;
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
        // The statement must stand on a row. A row of 1, 300, 2.5, 'abc' and NULL gives 0 + 2 + 8
        // + 3 + 0 = 13.
        switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER: {
            const std::int64_t v = sqlite3_column_int64(statement, c);
            // Complementing a negative value lets one set of limits serve both signs: -128 becomes
            // 127 and takes one byte, -129 becomes 128 and takes two.
            const std::uint64_t u = v < 0 ? ~static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            if (v == 0 || v == 1)
                break;
            // The record format has no five- or seven-byte integers, hence the steps from 4 to 6
            // and 8.
            bytes += u <= 127          ? 1
                : u <= 32767           ? 2
                : u <= 8388607         ? 3
                : u <= 2147483647      ? 4
                : u <= 140737488355327 ? 6
                                       : 8;
            break;
        }
        case SQLITE_FLOAT:
            bytes += 8;
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB:
            bytes += sqlite3_column_bytes(statement, c);
            break;
        default:
            break;
        }
    }
    return bytes;
}

std::int64_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps on their own are counted in hblkhd, not in uordblks; without
    // it big buffers would be missed.
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
std::int64_t statusBytes(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole name match, not just the start of a longer one.
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:   5124 kB" is cut to "5124 kB", then to 5124, and returned as 5246976.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

std::int64_t ResidentBytes()
{
    return statusBytes("VmRSS");
}

std::int64_t PeakResidentBytes()
{
    return statusBytes("VmHWM");
}

void ResetPeakResident()
{
    // What the heap holds free goes back first, so that the peak counts only what comes.
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // If the file cannot be opened, the old peak stays and PeakResidentBytes still includes what
    // came before this call.
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace benchdata
