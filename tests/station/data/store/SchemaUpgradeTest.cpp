// Older databases, built here with the sqlcipher tool as earlier releases left them,
// brought to the current schema.
#include "data/base/Log.h"
#include "data/base/SafeFile.h"
#include "data/datamodule.h"
#include "data/store/SiteSettings.h"

#include "DbTestSupport.h"
#include "OldDatabases.h"
#include "SchemaExpectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace quorvel;
using namespace dbtest;

namespace {

// ---- version 10: the least that steps 11 onward need -----------------------------------

const char* const kV10Tables = R"(
CREATE TABLE USERS (id INTEGER PRIMARY KEY, level INTEGER, enabled BOOLEAN, username CHAR(16), password CHAR(64), reset_pwd BOOLEAN);
CREATE UNIQUE INDEX idxUser ON USERS (username);
CREATE TABLE CONFIG (id INTEGER PRIMARY KEY, option CHAR(16), value CHAR(64));
CREATE UNIQUE INDEX idxOption ON CONFIG (option);
CREATE TABLE RESULTS (Slot INTEGER NOT NULL, Serial INTEGER NOT NULL, Operator CHAR(16) NOT NULL,
  Start_time DATETIME NOT NULL, Finish_time DATETIME NOT NULL, Brand CHAR(32) NOT NULL, Product_code CHAR(32) NOT NULL,
  Batch CHAR(24) NOT NULL, Mode INTEGER NOT NULL, Result INTEGER NOT NULL, Visual_result INTEGER,
  SCBI_status INTEGER NOT NULL, SP_risk INTEGER NOT NULL, Avg_temp INTEGER NOT NULL, Book CHAR(16) NOT NULL,
  Sheet CHAR(16) NOT NULL, Cycle INTEGER NOT NULL, Sterilizer CHAR(32), Steril_serial CHAR(24), Load_number CHAR(16),
  Prog_number CHAR(16), Conditions CHAR(32), Observations CHAR(64), Sync_status INTEGER NOT NULL, Aux1 INTEGER,
  Aux2 INTEGER, Aux3 INTEGER, Aux4 CHAR(32), Archive_time DATETIME NOT NULL, Last_edit DATETIME, Checkpoint INTEGER,
  PRIMARY KEY (Slot, Start_time));
INSERT INTO USERS VALUES (1, 0, -1, 'admin', 'admin', 0);
INSERT INTO USERS VALUES (2, 10, -1, 'maria', 'x', 0);
INSERT INTO USERS VALUES (3, 10, 0, 'pedro', 'y', 0);
)";

// Kept apart from kV10Tables so that a fixture can start without the log table, which the early
// steps then have to make.
const char* const kV10AppLog = R"(
CREATE TABLE APPLOG (id INTEGER PRIMARY KEY, Timestamp DATETIME NOT NULL, Slot INTEGER NOT NULL, Message CHAR(128));
CREATE INDEX idxSlot ON APPLOG (Slot);
)";

// The 31 names stand in the order in which resultValues writes its values, and a change to one
// needs the same change to the other. v20Fixture appends three more columns to this list.
const char* const kResultColumnsV10
    = "Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result, Visual_result, "
      "SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, Load_number, Prog_number, "
      "Conditions, Observations, Sync_status, Aux1, Aux2, Aux3, Aux4, Archive_time, Last_edit, Checkpoint";

// The values of the version-10 columns of one result.
std::string resultValues(int slot, const std::string& start, const std::string& sterilizer, const std::string& serial)
{
    // Times are stored as Julian day numbers, where 1.0 is a day. A start at 10:00 thus finishes
    // at 13:00 (0.125 of a day is 3 hours) and is archived at 14:48 (0.2 of a day is 4 hours 48
    // minutes). The sterilizer and serial go into the SQL as they are, so callers pass a quoted
    // literal or NULL.
    const std::string jd = "julianday('" + start + "')";
    return std::to_string(slot) + ", 123, 'maria', " + jd + ", " + jd + " + 0.125, 'Vireo', 'PC-" + std::to_string(slot)
        + "', 'B1', 1, 1, 1, 1, 80, 605, 'bk', 'sh', 7, " + sterilizer + ", " + serial
        + ", 'L1', 'P1', 'cond', 'obs', 0, NULL, NULL, NULL, NULL, " + jd + " + 0.2, NULL, NULL";
}

// The version is passed as text so that a test can store one that is not a number. The four
// results cover the cases for the sterilizer register: two rows share a brand and serial, one has
// a brand without a serial, and one has neither.
std::string v10Fixture(const std::string& dbv, bool withAppLog)
{
    std::string sql = kV10Tables;
    if (withAppLog)
        sql += kV10AppLog;
    sql += "INSERT INTO CONFIG (option, value) VALUES ('dbv', '" + dbv + "');\n";
    const std::string insert = std::string("INSERT INTO RESULTS (") + kResultColumnsV10 + ") VALUES (";
    sql += insert + resultValues(1, "2015-03-01 10:00:00", "'Steamy'", "'S-1'") + ");\n";
    sql += insert + resultValues(2, "2015-03-01 11:00:00", "'Steamy'", "'S-1'") + ");\n";
    sql += insert + resultValues(3, "2015-03-02 09:30:00", "'Autoclavia'", "NULL") + ");\n";
    sql += insert + resultValues(4, "2015-03-02 09:45:00", "NULL", "NULL") + ");\n";
    return sql;
}

// ---- version 20: the state that steps 11 to 20 leave (OldDatabases.h) -------------------

const std::string& kV20Tables = kVersion20Tables;

// Both rows already carry a process, a D-value and a lot, and they name different sterilizers. The
// upgrade therefore has real values to keep, where the version-10 rows have gaps to fill.
std::string v20Fixture()
{
    std::string sql = kV20Tables;
    const std::string insert
        = std::string("INSERT INTO RESULTS (") + kResultColumnsV10 + ", Process, DValue, Lote) VALUES (";
    sql += insert + resultValues(1, "2019-02-03 08:00:00", "'Steamy'", "'S-1'") + ", 1, 2500, 'QX3676WL0007');\n";
    sql += insert + resultValues(2, "2019-02-03 09:00:00", "'Autoclavia'", "'A-2'") + ", 7, 3000, 'QX3676WL0007');\n";
    return sql;
}

// Compares whole texts, so "Upgrading schema to version 1" is not found in a log that has only
// "Upgrading schema to version 10". Lines whose ending varies, such as a failure with its reason,
// need countStartingWith.
bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// rfind with position 0 can match at the very start of the text and nowhere else, which makes it a
// prefix test that does not search the rest of the line.
std::size_t countStartingWith(const std::vector<std::string>& texts, const std::string& prefix)
{
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

} // namespace

class SchemaUpgrade : public DataModuleFixture { };

TEST_F(SchemaUpgrade, Version10DatabaseReachesTheCurrentSchema)
{
    buildPlainFixture(v10Fixture("10", true));
    // Old storage files under three names. The end of the test expects the last two to be gone and
    // the first to be replaced by a new buffer.
    for (const char* name : { "quorvelv.dat", "quorvelProVolatile.dat", "QuorvelvQX3676WL0007123.dat" })
        testsupport::writeFile(dataPath() / name, "old layout");

    auto module = openModule();
    const auto db = databasePath();
    const auto log = logTexts();
    EXPECT_TRUE(contains(log, "DBV: 10"));
    EXPECT_TRUE(contains(log, "UpgradeDB (10)"));
    EXPECT_TRUE(contains(log, "UpgradeSchema_v11 : SUCCESS"));
    EXPECT_TRUE(contains(log, "Deleting old volatile storage"));
    EXPECT_TRUE(contains(log, "Deleting old volatile PRO storage"));
    // The stored version names the last step already done, so a database at 10 begins with step
    // 11.
    EXPECT_FALSE(contains(log, "UpgradeSchema_v10"));
    // Names of steps 11 to 27, success lines of all but 13 and 18, and each step's time.
    EXPECT_EQ(countStartingWith(log, "UpgradeSchema_v"), 17u + 15u + 17u);
    for (int step = 11; step <= 27; ++step) {
        const std::string took = "UpgradeSchema_v" + std::to_string(step) + " took ";
        // The length check asks for at least one character between the prefix and " ms". For step
        // 11 the prefix has 23 characters, so "UpgradeSchema_v11 took 4 ms" with 27 passes, while
        // a line without a number would have 26 and fail.
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.rfind(took, 0) == 0 && line.size() > took.size() + 3
                && line.compare(line.size() - 3, 3, " ms") == 0;
        })) << took;
    }

    // The schema: the current tables, with the version-16 register tables and without
    // MRU_VALUES, plus the kept RESULTS_V10.
    std::vector<std::string> expectedTables;
    for (const auto& [name, columns] : currentSchema()) {
        if (name == "MRU_VALUES")
            continue;
        expectedTables.push_back(name);
        // A copy, since the differences of an upgraded database are written into it and
        // currentSchema has to stay as it is for the comparison.
        Columns expected = columns;
        if (name == "WASHER_INSTRUMENT")
            expected = { "washer_id|INTEGER|0||0", "instrument_id|INTEGER|0||0" };
        if (name == "RESULTS") {
            // Earlier releases stored results without process and D-value; those stay empty.
            std::replace(expected.begin(), expected.end(), std::string("Process|INTEGER|1||0"),
                std::string("Process|INTEGER|0||0"));
            std::replace(expected.begin(), expected.end(), std::string("DValue|INTEGER|1||0"),
                std::string("DValue|INTEGER|0||0"));
        }
        EXPECT_EQ(tableInfo(db, name), expected) << name;
    }
    expectedTables.push_back("RESULTS_V10");
    // RESULTS_V10 was appended at the end, so the list has to be sorted before it is compared.
    std::sort(expectedTables.begin(), expectedTables.end());
    EXPECT_EQ(tableNames(db), withChangeTrail(expectedTables));
    EXPECT_EQ(namedIndexes(db), currentIndexes());
    // The column list does not show AUTOINCREMENT, so it is looked for in the text of the table's
    // definition.
    EXPECT_EQ(
        sqlcipherOk(db, "SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master WHERE name = 'INSTRUMENTS';"), "1\n");
    EXPECT_EQ(lines(sqlcipherOk(db, "PRAGMA foreign_key_list(WASHER_INSTRUMENT);")).size(), 2u);

    // The rows.
    EXPECT_EQ(sqlcipherOk(db,
                  "SELECT Slot, Brand, Product_code, quote(Process), quote(DValue), SP_risk, Lote, Nivel, "
                  "quote(Group_ID), TicketId, Observations FROM RESULTS ORDER BY Slot;"),
        "1|Vireo|PC-1|NULL|NULL|-1|QX3676WL|3|'SteamyS-1'|0|obs\n"
        "2|Vireo|PC-2|NULL|NULL|-1|QX3676WL|3|'SteamyS-1'|0|obs\n"
        "3|Vireo|PC-3|NULL|NULL|-1|QX3676WL|3|NULL|0|obs\n"
        "4|Vireo|PC-4|NULL|NULL|-1|QX3676WL|3|NULL|0|obs\n");
    // Both sides are floating-point results of julianday on the same text, so they are equal only
    // if the upgrade carried the value over without rounding or converting it.
    EXPECT_EQ(
        sqlcipherOk(db, "SELECT count(*) FROM RESULTS WHERE Start_time = julianday('2015-03-01 10:00:00');"), "1\n");
    // Four results leave one register entry: the first two name the same sterilizer, and the other
    // two lack a serial.
    EXPECT_EQ(sqlcipherOk(db, "SELECT id, serial, brand, stegroup FROM STERILIZER;"), "1|S-1|Steamy|SteamyS-1\n");
    EXPECT_EQ(sqlcipherOk(db, "SELECT count(*) FROM RESULTS_V10; SELECT count(*) FROM PRO_RESULTS;"), "4\n0\n");
    // The old true value of -1 becomes 1, and the disabled user stays at 0.
    EXPECT_EQ(sqlcipherOk(db, "SELECT id, enabled FROM USERS ORDER BY id;"), "1|1\n2|1\n3|0\n");
    // SQLite's default order compares bytes, so capitals come before small letters and dbv stands
    // last.
    EXPECT_EQ(sqlcipherOk(db, "SELECT option, value FROM CONFIG ORDER BY option;"), "Nivel|3\nUmbral|10\ndbv|27\n");
    EXPECT_TRUE(module->SprRecalcPending);
    EXPECT_EQ(ProThreshold, 10);

    for (const char* name : { "quorvelProVolatile.dat", "QuorvelvQX3676WL0007123.dat" })
        EXPECT_FALSE(std::filesystem::exists(dataPath() / name)) << name;
    // The default working buffer is built again, empty, once the schema is current.
    EXPECT_NE(testsupport::readFile(dataPath() / "quorvelv.dat"), "old layout");

    // Steps 15 to 27, less 18 and 22, made copies, all of them under the key.
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 11u);
    // A copy is made before its step changes anything, so it holds the version below: step 15
    // leaves 14 and step 27 leaves 26. The values 17 and 21 do not occur because steps 18 and 22
    // make no copy.
    const char* versions[] = { "14", "15", "16", "18", "19", "20", "22", "23", "24", "25", "26" };
    for (std::size_t i = 0; i < copies.size(); ++i) {
        EXPECT_FALSE(sqlite3Plain(copies[i], "SELECT count(*) FROM CONFIG;").exitCode == 0) << copies[i];
        EXPECT_EQ(
            sqlcipherOk(copies[i], "SELECT value FROM CONFIG WHERE option = 'dbv';"), std::string(versions[i]) + "\n")
            << copies[i];
    }
    EXPECT_NE(sqlite3Plain(db, "SELECT count(*) FROM CONFIG;").exitCode, 0);
}

TEST_F(SchemaUpgrade, Version20DatabaseIsEncryptedAndUpgraded)
{
    buildPlainFixture(v20Fixture());
    auto module = openModule();
    const auto db = databasePath();
    const auto log = logTexts();
    EXPECT_TRUE(contains(log, "DBV: 20"));
    EXPECT_TRUE(contains(log, "UpgradeSchema_v21 : SUCCESS"));
    EXPECT_TRUE(module->IsEncrypted());

    // RESULTS needs no exception here, unlike after version 10: the old rows have a process and a
    // D-value, so those columns can be NOT NULL. Step 11 does not run either, so no RESULTS_V10 is
    // expected.
    std::vector<std::string> expectedTables;
    for (const auto& [name, columns] : currentSchema()) {
        if (name == "MRU_VALUES")
            continue;
        expectedTables.push_back(name);
        Columns expected = columns;
        if (name == "WASHER_INSTRUMENT")
            expected = { "washer_id|INTEGER|0||0", "instrument_id|INTEGER|0||0" };
        EXPECT_EQ(tableInfo(db, name), expected) << name;
    }
    EXPECT_EQ(tableNames(db), withChangeTrail(expectedTables));
    EXPECT_EQ(namedIndexes(db), currentIndexes());

    // Values that the version-10 upgrade had to fill in or reset are kept here: the D-values, the
    // risk of 80 and the full lot number. The groups are again brand and serial joined, as in
    // AutoclaviaA-2.
    EXPECT_EQ(sqlcipherOk(db,
                  "SELECT Slot, Process, DValue, SP_risk, Lote, Nivel, Group_ID, TicketId FROM RESULTS ORDER BY Slot;"),
        "1|1|2500|80|QX3676WL0007|3|SteamyS-1|0\n2|7|3000|80|QX3676WL0007|3|AutoclaviaA-2|0\n");
    // The entry from slot 2 has the lower id, so the register is not numbered in the order of the
    // slots.
    EXPECT_EQ(sqlcipherOk(db, "SELECT serial, brand, stegroup FROM STERILIZER ORDER BY id;"),
        "A-2|Autoclavia|AutoclaviaA-2\nS-1|Steamy|SteamyS-1\n");
    EXPECT_EQ(sqlcipherOk(db,
                  "SELECT Serial, Slot, Lote, Umbral, CheckIqas, Group_ID, TicketId, Observations, Protein_level "
                  "FROM PRO_RESULTS;"),
        "55|2|QX3676WL0007|15|-1|G1|0|pro obs|12\n");
    EXPECT_EQ(sqlcipherOk(db,
                  "SELECT Slot, GTIN, Observations, hex(ImageSave), quote(Machine_ID), quote(Pexandro_Serial) "
                  "FROM IND_QUIMICOS_RESULTS;"),
        "42|0123|iq obs|FFD8FF00|NULL|NULL\n");
    // The chemical-indicator key is still given by the database.
    sqlcipherOk(db,
        "INSERT INTO IND_QUIMICOS_RESULTS (GTIN, Operator, Entity, Brand, AddID, Batch, Cycle, Time, Temperature, "
        "Book, Sheet) VALUES ('', '', '', '', '', '', '', '', '', '', '');");
    // The insert named no Slot. The one row there had 42, so the database gives 43; a table
    // rebuilt without its integer primary key would not do so.
    EXPECT_EQ(sqlcipherOk(db, "SELECT max(Slot) FROM IND_QUIMICOS_RESULTS;"), "43\n");
    EXPECT_EQ(sqlcipherOk(db, "SELECT id, enabled FROM USERS ORDER BY id;"), "1|1\n2|1\n");
    EXPECT_EQ(sqlcipherOk(db, "SELECT option, value FROM CONFIG ORDER BY option;"),
        "Nivel|3\nUmbral|10\ncompany|Hospital Norte\ndbv|27\n");
    EXPECT_EQ(
        sqlcipherOk(db, "SELECT serial, iqasgroup FROM WASHER; SELECT * FROM WASHER_INSTRUMENT;"), "W-9|G1\n1|1\n");

    // The file and the copies of steps 21 and 23 to 27 need the key; the copy of
    // step 21 holds the plain version-20 database, now encrypted.
    EXPECT_NE(sqlite3Plain(db, "SELECT count(*) FROM CONFIG;").exitCode, 0);
    EXPECT_NE(sqlcipher(db, "SELECT count(*) FROM CONFIG;", "").exitCode, 0);
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 6u);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        // A plain open also fails on a damaged file. Reading the first two copies with the right
        // key, further down, rules that out for them.
        EXPECT_NE(sqlite3Plain(copies[i], "SELECT count(*) FROM CONFIG;").exitCode, 0);
        EXPECT_NE(sqlcipher(copies[i], "SELECT count(*) FROM CONFIG;", sha256Hex("wrong")).exitCode, 0);
    }
    EXPECT_EQ(sqlcipherOk(copies[0], "SELECT value FROM CONFIG WHERE option = 'dbv'; SELECT count(*) FROM RESULTS;"),
        "20\n2\n");
    EXPECT_EQ(sqlcipherOk(copies[1], "SELECT value FROM CONFIG WHERE option = 'dbv';"), "22\n");
    EXPECT_FALSE(std::filesystem::exists(db.string() + ".encrypting"));
}

// These tables are too old to tell a version, so "abc" counts as 0 and the upgrade starts at step
// 1. A readable "9" starts at step 10. In newer databases an unreadable version is worked out from
// the tables instead, as later tests check.
TEST_F(SchemaUpgrade, LowOrUnreadableVersionRunsTheEarlySteps)
{
    struct Case {
        const char* dbv;
        bool withAppLog; // step 10 meets a log table that is already there
        int firstStep;
    };
    const Case cases[] = { { "abc", false, 1 }, { "", false, 1 }, { "9", true, 10 } };
    for (const Case& c : cases) {
        // The cases share one data directory, so the database, copies and log of the round before
        // have to go first. Otherwise old log lines would satisfy the checks of this round.
        std::filesystem::remove(databasePath());
        for (const auto& copy : backups())
            std::filesystem::remove(copy);
        std::filesystem::remove(dataPath() / "quorvel.log");
        // Opened again after its file was removed, so that this round's lines go to a file that
        // logTexts can find under its name.
        logFile().open(dataDir());
        buildPlainFixture(v10Fixture(c.dbv, c.withAppLog));

        auto module = openModule();
        const auto log = logTexts();
        EXPECT_TRUE(contains(log, std::string("DBV: ") + c.dbv)) << c.dbv;
        EXPECT_TRUE(contains(log, "UpgradeDB (" + std::to_string(c.firstStep - 1) + ")")) << c.dbv;
        // Checks both directions: steps from firstStep on must be announced, and earlier ones must
        // not be. For "9" that means nothing for 1 to 9 and a line for each of 10 to 27.
        for (int v = 1; v <= 27; ++v)
            EXPECT_EQ(contains(log, "Upgrading schema to version " + std::to_string(v)), v >= c.firstStep)
                << c.dbv << " " << v;
        EXPECT_EQ(tableInfo(databasePath(), "APPLOG"), currentSchema().at("APPLOG")) << c.dbv;
        EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT value FROM CONFIG WHERE option = 'dbv';"), "27\n") << c.dbv;
    }
}

TEST_F(SchemaUpgrade, FailedEncryptionLeavesThePlainDatabase)
{
    buildPlainFixture(v20Fixture());
    // The encrypted copy cannot take its temporary name.
    setTemporaryTagForTesting(QStringLiteral("TEST01"));
    // The fixed tag makes the temporary name known in advance, and a directory standing there
    // cannot be opened as a file for writing. The step thus fails before the real database is
    // replaced.
    std::filesystem::create_directory(dataPath() / "quorvelp.db~quorvel-tmp-TEST01");
    auto module = makeModule();
    EXPECT_EQ(module->DataModuleCreate(), DataModuleStatus::UpgradeFailed);
    // The tag outlives the module, so it is set back here rather than left for later starts.
    setTemporaryTagForTesting({});
    EXPECT_FALSE(module->IsEncrypted());
    EXPECT_EQ(sqlite3Plain(databasePath(), "SELECT value FROM CONFIG WHERE option = 'dbv';").out, "20\n");
    EXPECT_EQ(countStartingWith(logTexts(), "UpgradeSchema_v21 : FAILURE ("), 1u);
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 1u);
    // The copy is already encrypted although the database itself stayed plain: copying comes
    // before the step's own work and does not depend on its success.
    EXPECT_EQ(sqlcipherOk(copies[0], "SELECT value FROM CONFIG WHERE option = 'dbv';"), "20\n");
    ASSERT_EQ(m_notifier.notices.size(), 1u);
    EXPECT_TRUE(m_notifier.notices[0].text.contains(QString::fromStdString(copies[0].string())));

    // Once the way is clear, the next start encrypts it.
    std::filesystem::remove(dataPath() / "quorvelp.db~quorvel-tmp-TEST01");
    auto again = openModule();
    EXPECT_TRUE(again->IsEncrypted());
    EXPECT_NE(sqlite3Plain(databasePath(), "SELECT count(*) FROM CONFIG;").exitCode, 0);
}

TEST_F(SchemaUpgrade, Version26OnlyMakesTheLastCopy)
{
    // No fixture is built, so this start creates a database of the current version. Resetting the
    // module closes it before the tool changes the file.
    openModule().reset();
    for (const auto& copy : backups())
        std::filesystem::remove(copy);
    // Only the number goes back. The tables already have their current form, so step 27 has to
    // accept them as they are.
    sqlcipherOk(databasePath(), "UPDATE CONFIG SET value = '26' WHERE option = 'dbv';");
    const std::size_t before = logTexts().size();

    auto module = openModule();
    const auto log = logTexts();
    // The log goes on from one start to the next. Cutting it at the count taken before keeps the
    // lines of the first start out of the checks.
    const std::vector<std::string> run(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    EXPECT_TRUE(contains(run, "UpgradeDB (26)"));
    EXPECT_TRUE(contains(run, "UpgradeSchema_v27 : SUCCESS"));
    EXPECT_EQ(countStartingWith(run, "Upgrading schema to version "), 1u);
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(sqlcipherOk(copies[0], "SELECT value FROM CONFIG WHERE option = 'dbv';"), "26\n");
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT value FROM CONFIG WHERE option = 'dbv';"), "27\n");
}

// The sqlcipher tool can leave a database in WAL mode, which a byte copy cannot take as
// it is: the start returns it to the rollback journal and makes its copy, every row kept.
TEST_F(SchemaUpgrade, ADatabaseInWalModeIsReturnedToTheRollbackJournalAndCopied)
{
    openModule().reset();
    for (const auto& copy : backups())
        std::filesystem::remove(copy);
    EXPECT_EQ(sqlcipherOk(databasePath(),
                  "PRAGMA journal_mode = WAL; UPDATE CONFIG SET value = '26' WHERE option = 'dbv'; "
                  "INSERT OR REPLACE INTO CONFIG (option, value) VALUES ('company', 'Sala 3');"),
        "wal\n");
    // WAL mode is recorded in the database file, so a new connection still sees it. Without this
    // precondition the test could pass on a database that never needed converting.
    ASSERT_EQ(sqlcipherOk(databasePath(), "PRAGMA journal_mode;"), "wal\n");

    auto module = makeModule();
    ASSERT_EQ(module->DataModuleCreate(), DataModuleStatus::Ready);
    module.reset();
    EXPECT_EQ(sqlcipherOk(databasePath(),
                  "PRAGMA journal_mode; SELECT value FROM CONFIG WHERE option = 'dbv';"
                  " SELECT value FROM CONFIG WHERE option = 'company';"),
        "delete\n27\nSala 3\n");
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 1u);
    // The copy holds version 26, the state before step 27, together with the company name that was
    // written in WAL mode.
    EXPECT_EQ(sqlcipherOk(copies[0],
                  "SELECT value FROM CONFIG WHERE option = 'dbv'; SELECT value FROM CONFIG WHERE option = 'company';"
                  " PRAGMA integrity_check;"),
        "26\nSala 3\nok\n");
    // The next start finds nothing to do.
    EXPECT_EQ(makeModule()->DataModuleCreate(), DataModuleStatus::Ready);
}

TEST_F(SchemaUpgrade, EveryCopyOfOneSecondStaysUnderItsOwnName)
{
    // A small database goes through all eleven copies within one second.
    m_clockMoves = false;
    buildPlainFixture(v10Fixture("10", true));
    // The module is a temporary that is destroyed at the end of this statement, so the database is
    // closed before the copies are examined.
    const QString last = openModule()->LastBackupFileName();
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 11u);
    // The first keeps the plain name; the later ones sort after it in the order made.
    EXPECT_EQ(copies[0].filename(), "quorvelp [Backup 2024.05.06 07-08-09].db");
    for (std::size_t i = 1; i < copies.size(); ++i) {
        // The number is the copy's place counted from 1, so the second copy ends in _02 and the
        // eleventh in _11. Two digits keep _02 before _10 when sorted as text, and the plain name
        // comes first because '.' sorts before '_'.
        char expected[64];
        std::snprintf(expected, sizeof expected, "quorvelp [Backup 2024.05.06 07-08-09]_%02zu.db", i + 1);
        EXPECT_EQ(copies[i].filename(), expected);
    }
    // Each holds the state before its own step and opens with the key only.
    const char* versions[] = { "14", "15", "16", "18", "19", "20", "22", "23", "24", "25", "26" };
    for (std::size_t i = 0; i < copies.size(); ++i) {
        EXPECT_NE(sqlite3Plain(copies[i], "SELECT count(*) FROM CONFIG;").exitCode, 0) << copies[i];
        EXPECT_EQ(sqlcipherOk(copies[i],
                      "SELECT value FROM CONFIG WHERE option = 'dbv'; SELECT count(*) FROM RESULTS;"
                      " PRAGMA integrity_check;"),
            std::string(versions[i]) + "\n4\nok\n")
            << copies[i];
    }
    EXPECT_EQ(copies.back().string(), last.toStdString());
}

TEST_F(SchemaUpgrade, ACopyNeverReplacesAFileOfItsName)
{
    // A copy of an earlier start in the same second, and a file made by hand under the next
    // name, both stay as they are.
    m_clockMoves = false;
    buildPlainFixture(v20Fixture());
    const auto first = dataPath() / "quorvelp [Backup 2024.05.06 07-08-09].db";
    const auto second = dataPath() / "quorvelp [Backup 2024.05.06 07-08-09]_02.db";
    testsupport::writeFile(first, "an earlier copy");
    testsupport::writeFile(second, "made by hand");
    {
        auto module = openModule();
        // Two names are taken, so the six copies of steps 21 and 23 to 27 get _03 to _08, and the
        // last of them is the one reported.
        EXPECT_EQ(module->LastBackupFileName().toStdString(),
            (dataPath() / "quorvelp [Backup 2024.05.06 07-08-09]_08.db").string());
    }
    // Compared whole: a replaced file would hold a database's bytes.
    EXPECT_TRUE(testsupport::readFile(first) == "an earlier copy") << "the earlier copy was replaced";
    EXPECT_TRUE(testsupport::readFile(second) == "made by hand") << "the file made by hand was replaced";
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 8u);
    // Steps 21 and 23 to 27 took the names from _03 on.
    const char* versions[] = { "20", "22", "23", "24", "25", "26" };
    // The two planted files sort first, so the real copies begin at index 2, where the copy of
    // step 21 holds version 20.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(sqlcipherOk(copies[i + 2], "SELECT value FROM CONFIG WHERE option = 'dbv';"),
            std::string(versions[i]) + "\n")
            << copies[i + 2];
}

TEST_F(SchemaUpgrade, FailedStepKeepsThePreviousVersionAndItsData)
{
    // A register table of an unknown earlier form: step 24 cannot fill it.
    buildPlainFixture(v20Fixture() + "CREATE TABLE STERILIZER (id INTEGER PRIMARY KEY, name TEXT);");
    auto module = makeModule();
    EXPECT_EQ(module->DataModuleCreate(), DataModuleStatus::UpgradeFailed);
    EXPECT_THROW((void)module->GetConfigValue(QStringLiteral("dbv")), db::DatabaseError); // closed, not half-used
    const auto db = databasePath();

    // Steps 21 to 23 were committed one by one, so the failure undoes step 24 alone and the
    // database stays at the last version it reached.
    EXPECT_EQ(sqlcipherOk(db, "SELECT value FROM CONFIG WHERE option = 'dbv';"), "23\n");
    // Nothing of step 24 is there: no new columns, the old register, the dropped columns still present.
    const Columns results = tableInfo(db, "RESULTS");
    // The 31 columns of kResultColumnsV10 and Process, DValue and Lote make 34, so step 24 has
    // left no column behind.
    EXPECT_EQ(results.size(), 34u);
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                  [](const std::string& c) { return c.rfind("Nivel|", 0) == 0 || c.rfind("Group_ID|", 0) == 0; }),
        0);
    // Naming the columns that step 24 drops is itself a check: if the drop had outlived the
    // rollback, the SELECT would fail.
    EXPECT_EQ(sqlcipherOk(db,
                  "SELECT count(*) FROM STERILIZER; SELECT Load_number, QuantityLog, Additional_Info "
                  "FROM IND_QUIMICOS_RESULTS; SELECT count(*) FROM CONFIG WHERE option = 'Nivel';"),
        "0\nload|quantity|\n0\n");

    const auto log = logTexts();
    EXPECT_TRUE(contains(log, "UpgradeSchema_v23 : SUCCESS"));
    EXPECT_EQ(countStartingWith(log, "UpgradeSchema_v24 : FAILURE ("), 1u);
    EXPECT_TRUE(contains(log, "Rolling back schema upgrade"));
    EXPECT_TRUE(contains(log, "Rollback done"));
    EXPECT_FALSE(contains(log, "Upgrading schema to version 25"));

    // The copy made by step 24 holds the state before it and opens with the key.
    const auto copies = backups();
    ASSERT_EQ(copies.size(), 3u); // steps 21, 23 and 24
    EXPECT_EQ(
        sqlcipherOk(copies.back(), "SELECT value FROM CONFIG WHERE option = 'dbv'; SELECT count(*) FROM RESULTS;"),
        "23\n2\n");
    EXPECT_NE(sqlite3Plain(copies.back(), "SELECT count(*) FROM sqlite_master;").exitCode, 0);
    EXPECT_EQ(module->LastBackupFileName(), QString::fromStdString(copies.back().string()));

    // The user learns which step failed, where the database stays and which copy to keep.
    ASSERT_EQ(m_notifier.notices.size(), 1u);
    const auto& notice = m_notifier.notices[0];
    EXPECT_EQ(notice.severity, UserNotifier::Severity::Error);
    EXPECT_TRUE(notice.text.contains(QStringLiteral("version 24")));
    EXPECT_TRUE(notice.text.contains(QStringLiteral("version 23")));
    EXPECT_TRUE(notice.text.contains(QString::fromStdString(copies.back().string())));
    EXPECT_FALSE(notice.text.contains(QLatin1Char('#')));

    // A later start meets the same step again instead of skipping it.
    m_notifier.notices.clear();
    auto again = makeModule();
    EXPECT_EQ(again->DataModuleCreate(), DataModuleStatus::UpgradeFailed);
    EXPECT_EQ(sqlcipherOk(db, "SELECT value FROM CONFIG WHERE option = 'dbv';"), "23\n");
    // The log keeps the lines of both starts, hence two failures, while the notices were cleared
    // in between and show one.
    EXPECT_EQ(countStartingWith(logTexts(), "UpgradeSchema_v24 : FAILURE ("), 2u);
    EXPECT_EQ(m_notifier.notices.size(), 1u);
}

TEST_F(SchemaUpgrade, StepWithoutCopyNamesTheDatabaseItself)
{
    // Step 11 cannot keep the old results table aside when the name is taken.
    buildPlainFixture(v10Fixture("10", true) + "CREATE TABLE RESULTS_V10 (x);");
    auto module = makeModule();
    EXPECT_EQ(module->DataModuleCreate(), DataModuleStatus::UpgradeFailed);
    EXPECT_EQ(
        sqlcipherOk(databasePath(), "SELECT value FROM CONFIG WHERE option = 'dbv'; SELECT count(*) FROM RESULTS;", ""),
        "10\n4\n");
    // Copies begin with step 15, so a failure in step 11 has none to offer, and the notice below
    // has to end with the name of the database itself.
    EXPECT_TRUE(backups().empty());
    ASSERT_EQ(m_notifier.notices.size(), 1u);
    EXPECT_TRUE(
        m_notifier.notices[0].text.endsWith(QStringLiteral("quorvelp.db\r\rPlease contact the technical service.")))
        << m_notifier.notices[0].text.toStdString();
}

TEST_F(SchemaUpgrade, AnUnreadableVersionIsTakenFromTheTables)
{
    buildPlainFixture(v20Fixture());
    openModule().reset();
    // Two ways to lose the version, a missing row and a text that is not a number, must lead to
    // the same result.
    for (const char* statement :
        { "DELETE FROM CONFIG WHERE option = 'dbv';", "UPDATE CONFIG SET value = 'x27' WHERE option = 'dbv';" }) {
        openModule().reset();
        // Makes sure the row is there for the UPDATE to spoil. OR IGNORE leaves a row that already
        // exists alone, which rests on the unique index on the option name.
        sqlcipherOk(databasePath(), "INSERT OR IGNORE INTO CONFIG (option, value) VALUES ('dbv', '27');");
        sqlcipherOk(databasePath(), statement);
        for (const auto& copy : backups())
            std::filesystem::remove(copy);
        const std::size_t before = logTexts().size();

        auto module = makeModule();
        ASSERT_EQ(module->DataModuleCreate(), DataModuleStatus::Ready) << statement;
        const auto log = logTexts();
        const std::vector<std::string> run(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
        EXPECT_TRUE(contains(
            run, "* Warning: the stored schema version is missing or not a number; the tables show version 27"))
            << statement;
        EXPECT_EQ(countStartingWith(run, "Upgrading schema to version "), 0u) << statement;
        EXPECT_TRUE(backups().empty()) << statement;
        // The version worked out from the tables has been stored again, and the unchanged D-values
        // show that no scaling step ran over them.
        EXPECT_EQ(sqlcipherOk(databasePath(),
                      "SELECT value FROM CONFIG WHERE option = 'dbv'; SELECT Slot, DValue FROM RESULTS ORDER BY Slot;"),
            "27\n1|2500\n2|3000\n")
            << statement;
    }
}

TEST_F(SchemaUpgrade, AnOlderDatabaseWithoutItsVersionRunsOnlyTheMissingSteps)
{
    std::string sql = v20Fixture();
    // The text must match the fixture's statement exactly. If it is not found, find gives npos and
    // replace throws std::out_of_range, so the test cannot go on with the version still in place.
    sql.replace(sql.find("INSERT INTO CONFIG (option, value) VALUES ('dbv', '20');"),
        std::string("INSERT INTO CONFIG (option, value) VALUES ('dbv', '20');").size(), "");
    buildPlainFixture(sql);
    auto module = openModule();
    const auto log = logTexts();
    EXPECT_TRUE(
        contains(log, "* Warning: the stored schema version is missing or not a number; the tables show version 20"));
    // Version 20 is read from the tables, so the upgrade goes on with step 21 just as if the
    // number had been stored.
    EXPECT_TRUE(contains(log, "UpgradeDB (20)"));
    EXPECT_FALSE(contains(log, "Upgrading schema to version 15")); // D-values are not scaled twice
    EXPECT_EQ(sqlcipherOk(databasePath(),
                  "SELECT value FROM CONFIG WHERE option = 'dbv'; SELECT DValue FROM RESULTS ORDER BY Slot;"),
        "27\n2500\n3000\n");
}

TEST_F(SchemaUpgrade, ARepeatedFailureOnTheUnchangedFileWritesNoFurtherCopy)
{
    // Step 24 cannot fill a register table of an unknown earlier form, at every start.
    buildPlainFixture(v20Fixture() + "CREATE TABLE STERILIZER (id INTEGER PRIMARY KEY, name TEXT);");
    // The temporary module is destroyed with this statement, which closes the database before the
    // next start opens it.
    EXPECT_EQ(makeModule()->DataModuleCreate(), DataModuleStatus::UpgradeFailed);
    const auto first = backups();
    ASSERT_EQ(first.size(), 3u); // steps 21, 23 and 24
    const QString copy = QString::fromStdString(first.back().string());

    // Steps 21 and 23 are not run again since version 23 is stored, and step 24 finds its earlier
    // copy still valid. The list of copies therefore stays at three through the second and third
    // start.
    for (int start = 2; start <= 3; ++start) {
        m_notifier.notices.clear();
        auto module = makeModule();
        EXPECT_EQ(module->DataModuleCreate(), DataModuleStatus::UpgradeFailed) << start;
        EXPECT_EQ(backups(), first) << start;
        EXPECT_EQ(module->LastBackupFileName(), copy) << start;
        EXPECT_TRUE(contains(logTexts(),
            "No new backup copy: the previous start failed at UpgradeSchema_v24 on the unchanged database; its copy is "
                + copy.toStdString()))
            << start;
        // The user is still told which copy holds the state before the step.
        ASSERT_EQ(m_notifier.notices.size(), 1u) << start;
        EXPECT_TRUE(m_notifier.notices[0].text.contains(copy)) << start;
    }
    EXPECT_EQ(countStartingWith(logTexts(), "UpgradeSchema_v24 : FAILURE ("), 3u);

    // A changed file gets its own copy again.
    sqlcipherOk(databasePath(), "INSERT INTO CONFIG (option, value) VALUES ('company2', 'x');");
    // The new CONFIG row alters the file, so the old copy no longer holds its state. Step 24 makes
    // one more, which brings the three copies to four.
    EXPECT_EQ(makeModule()->DataModuleCreate(), DataModuleStatus::UpgradeFailed);
    EXPECT_EQ(backups().size(), 4u);

    // Once the cause is gone the upgrade goes through and forgets the failure.
    sqlcipherOk(databasePath(), "DROP TABLE STERILIZER;");
    auto repaired = openModule();
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT value FROM CONFIG WHERE option = 'dbv';"), "27\n");
    // If this file were still there after a successful upgrade, the failure would not have been
    // forgotten.
    EXPECT_FALSE(std::filesystem::exists(dataPath() / "quorvelp.upgrade-failure"));
}
