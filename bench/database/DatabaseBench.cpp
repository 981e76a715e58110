// The station's database at the sizes a busy site reaches: opening and upgrading a
// version-20 database of 100,000 results, archiving results one transaction each,
// and the existence check of the archive path.
#include "data/DateTimeUtil.h"
#include "data/datamodule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

using namespace quorvel;

namespace {

constexpr int kResults = 100000;

// A version-20 database as the earlier release left it (no key yet).
const char* const kV20Schema = R"(
CREATE TABLE USERS (id INTEGER PRIMARY KEY, level INTEGER, enabled BOOLEAN, username CHAR(16), password CHAR(64), reset_pwd BOOLEAN);
CREATE UNIQUE INDEX idxUser ON USERS (username);
CREATE TABLE CONFIG (id INTEGER PRIMARY KEY, option CHAR(16), value CHAR(64));
CREATE UNIQUE INDEX idxOption ON CONFIG (option);
CREATE TABLE APPLOG (id INTEGER PRIMARY KEY, Timestamp DATETIME NOT NULL, Slot INTEGER NOT NULL, Message CHAR(128));
CREATE INDEX idxSlot ON APPLOG (Slot);
CREATE TABLE RESULTS (Slot INTEGER NOT NULL, Serial INTEGER NOT NULL, Operator CHAR(16) NOT NULL,
  Start_time DATETIME NOT NULL, Finish_time DATETIME NOT NULL, Brand CHAR(32) NOT NULL, Product_code CHAR(32) NOT NULL,
  Batch CHAR(24) NOT NULL, Mode INTEGER NOT NULL, Result INTEGER NOT NULL, Visual_result INTEGER,
  SCBI_status INTEGER NOT NULL, SP_risk INTEGER NOT NULL, Avg_temp INTEGER NOT NULL, Book CHAR(16) NOT NULL,
  Sheet CHAR(16) NOT NULL, Cycle INTEGER NOT NULL, Sterilizer CHAR(32), Steril_serial CHAR(24), Load_number CHAR(16),
  Prog_number CHAR(16), Conditions CHAR (32), Observations CHAR (64), Sync_status INTEGER NOT NULL, Aux1 INTEGER,
  Aux2 INTEGER, Aux3 INTEGER, Aux4 CHAR(32), Archive_time DATETIME NOT NULL, Last_edit DATETIME, Checkpoint INTEGER,
  Process Integer, DValue Integer, Lote CHAR (32) NOT NULL DEFAULT 'QX3676WL', PRIMARY KEY (Slot, Start_time));
CREATE TABLE PRO_RESULTS (Serial INTEGER NOT NULL, Operator CHAR(16) NOT NULL, Start_time DATETIME NOT NULL,
  Finish_time DATETIME NOT NULL, Brand CHAR(32) NOT NULL, Product_code CHAR(32) NOT NULL, Batch CHAR(24) NOT NULL,
  Mode INTEGER NOT NULL, Result INTEGER NOT NULL, Visual_result INTEGER, Protein_level INTEGER,
  Avg_temp INTEGER NOT NULL, Book CHAR(16) NOT NULL, Sheet CHAR(16) NOT NULL, Cycle INTEGER NOT NULL,
  Washer CHAR(32), Washer_serial CHAR(24), Prog_number CHAR(16), Surface CHAR(32), Identification CHAR(32),
  Observations CHAR (64), Sync_status INTEGER NOT NULL, Aux1 INTEGER, Aux2 INTEGER, Aux3 INTEGER, Aux4 CHAR(32),
  Archive_time DATETIME NOT NULL, Last_edit DATETIME, Checkpoint INTEGER, Target_Time DATETIME, Group_ID CHAR (32),
  Slot INTEGER NOT NULL DEFAULT 1, Lote CHAR (32) NOT NULL DEFAULT 'QX3676WL', Umbral INTEGER NOT NULL DEFAULT 10,
  CheckIqas BOOLEAN DEFAULT -1, PRIMARY KEY (Serial, Start_time));
CREATE TABLE WASHER (id INTEGER PRIMARY KEY AUTOINCREMENT, serial CHAR(24) NOT NULL, brand CHAR(24) NOT NULL,
  Start_time DATETIME NOT NULL, Period INTEGER NOT NULL, measurements INTEGER NOT NULL, CantInstr INTEGER NOT NULL,
  iqasgroup CHAR(24));
CREATE TABLE INSTRUMENTS (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR(24));
CREATE TABLE WASHER_INSTRUMENT (washer_id INTEGER, instrument_id INTEGER,
  FOREIGN KEY (washer_id) REFERENCES WASHER (id) ON DELETE CASCADE,
  FOREIGN KEY (instrument_id) REFERENCES INSTRUMENTS (id) ON DELETE CASCADE);
CREATE TABLE IND_QUIMICOS_RESULTS (Slot INTEGER NOT NULL, Date DATETIME, GTIN CHAR(32) NOT NULL,
  Operator CHAR(16) NOT NULL, ExpirationDate DATETIME, ProductionDate DATETIME, Entity CHAR(32) NOT NULL,
  Brand CHAR(32) NOT NULL, AddID CHAR(32) NOT NULL, Batch CHAR(32) NOT NULL, Serial CHAR(32), ResultInd INTEGER,
  VisualResult INTEGER, ImageInd CHAR(16), Sterilizer CHAR(32), Steril_serial CHAR(24), Cycle CHAR(16) NOT NULL,
  Time CHAR(16) NOT NULL, Temperature CHAR(16) NOT NULL, Package CHAR(16), Location CHAR(16), Concentration CHAR(16),
  RHumidity CHAR(16), DetergentType CHAR(16), Book CHAR(16) NOT NULL, Sheet CHAR(16) NOT NULL, Load_number CHAR (16),
  Prog_number CHAR(16), WaterPress CHAR(16), WaterHard CHAR(16), ImageSave BLOB, Observations CHAR (64),
  QuantityLog CHAR (64), PRIMARY KEY (Slot));
INSERT INTO CONFIG (option, value) VALUES ('dbv', '20');
INSERT INTO CONFIG (option, value) VALUES ('Umbral', '10');
INSERT INTO USERS VALUES (1, 0, -1, 'admin', 'admin', 0);
)";

const double kFirstStart = EncodeDateTime(2016, 1, 1, 6, 0, 0);

double startOf(int i)
{
    // Twelve positions, a new test on each every ten minutes.
    return DateTimeToJulianDay(MsToDateTime(DateTimeToMs(kFirstStart) + static_cast<qint64>(i / 12) * 600000));
}

void insertResult(db::Statement& insert, int i, bool current)
{
    insert.reset();
    const double start = startOf(i);
    insert.bindAll(1 + i % 12, 100 + i % 7, QStringLiteral("operator"), start, start + 0.125, QStringLiteral("Vireo"),
        QStringLiteral("SCBI-22"), QStringLiteral("B") + QString::number(i % 50), 1, i % 3, -1, 1, -1, 605,
        QStringLiteral("book"), QStringLiteral("sheet"), i, QStringLiteral("Steamy"),
        QStringLiteral("S-") + QString::number(i % 20), QStringLiteral("L"), QStringLiteral("P"), 1, 2500,
        QStringLiteral("conditions"), QStringLiteral("observations"), 0, start + 0.2, QStringLiteral("QX3676WL0007"));
    if (current)
        insert.bind(29, i); // TicketId
    insert.execute();
}

const QString kInsertV20 = QStringLiteral(
    "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result, "
    "Visual_result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, Load_number, "
    "Prog_number, Process, DValue, Conditions, Observations, Sync_status, Archive_time, Lote) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
    "?25, ?26, ?27, ?28)");
const QString kInsertCurrent = QStringLiteral(
    "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result, "
    "Visual_result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, Load_number, "
    "Prog_number, Process, DValue, Conditions, Observations, Sync_status, Archive_time, Lote, TicketId) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
    "?25, ?26, ?27, ?28, ?29)");

// The version-20 file with its 100,000 results, built once.
const QString& version20File()
{
    static QTemporaryDir dir;
    static const QString file = [] {
        const QString name = dir.filePath(QStringLiteral("v20.db"));
        db::Connection c;
        c.open(name, {});
        c.exec(QString::fromLatin1(kV20Schema));
        db::Transaction tx(c);
        db::Statement insert = c.prepare(kInsertV20);
        for (int i = 0; i < kResults; ++i)
            insertResult(insert, i, false);
        tx.commit();
        return name;
    }();
    return file;
}

std::unique_ptr<TDataModule1> openIn(const QString& folder)
{
    TDataModule1::Options options;
    options.dataDir = folder;
    auto module = std::make_unique<TDataModule1>(options);
    if (module->DataModuleCreate() != DataModuleStatus::Ready)
        throw std::runtime_error("the database did not open");
    return module;
}

void BM_OpenAndUpgradeVersion20(benchmark::State& state)
{
    const QString source = version20File();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        QFile::copy(source, dir.filePath(QStringLiteral("quorvelp.db")));
        state.ResumeTiming();
        auto module = openIn(dir.path());
        benchmark::DoNotOptimize(module.get());
        state.PauseTiming();
        module.reset();
        // Every copy the upgrade left must open with the key and be whole.
        const QStringList copies = QDir(dir.path()).entryList({ QStringLiteral("quorvelp *Backup *.db") }, QDir::Files);
        QString damaged = copies.isEmpty() ? QStringLiteral("no backup copy was made") : QString();
        for (const QString& copy : copies) {
            try {
                db::Connection check;
                check.open(dir.filePath(copy), DatabaseKey(), db::Connection::Mode::ReadOnly);
                const auto verdict = check.queryValue(QStringLiteral("PRAGMA integrity_check"));
                if (!verdict || verdict->toString() != QStringLiteral("ok"))
                    damaged = copy + QStringLiteral(": ") + (verdict ? verdict->toString() : QString());
            } catch (const db::DatabaseError& e) {
                damaged = copy + QStringLiteral(": ") + e.message();
            }
        }
        if (!damaged.isEmpty()) {
            state.SkipWithError(damaged.toStdString().c_str());
            break;
        }
        state.counters["copies"] = static_cast<double>(copies.size());
        dir.remove();
        state.ResumeTiming();
    }
    state.counters["results"] = kResults;
}
BENCHMARK(BM_OpenAndUpgradeVersion20)->Unit(benchmark::kMillisecond)->Iterations(3);

// The current database with the 100,000 results upgraded, shared by the benchmarks below.
struct Current {
    QTemporaryDir dir;
    std::unique_ptr<TDataModule1> module;
    int next = kResults;
    Current()
    {
        QFile::copy(version20File(), dir.filePath(QStringLiteral("quorvelp.db")));
        module = openIn(dir.path());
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
    db::Statement insert = c.module->db1().prepare(kInsertCurrent);
    for (auto _ : state) {
        db::Transaction tx(c.module->db1());
        insertResult(insert, c.next++, true);
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertResultOneTransactionEach)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_ResultExists(benchmark::State& state)
{
    Current& c = current();
    int i = 0;
    for (auto _ : state) {
        const int n = (i++ * 7919) % kResults;
        // The upgraded rows carry no ticket.
        const bool found = c.module->ResultExists(
            1 + n % 12, JulianDayToDateTime(startOf(n)), QStringLiteral("QX3676WL0007"), 100 + n % 7, 0);
        if (!found)
            state.SkipWithError("a stored result was not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ResultExists)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
