// The trail of changes to stored results, read back with the sqlcipher tool: what the
// station's connection records, what it refuses, and what other programs see.
#include "data/store/ChangeTrail.h"
#include "data/datamodule.h"

#include "DbTestSupport.h"
#include "QueryFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvel;
using namespace dbtest;

namespace {

class ChangeTrail : public DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        m_module = openModule();
        // Every change below carries the same time: the start of the fixture's clock.
        m_clockMoves = false;
        execSql(*m_module,
            resultsInsertSql({ .slot = 1, .ticket = 5 }) + resultsInsertSql({ .slot = 2, .op = "luis" })
                + proInsertSql({ .slot = 1 }) + quimicoInsertSql(4, "ana", "0", "0"));
    }
    void TearDown() override
    {
        m_module.reset();
        DataModuleFixture::TearDown();
    }
    // The trail as another program reads it, one record a line.
    std::string trail() const
    {
        return sqlcipherOk(databasePath(),
            "SELECT Table_name, quote(Slot), quote(Start_time IS NOT NULL), quote(Serial), quote(TicketId), Field, "
            "quote(Old_value), quote(New_value), Changed_by, strftime('%Y-%m-%d %H:%M:%S', Changed_at) "
            "FROM RESULT_CHANGES ORDER BY id;");
    }
    void update(const std::string& sql) { execSql(*m_module, sql); }

    std::unique_ptr<TDataModule1> m_module;
};

} // namespace

TEST_F(ChangeTrail, IsATableOfItsOwnThatNoProgramChangesOrDeletes)
{
    const auto db = databasePath();
    EXPECT_EQ(sqlcipherOk(db, "PRAGMA table_info(RESULT_CHANGES);"),
        "0|id|INTEGER|0||1\n1|Table_name|CHAR(32)|1||0\n2|Slot|INTEGER|0||0\n3|Start_time|DATETIME|0||0\n"
        "4|Serial|INTEGER|0||0\n5|TicketId|INTEGER|0||0\n6|Field|CHAR(32)|1||0\n7|Old_value||0||0\n"
        "8|New_value||0||0\n9|Changed_by|CHAR(16)|1||0\n10|Changed_at|DATETIME|1||0\n");
    EXPECT_EQ(sqlcipherOk(db, "PRAGMA index_list(RESULT_CHANGES);"), "0|idxResultChanges|0|c|0\n");
    EXPECT_EQ(sqlcipherOk(db, "PRAGMA index_info(idxResultChanges);"), "0|1|Table_name\n1|2|Slot\n2|3|Start_time\n");
    // Nothing of the recording is stored in the file: only the two guards of the table.
    EXPECT_EQ(sqlcipherOk(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name;"),
        "trgResultChangesKept|RESULT_CHANGES\ntrgResultChangesNotDeleted|RESULT_CHANGES\n");

    {
        SignedInAs admin(QStringLiteral("admin"), 0);
        update("UPDATE RESULTS SET Observations = 'late' WHERE Slot = 1;");
    }
    for (const char* refused : { "UPDATE RESULT_CHANGES SET New_value = 'x';", "DELETE FROM RESULT_CHANGES;" }) {
        const auto r = sqlcipher(db, refused);
        EXPECT_NE(r.exitCode, 0) << refused;
        EXPECT_NE(r.err.find("a change of a stored result is kept as it was recorded"), std::string::npos) << r.err;
        EXPECT_THROW(update(refused), db::DatabaseError) << refused;
    }
    EXPECT_EQ(sqlcipherOk(db, "SELECT count(*), New_value FROM RESULT_CHANGES;"), "1|late\n");

    // Another program changes a result as it always could; the station records nothing of it.
    sqlcipherOk(db, "UPDATE RESULTS SET Observations = 'by hand' WHERE Slot = 2;");
    EXPECT_EQ(sqlcipherOk(db, "SELECT count(*) FROM RESULT_CHANGES;"), "1\n");
}

TEST_F(ChangeTrail, RecordsEachChangedFieldWithTheRowsKeyTheUserAndTheTime)
{
    SignedInAs user(QStringLiteral("marta"), 10);
    struct Case {
        const char* sql;
        const char* records; // what the trail gains, each record without its user and time
    };
    const Case cases[] = {
        // Codes stay numbers, texts texts; null counts as a value of its own.
        { "UPDATE RESULTS SET Visual_result = 1 WHERE Slot = 1;", "RESULTS|1|1|NULL|5|Visual_result|-1|1\n" },
        { "UPDATE RESULTS SET Visual_result = 0, Observations = 'dented' WHERE Slot = 1;",
            "RESULTS|1|1|NULL|5|Visual_result|1|0\nRESULTS|1|1|NULL|5|Observations|NULL|'dented'\n" },
        // A value set to what it was, the stamp of an edit and the computed risk score: nothing.
        { "UPDATE RESULTS SET Visual_result = 0, Last_edit = 2460000.5, SP_risk = 80 WHERE Slot = 1;", "" },
        { "UPDATE RESULTS SET Observations = NULL WHERE Slot = 2;", "" },
        { "UPDATE PRO_RESULTS SET CheckIqas = 0, Last_edit = 1 WHERE Slot = 1;",
            "PRO_RESULTS|1|1|9|0|CheckIqas|1|0\n" },
        { "UPDATE IND_QUIMICOS_RESULTS SET Machine_ID = 'G2', Steril_serial = 'S-9' WHERE Slot = 4;",
            "IND_QUIMICOS_RESULTS|4|0|NULL|NULL|Machine_ID|NULL|'G2'\n"
            "IND_QUIMICOS_RESULTS|4|0|NULL|NULL|Steril_serial|NULL|'S-9'\n" },
        // A statement over several rows: one record per row and field.
        { "UPDATE RESULTS SET Sterilizer = 'Steamy II' WHERE Sterilizer = 'Steamy';",
            "RESULTS|1|1|NULL|5|Sterilizer|'Steamy'|'Steamy II'\nRESULTS|2|1|NULL|0|Sterilizer|'Steamy'|'Steamy "
            "II'\n" },
    };
    std::size_t before = 0;
    for (const Case& c : cases) {
        update(c.sql);
        const std::vector<std::string> all = lines(trail());
        ASSERT_GE(all.size(), before) << c.sql;
        // The fields of one statement may be recorded in any order.
        std::vector<std::string> gained(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        std::vector<std::string> wanted;
        for (const std::string& line : lines(c.records))
            wanted.push_back(line + "|marta|2024-05-06 07:08:09");
        std::sort(gained.begin(), gained.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(gained, wanted) << c.sql;
        before = all.size();
    }
}

TEST_F(ChangeTrail, AChangeThatFailsLeavesNoRecordAndARecordThatCannotBeWrittenFailsTheChange)
{
    SignedInAs admin(QStringLiteral("admin"), 0);
    {
        auto lock = m_module->Lock();
        db::Transaction tx(m_module->db1());
        m_module->db1().exec(QStringLiteral("UPDATE RESULTS SET Visual_result = 1 WHERE Slot = 1"));
        tx.rollback();
    }
    // A statement that fails on its second row takes back the first row's record too.
    EXPECT_THROW(update("UPDATE RESULTS SET Operator = CASE Slot WHEN 1 THEN 'x' ELSE NULL END;"), db::DatabaseError);
    EXPECT_EQ(trail(), "");

    // A trail that another program made unwritable: the change fails and the row keeps its value.
    sqlcipherOk(databasePath(),
        "CREATE TRIGGER full BEFORE INSERT ON RESULT_CHANGES BEGIN SELECT RAISE(ABORT, 'database or disk is full'); "
        "END;");
    try {
        update("UPDATE RESULTS SET Observations = 'lost?' WHERE Slot = 1;");
        ADD_FAILURE() << "the change went through without its record";
    } catch (const db::DatabaseError& e) {
        EXPECT_NE(e.message().indexOf(QStringLiteral("database or disk is full")), -1) << e.what();
    }
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT quote(Observations) FROM RESULTS WHERE Slot = 1;"), "NULL\n");
    EXPECT_EQ(trail(), "");
}

TEST_F(ChangeTrail, AMissingTableIsMadeAtStartAndTheRecordingFollowsANewConnection)
{
    // Another program dropped the table and its guards: a change fails until the next start.
    sqlcipherOk(databasePath(), "DROP TABLE RESULT_CHANGES;");
    EXPECT_THROW(update("UPDATE RESULTS SET Visual_result = 1 WHERE Slot = 1;"), db::DatabaseError);
    m_module.reset();
    m_module = openModule();
    EXPECT_EQ(
        sqlcipherOk(databasePath(), "SELECT count(*) FROM sqlite_master WHERE tbl_name = 'RESULT_CHANGES';"), "4\n");
    {
        auto lock = m_module->Lock();
        m_module->db1().close();
        m_module->openMain(true);
    }
    SignedInAs admin(QStringLiteral("admin"), 0);
    update("UPDATE RESULTS SET Visual_result = 1 WHERE Slot = 1;");
    EXPECT_EQ(
        sqlcipherOk(databasePath(), "SELECT Field, Old_value, New_value FROM RESULT_CHANGES;"), "Visual_result|-1|1\n");
}

TEST_F(ChangeTrail, TheCopiesOfAnUpgradeHoldTheTrail)
{
    {
        SignedInAs admin(QStringLiteral("admin"), 0);
        update("UPDATE RESULTS SET Observations = 'late' WHERE Slot = 1;");
    }
    m_module.reset();
    // A later release finds the database one step behind: its step copies the file first.
    sqlcipherOk(databasePath(), "UPDATE CONFIG SET value = '26' WHERE option = 'dbv';");
    const auto before = backups();
    m_module = openModule();
    std::vector<std::filesystem::path> made;
    for (const auto& copy : backups())
        if (std::find(before.begin(), before.end(), copy) == before.end())
            made.push_back(copy);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(sqlcipherOk(made.front(),
                  "SELECT value FROM CONFIG WHERE option = 'dbv'; "
                  "SELECT Table_name, Slot, Field, New_value, Changed_by FROM RESULT_CHANGES; "
                  "SELECT name FROM sqlite_master WHERE tbl_name = 'RESULT_CHANGES' ORDER BY name;"),
        "26\nRESULTS|1|Observations|late|admin\nRESULT_CHANGES\nidxResultChanges\ntrgResultChangesKept\n"
        "trgResultChangesNotDeleted\n");
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT value FROM CONFIG WHERE option = 'dbv';"), "27\n");
}
