/*
 * Runs the data module's result lists, register queries, row edits and snapshots against a
 * database file, and compares what its queries hold with fixed rows or with the answer of the
 * sqlcipher tool. Tests on the fixture store rows with exec, sign a user in for a scope where the
 * outcome depends on one, call a load, reload or edit method and then read the query member it
 * filled. Those members are shared state: the next load into the same one replaces its rows, so
 * checks have to follow their own load. The last test leaves the module out and reads cells over
 * an in-memory connection.
 */
#include "data/lists/ResultQueries.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/WorkstationFormat.h"
#include "data/datamodule.h"
#include "data/lists/ChangeTexts.h"
#include "data/store/Schema.h"

#include "DbTestSupport.h"
#include "QueryFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

using namespace quorvel;
using namespace dbtest;

namespace {

std::string str(const QString& text)
{
    return text.toStdString();
}

// Goes through rows(), which holds the whole list and not just the pages read so far. A null cell
// becomes an empty string, so this helper cannot tell null from empty text.
std::vector<std::string> columnTexts(const SharedQuery& query, const char* column)
{
    std::vector<std::string> texts;
    for (qsizetype r = 0; r < query.rows().rowCount(); ++r)
        texts.push_back(query.rows().value(r, QString::fromLatin1(column)).toString().toStdString());
    return texts;
}

// A null or non-numeric cell comes out as 0 from toLongLong, so tests that care about null look at
// the QVariant itself.
std::vector<qint64> columnNumbers(const SharedQuery& query, const char* column)
{
    std::vector<qint64> numbers;
    for (qsizetype r = 0; r < query.rows().rowCount(); ++r)
        numbers.push_back(query.rows().value(r, QString::fromLatin1(column)).toLongLong());
    return numbers;
}

// Left without hour and minute it gives midnight, the start of the day. The result is a date-time
// number as EncodeDateTime makes it; a comparison with a stored time column first needs
// DateTimeToJulianDay.
double dayOf(int year, int month, int day, int hour = 0, int minute = 0)
{
    return EncodeDateTime(year, month, day, hour, minute);
}

} // namespace

// Gives each test a module of its own, opened after the base fixture is ready, so no query,
// subscription or sign-in effect carries over from one test to the next.
class ResultQueries : public DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        module = openModule();
    }
    // Reverse order of SetUp: the module is destroyed while the base fixture's state still stands.
    // Left to the unique_ptr, it would live on until the fixture's destructor, after the base had
    // been torn down.
    void TearDown() override
    {
        module.reset();
        DataModuleFixture::TearDown();
    }
    // Takes several statements in one string, which is why the tests join the insert texts with +.
    void exec(const std::string& sql) { execSql(*module, sql); }

    std::unique_ptr<TDataModule1> module;
};

// ---- operator restriction ------------------------------------------------------------------

TEST_F(ResultQueries, OnlyTheAdministratorSeesEveryoneElsesRows)
{
    // Ana has one row in each table. Bob has two results but one protein row and one chemical
    // reading, so only the results list can name an operator twice.
    exec(resultsInsertSql({ .slot = 1, .op = "ana", .spRisk = 50, .cycle = 1, .sterilizer = "Steamy" })
        + resultsInsertSql({ .slot = 2, .op = "bob", .spRisk = 70, .cycle = 2, .sterilizer = "Steamy" })
        + resultsInsertSql({ .slot = 3, .op = "bob", .spRisk = 80, .cycle = 3, .sterilizer = "Autoklav" })
        + proInsertSql({ .slot = 1, .op = "ana" }) + proInsertSql({ .slot = 2, .op = "bob" })
        + quimicoInsertSql(1, "ana", "0", "0") + quimicoInsertSql(2, "bob", "0", "1"));

    struct Case {
        const char* user;
        std::uint8_t level;
        std::vector<std::string> operators; // of every list
        std::vector<std::string> sterilizers;
    };
    // Level 0 lifts the restriction, while levels 10 and 1 both keep a user to their own rows.
    // Bob's two results name two sterilizers, so he gets both of them, in alphabetical order.
    const Case cases[] = {
        { "ana", 10, { "ana" }, { "Steamy" } },
        { "bob", 1, { "bob" }, { "Autoklav", "Steamy" } },
        { "admin", 0, { "ana", "bob" }, { "Autoklav", "Steamy" } },
        // Names compare exactly: another spelling is another user.
        { "Ana", 10, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // The sign-in holds for the life of this object, here one pass of the loop, so it has to
        // stand before the loads.
        SignedInAs user(QString::fromLatin1(c.user), c.level);
        module->LoadResults();
        module->LoadProResults();
        module->LoadIndQuimicosResults();
        module->LoadSterilizers();
        module->LoadSprPerformance(QStringLiteral("Steamy"), QStringLiteral("S-1"));

        // std::unique drops only neighbouring duplicates, hence the sort before it: for the
        // administrator ana, bob, bob becomes ana, bob.
        std::vector<std::string> ops = columnTexts(module->qryResults, "Operator");
        std::sort(ops.begin(), ops.end());
        ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
        EXPECT_EQ(ops, c.operators);
        // These two lists are compared as loaded, without sorting, so their order counts too:
        // ana's row was stored first and comes first.
        EXPECT_EQ(columnTexts(module->qryProResults, "Operator"), c.operators);
        EXPECT_EQ(columnTexts(module->qryIndQuimicosResults, "Operator"), c.operators);
        EXPECT_EQ(columnTexts(module->qrySterilizers, "Sterilizer"), c.sterilizers);
        // Only checks that no foreign row slipped in, as the list may rightly be short. For "Ana"
        // the allowed set is empty, so find returns end for whatever row there is and a single one
        // would fail.
        for (const std::string& op : columnTexts(module->qrySPR_PerfData, "Operator"))
            EXPECT_NE(std::find(c.operators.begin(), c.operators.end(), op), c.operators.end()) << op;
        // A list without rows is still an open one: "Ana" finds nothing, yet the load succeeded.
        EXPECT_TRUE(module->qryResults.isOpen());
    }
}

TEST_F(ResultQueries, ListsHoldEveryColumnAndTheReadingsTheirAgreement)
{
    // The last two arguments are the pair of values that get compared. Equal values give a
    // UserEvaluation of 0, different ones 1, and a missing one null: 0/0 gives 0, 0/1 and 1/0 give
    // 1, NULL/1 gives null.
    exec(quimicoInsertSql(1, "ana", "0", "0") + quimicoInsertSql(2, "ana", "0", "1")
        + quimicoInsertSql(3, "ana", "1", "0") + quimicoInsertSql(4, "ana", "NULL", "1"));
    SignedInAs admin(QStringLiteral("admin"), 0);
    module->LoadIndQuimicosResults();
    const RowSet& rows = module->qryIndQuimicosResults.rows();
    const QStringList expected = {
        QStringLiteral("Slot"),
        QStringLiteral("Date"),
        QStringLiteral("GTIN"),
        QStringLiteral("Operator"),
        QStringLiteral("ExpirationDate"),
        QStringLiteral("ProductionDate"),
        QStringLiteral("Entity"),
        QStringLiteral("Brand"),
        QStringLiteral("AddID"),
        QStringLiteral("Batch"),
        QStringLiteral("Serial"),
        QStringLiteral("VisualResult"),
        QStringLiteral("ResultInd"),
        QStringLiteral("UserEvaluation"),
        QStringLiteral("ImageInd"),
        QStringLiteral("Machine_ID"),
        QStringLiteral("Sterilizer"),
        QStringLiteral("Steril_serial"),
        QStringLiteral("Cycle"),
        QStringLiteral("Time"),
        QStringLiteral("Temperature"),
        QStringLiteral("Package"),
        QStringLiteral("Location"),
        QStringLiteral("Concentration"),
        QStringLiteral("RHumidity"),
        QStringLiteral("DetergentType"),
        QStringLiteral("Book"),
        QStringLiteral("Sheet"),
        QStringLiteral("Prog_number"),
        QStringLiteral("WaterPress"),
        QStringLiteral("WaterHard"),
        QStringLiteral("ImageSave"),
        QStringLiteral("Observations"),
        QStringLiteral("Pexandro_Serial"),
    };
    // Compares names and positions alike. UserEvaluation has to stand directly after VisualResult
    // and ResultInd, the pair it is derived from.
    EXPECT_EQ(rows.columns(), expected);
    ASSERT_EQ(rows.rowCount(), 4);
    EXPECT_EQ(rows.value(0, u"UserEvaluation"), QVariant::fromValue<qint64>(0));
    EXPECT_EQ(rows.value(1, u"UserEvaluation"), QVariant::fromValue<qint64>(1));
    // Asks for the column in lower case on purpose: the lookup by name ignores case.
    EXPECT_EQ(rows.value(2, u"userevaluation"), QVariant::fromValue<qint64>(1));
    EXPECT_TRUE(rows.value(3, u"UserEvaluation").isNull());
    // Rows remember the reading they came from.
    EXPECT_EQ(rows.rowId(2), 3);

    // The other two lists add no derived column, so their names must equal those of the table
    // definition, in the same order.
    module->LoadResults();
    EXPECT_EQ(module->qryResults.rows().columns(), schema::ResultsTable().columnNames());
    module->LoadProResults();
    EXPECT_EQ(module->qryProResults.rows().columns(), schema::ProResultsTable().columnNames());
}

// ---- filters and orders ----------------------------------------------------------------------

TEST_F(ResultQueries, FiltersBindTheirValuesAndAcceptOnlyListColumns)
{
    // The brands are picked for the pattern cases: "v_r%" fits Vireo, vortex and V_ro but not
    // Ab'c. Cycles 5, 12, 7 and 9 make the ascending order of slots 1, 3, 4, 2.
    exec(resultsInsertSql({ .slot = 1, .op = "ana", .brand = "Vireo", .cycle = 5 })
        + resultsInsertSql({ .slot = 2, .op = "ana", .brand = "vortex", .cycle = 12 })
        + resultsInsertSql({ .slot = 3, .op = "bob", .brand = "V_ro", .cycle = 7 })
        + resultsInsertSql({ .slot = 4, .op = "bob", .brand = "Ab'c", .cycle = 9 }));
    SignedInAs admin(QStringLiteral("admin"), 0);
    using Op = Condition::Op;
    struct Case {
        const char* what;
        ResultSelection selection;
        // Expected slots: in list order where the case names a sort column, otherwise ascending.
        std::vector<qint64> found;
    };
    // With two conditions both must hold: ana has cycles 5 and 12, and "greater than 6" leaves
    // slot 2. LikeAny needs one fitting pattern, so an empty pattern list matches no row instead
    // of dropping the condition.
    const Case cases[] = {
        { "no filter, ascending cycle", { {}, QStringLiteral("Cycle"), false }, { 1, 3, 4, 2 } },
        { "descending, column name in another case", { {}, QStringLiteral("cycle"), true }, { 2, 4, 3, 1 } },
        // The user's own "_" stays a wildcard and letters match regardless of case.
        { "like with the user's wildcard",
            { { { QStringLiteral("Brand"), Op::Like, QStringLiteral("v_r%") } }, QStringLiteral("Slot"), false },
            { 1, 2, 3 } },
        { "quote in a value is only a value",
            { { { QStringLiteral("Brand"), Op::Equal, QStringLiteral("Ab'c") } }, {}, false }, { 4 } },
        { "a value that reads like SQL matches nothing",
            { { { QStringLiteral("Brand"), Op::Like, QStringLiteral("x' OR '1'='1") } }, {}, false }, {} },
        { "two conditions",
            { { { QStringLiteral("Operator"), Op::Equal, QStringLiteral("ana") },
                  { QStringLiteral("Cycle"), Op::Greater, 6 } },
                {}, false },
            { 2 } },
        { "any of several patterns",
            { { { QStringLiteral("Brand"), Op::LikeAny,
                  QStringList { QStringLiteral("ab%"), QStringLiteral("vor%") } } },
                QStringLiteral("Slot"), false },
            { 2, 4 } },
        { "no pattern at all", { { { QStringLiteral("Brand"), Op::LikeAny, QStringList {} } }, {}, false }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        module->ReloadResultList(ResultList::Results, c.selection);
        std::vector<qint64> found = columnNumbers(module->qryResults, "Slot");
        // Without a sort column the test does not rely on the order of the rows, so the slots are
        // sorted to match how the expected ones are written.
        if (c.selection.sortColumn.isEmpty())
            std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found);
    }

    // Names outside the fixed list never reach the statement.
    const ResultSelection refused[] = {
        { {}, QStringLiteral("Cycle; DROP TABLE RESULTS"), false },
        { {}, QStringLiteral("UserEvaluation"), false }, // a column of another list
        { { { QStringLiteral("1=1 OR Brand"), Op::Equal, 1 } }, {}, false },
        { { { QStringLiteral("\"Brand\""), Op::Equal, 1 } }, {}, false },
    };
    for (const ResultSelection& selection : refused) {
        try {
            module->ReloadResultList(ResultList::Results, selection);
            ADD_FAILURE() << "accepted " << selection.sortColumn.toStdString();
        } catch (const db::DatabaseError& e) {
            // Code 0, the value SQLite uses for no error, marks a name that was turned down
            // beforehand, as opposed to a statement the engine failed to run.
            EXPECT_EQ(e.code(), 0);
        }
    }
    // Asked through the separate tool: the table still exists and holds its four rows, so the DROP
    // in the first refused name did not run.
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT count(*) FROM RESULTS;"), "4\n");
}

TEST_F(ResultQueries, OperatorRestrictionComesBeforeTheFilterAndTheOrder)
{
    // Bob's cycle 2 lies between ana's 3 and 1, so a leak of his row would show in the middle of
    // the sorted list.
    exec(resultsInsertSql({ .slot = 1, .op = "ana", .cycle = 3 })
        + resultsInsertSql({ .slot = 2, .op = "bob", .cycle = 2 })
        + resultsInsertSql({ .slot = 3, .op = "ana", .cycle = 1 }));
    SignedInAs ana(QStringLiteral("ana"), 10);
    // A filter built for another user does not widen the list.
    module->ReloadResultList(ResultList::Results,
        { { { QStringLiteral("Operator"), Condition::Op::Like, QStringLiteral("%") } }, QStringLiteral("Cycle"),
            false });
    // Ana's slots 1 and 3 have cycles 3 and 1, so ascending cycles give 3, 1. The "%" pattern fits
    // bob's row as well, but it is joined to the operator condition and cannot replace it.
    EXPECT_EQ(columnNumbers(module->qryResults, "Slot"), (std::vector<qint64> { 3, 1 }));
    // The signed-in operator is bound first, as ?1, and the values of the caller's conditions
    // follow it. Anything that adds parameters has to keep this numbering.
    EXPECT_EQ(module->qryResults.parameters().front(), QVariant(QStringLiteral("ana")));
    EXPECT_TRUE(module->qryResults.statement().contains(QStringLiteral("\"Operator\" = ?1")));
}

TEST_F(ResultQueries, ReadingsSortOnTheirAgreement)
{
    // The pairs 0/1, 1/1 and 0/1 give a UserEvaluation of 1, 0 and 1, so slot 2 is the only row
    // with the lowest value.
    exec(quimicoInsertSql(1, "ana", "0", "1") + quimicoInsertSql(2, "ana", "1", "1")
        + quimicoInsertSql(3, "ana", "0", "1"));
    SignedInAs admin(QStringLiteral("admin"), 0);
    module->ReloadResultList(ResultList::IndQuimicosResults,
        { { { QStringLiteral("AddID"), Condition::Op::LikeAny, QStringList { QStringLiteral("mn26") } } },
            QStringLiteral("UserEvaluation"), false });
    // Only the first row is checked, because slots 1 and 3 tie on 1.
    EXPECT_EQ(columnNumbers(module->qryIndQuimicosResults, "Slot").front(), 2);
    // The pattern "mn26" has no wildcard, so it must fit the whole AddID apart from letter case.
    // All three rows coming back shows that it did.
    EXPECT_EQ(module->qryIndQuimicosResults.rows().rowCount(), 3);
}

// ---- sterilizer lists and risk-score data ----------------------------------------------------

TEST_F(ResultQueries, SterilizersAreDistinctAndOrdered)
{
    // Slots 1 and 4 name the same pair of sterilizer and serial, so four results leave three
    // entries.
    exec(resultsInsertSql({ .slot = 1, .sterilizer = "Steamy", .sterilSerial = "S-2" })
        + resultsInsertSql({ .slot = 2, .sterilizer = "Autoklav", .sterilSerial = "A-9" })
        + resultsInsertSql({ .slot = 3, .sterilizer = "Steamy", .sterilSerial = "S-1" })
        + resultsInsertSql({ .slot = 4, .sterilizer = "Steamy", .sterilSerial = "S-2" }));
    SignedInAs admin(QStringLiteral("admin"), 0);
    module->LoadSterilizers();
    EXPECT_EQ(module->qrySterilizers.rows().columns(),
        (QStringList { QStringLiteral("Sterilizer"), QStringLiteral("Steril_serial") }));
    // Ordered by sterilizer and then by serial: Autoklav A-9 comes before Steamy S-1 and S-2,
    // although S-2 was stored first.
    EXPECT_EQ(columnTexts(module->qrySterilizers, "Steril_serial"), (std::vector<std::string> { "A-9", "S-1", "S-2" }));
}

TEST_F(ResultQueries, SprPerformanceHasOneScoredRowPerCycle)
{
    // Of these rows only cycles 3 and 5 qualify for Steamy S-1. The score of 101 is kept, as a
    // score has to be above 0 but is not cut off at 100. Cycle 5 is stored twice and must appear
    // once.
    exec(resultsInsertSql({ .slot = 1, .start = "2024-01-01 08:00:00", .spRisk = 55, .cycle = 5 })
        + resultsInsertSql({ .slot = 2, .start = "2024-01-01 08:00:00", .spRisk = 55, .cycle = 5 })
        + resultsInsertSql({ .slot = 3, .start = "2024-01-01 09:00:00", .spRisk = 101, .cycle = 3 })
        + resultsInsertSql({ .slot = 4, .spRisk = 0, .cycle = 4 }) // not scored above 0
        + resultsInsertSql({ .slot = 5, .spRisk = -1, .cycle = 6 }) // not computed
        + resultsInsertSql({ .slot = 6, .spRisk = 80, .cycle = 7, .sterilSerial = "S-2" }) // another machine
        + resultsInsertSql({ .slot = 7, .spRisk = 80, .cycle = 8, .sterilizer = "steamy" })); // brand compares exactly
    SignedInAs admin(QStringLiteral("admin"), 0);
    module->LoadSprPerformance(QStringLiteral("Steamy"), QStringLiteral("S-1"));
    // Ascending by cycle, not by time or storage: cycle 3 started an hour after cycle 5 and was
    // stored later, yet comes first.
    EXPECT_EQ(columnNumbers(module->qrySPR_PerfData, "Cycle"), (std::vector<qint64> { 3, 5 }));
    // The cycle's row is the first one stored.
    EXPECT_EQ(columnNumbers(module->qrySPR_PerfData, "Slot"), (std::vector<qint64> { 3, 1 }));
}

// ---- control-chart period --------------------------------------------------------------------

TEST_F(ResultQueries, IqasPeriodTakesTheFirstDayAndLeavesOutTheLast)
{
    // The first five rows test the edges of a period from March 1 to March 31. Midnight on March 1
    // is in and one second earlier is out; 23:59 on March 30 is in and 08:00 on March 31 is out.
    // Slot 5 shows that a result of 3 qualifies, while slot 8 with 2 does not.
    exec(proInsertSql({ .slot = 1, .finish = "2021-03-30 23:59:00" })
        + proInsertSql({ .slot = 2, .finish = "2021-03-31 08:00:00" })
        + proInsertSql({ .slot = 3, .finish = "2021-03-01 00:00:00" })
        + proInsertSql({ .slot = 4, .finish = "2021-02-28 23:59:59" })
        + proInsertSql({ .slot = 5, .finish = "2021-03-10 10:00:00", .result = 3 })
        // Rows that do not qualify although they lie in the period:
        + proInsertSql({ .slot = 6, .finish = "2021-03-10 10:00:00", .mode = 0 })
        + proInsertSql({ .slot = 7, .finish = "2021-03-10 10:00:00", .checkIqas = 0 })
        + proInsertSql({ .slot = 8, .finish = "2021-03-10 10:00:00", .result = 2 })
        + proInsertSql({ .slot = 9, .finish = "2021-03-10 10:00:00", .washer = "ACME" })
        + proInsertSql({ .slot = 10, .finish = "2021-03-10 10:00:00", .washerSerial = "W-2" })
        + proInsertSql({ .slot = 11, .finish = "2021-03-10 10:00:00", .group = "G2" })
        + proInsertSql({ .slot = 12, .finish = "2021-03-10 11:00:00", .checkIqas = -1 }));
    // Times of day in the bounds do not count: both are whole days.
    module->LoadIqasPeriodData(QStringLiteral("W-1"), QStringLiteral("Acme"), dayOf(2021, 3, 1, 15, 30),
        dayOf(2021, 3, 31, 23, 0), QStringLiteral("G1"));
    // The rows come as stored and not by finish time: slot 3 finished first but follows slot 1.
    // Slot 12 belongs to them because a checkIqas of -1 counts as set; only 0 in slot 7 excludes a
    // row.
    EXPECT_EQ(columnNumbers(module->qryTmp, "Slot"), (std::vector<qint64> { 1, 3, 5, 12 }));
    // The period goes into qryTmp, which the washer checks and the washer group list fill too, so
    // it must be read before any of those run.
    EXPECT_EQ(module->qryTmp.rows().columns(), schema::ProResultsTable().columnNames());
}

// ---- registers -------------------------------------------------------------------------------

TEST_F(ResultQueries, RegisterChecksCompareWithLikeOrExactly)
{
    // The two washer brands differ only in case, which tells an exact comparison from LIKE. The
    // serial ZX_9 contains a real underscore, which LIKE in turn reads as any one character.
    exec("INSERT INTO WASHER (serial, brand, Start_time, Period, measurements, CantInstr, iqasgroup) VALUES "
         "('AB12', 'Acme', 2459000.5, 0, 1, 0, 'Line 1'), ('ZX_9', 'ACME', 2459000.5, 0, 1, 0, 'Line 2');"
         "INSERT INTO STERILIZER (serial, brand, stegroup) VALUES ('S-100', 'Steamy', 'Central');");
    struct Case {
        const char* serial;
        const char* brand;
        const char* group;
        // The two answers are not opposites, so each has its own column. For "zx%" with brand
        // "Acme" the exact brand finds no washer, yet LIKE matches ACME, so the washer is neither
        // existing nor unknown.
        bool washerExists;
        bool washerUnknown;
    };
    const Case cases[] = {
        { "ab%", "Acme", "%", true, false },
        // The brand of the existence check compares exactly; the unknown check uses LIKE.
        { "zx%", "Acme", "%", false, false },
        { "zx%", "ACME", "line _", true, false },
        // "_" is a wildcard in the user's text as well.
        { "ZX_9", "ACME", "%", true, false },
        { "a_12", "Acme", "%", true, false },
        { "AB1", "Acme", "%", false, true },
        { "%", "%", "Line 3", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " / " + c.brand + " / " + c.group);
        const QString serial = QString::fromLatin1(c.serial);
        const QString brand = QString::fromLatin1(c.brand);
        const QString group = QString::fromLatin1(c.group);
        EXPECT_EQ(module->WasherExists(serial, brand, group), c.washerExists);
        // WasherExists leaves the rows it found in qryTmp, so the query is looked at right after
        // that call and before the next check runs.
        EXPECT_EQ(module->qryTmp.isEmpty(), !c.washerExists);
        EXPECT_EQ(module->IsWasherUnknown(serial, brand, group), c.washerUnknown);
    }
    EXPECT_TRUE(module->WasherGroupExists(QStringLiteral("LINE%")));
    EXPECT_FALSE(module->WasherGroupExists(QStringLiteral("Line")));
    // Same split as for washers: serial and group go through LIKE, the brand is exact. That is why
    // "steamy" fails in the next line although the serial fits.
    EXPECT_TRUE(module->SterilizerExists(QStringLiteral("s-1%"), QStringLiteral("Steamy"), QStringLiteral("cent%")));
    EXPECT_FALSE(module->SterilizerExists(QStringLiteral("s-1%"), QStringLiteral("steamy"), QStringLiteral("%")));
    EXPECT_TRUE(module->SterilizerGroupExists(QStringLiteral("central")));
    EXPECT_FALSE(module->SterilizerGroupExists(QStringLiteral("Centra")));
    // Left by the last group check, which found nothing: a miss is an open query without rows, not
    // a closed one.
    EXPECT_TRUE(module->qryTmpS.isOpen());
    EXPECT_TRUE(module->qryTmpS.isEmpty());
}

TEST_F(ResultQueries, RegisterListsAndLookups)
{
    // Different groups, serials and measurements let a single column show which washer a lookup
    // returned.
    exec("INSERT INTO WASHER (serial, brand, Start_time, Period, measurements, CantInstr, iqasgroup) VALUES "
         "('W-1', 'Acme', 2459000.5, 0, 4, 0, 'Line 1'), ('W-2', 'Lavo', 2459001.5, 0, 1, 0, 'Line 2');"
         "INSERT INTO STERILIZER (serial, brand, stegroup) VALUES ('S-1', 'Steamy', 'Central');");
    // The washer list and the lookups by group and by id all fill qryIQAS, so each call below
    // replaces the rows of the one before.
    module->LoadWashers();
    EXPECT_EQ(columnTexts(module->qryIQAS, "iqasgroup"), (std::vector<std::string> { "Line 1", "Line 2" }));
    EXPECT_EQ(module->qryIQAS.rows().columns(), schema::FindTable(u"WASHER")->columnNames());
    module->LoadWasherByGroup(QStringLiteral("Line 2"));
    EXPECT_EQ(columnTexts(module->qryIQAS, "serial"), (std::vector<std::string> { "W-2" }));
    module->LoadWasherByGroup(QStringLiteral("line 2")); // equality is exact
    EXPECT_TRUE(module->qryIQAS.isOpen());
    EXPECT_TRUE(module->qryIQAS.isEmpty());
    // No id was inserted, so this relies on the first row of a fresh table getting id 1. That is
    // W-1, with 4 measurements.
    module->LoadWasherById(1);
    EXPECT_EQ(columnNumbers(module->qryIQAS, "measurements"), (std::vector<qint64> { 4 }));
    module->LoadSterilizerById(1);
    EXPECT_EQ(columnTexts(module->qrySTE, "stegroup"), (std::vector<std::string> { "Central" }));
    // Washer groups go to qryTmp and sterilizer groups to qryTmpS, so loading one does not
    // displace the other. Both give the row's id and the group ahead of brand and serial.
    module->LoadWasherGroups();
    EXPECT_EQ(module->qryTmp.rows().columns(),
        (QStringList {
            QStringLiteral("id"), QStringLiteral("iqasgroup"), QStringLiteral("brand"), QStringLiteral("serial") }));
    module->LoadSterilizerGroups();
    EXPECT_EQ(module->qryTmpS.rows().columns(),
        (QStringList {
            QStringLiteral("id"), QStringLiteral("stegroup"), QStringLiteral("brand"), QStringLiteral("serial") }));
    EXPECT_EQ(module->qryTmpS.rows().rowCount(), 1);
}

TEST_F(ResultQueries, UpdateWasherPeriodWritesTheFirstWasherOfTheGroup)
{
    // Two washers share the group and start with equal values, so any change to the second one
    // would be visible.
    exec("INSERT INTO WASHER (serial, brand, Start_time, Period, measurements, CantInstr, iqasgroup) VALUES "
         "('W-1', 'Acme', 2459000.5, 0, 1, 0, 'Line 1'), ('W-2', 'Acme', 2459000.5, 0, 1, 0, 'Line 1');");
    EXPECT_TRUE(module->UpdateWasherPeriod(QStringLiteral("Line 1"), 5, EncodeDateTime(2024, 1, 2, 3, 4, 5)));
    EXPECT_FALSE(module->UpdateWasherPeriod(QStringLiteral("Line 9"), 5, EncodeDateTime(2024, 1, 2)));
    // Only id 1 got the new start and the 5 measurements. The second line still shows the start it
    // was stored with: Julian days begin at noon, so 2459000.5 is a midnight, that of 2020-05-31.
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT id, datetime(Start_time), measurements FROM WASHER ORDER BY id;"),
        "1|2024-01-02 03:04:05|5\n2|2020-05-31 00:00:00|1\n");
}

TEST_F(ResultQueries, NextCycleFollowsTheLargestStored)
{
    // An empty table starts the count at 1. With 17 and 4 stored the next cycle is 18: neither the
    // number of rows nor the row stored last, which would lead to 3 or 5, plays a part.
    EXPECT_EQ(module->GetNextCycle(), 1);
    exec(resultsInsertSql({ .slot = 1, .cycle = 17 }) + resultsInsertSql({ .slot = 2, .cycle = 4 }));
    EXPECT_EQ(module->GetNextCycle(), 18);
}

// ---- edits of listed rows --------------------------------------------------------------------

TEST_F(ResultQueries, AnEditedRowIsStampedStoredAndReadBack)
{
    exec(resultsInsertSql({ .slot = 1 }) + resultsInsertSql({ .slot = 2 }) + quimicoInsertSql(5, "ana", "0", "0"));
    SignedInAs admin(QStringLiteral("admin"), 0);
    // Sorting by slot fixes the row numbers used below: row 0 is slot 1 and row 1 is slot 2.
    module->ReloadResultList(ResultList::Results, { {}, QStringLiteral("Slot"), false });
    std::vector<std::pair<SharedQuery::Change, qsizetype>> seen;
    // Subscribed after the reload, so that the list's reopening is not recorded and only the
    // edit's own notice can arrive.
    const int id = module->qryResults.subscribe(
        [&seen](const SharedQuery&, SharedQuery::Change change, qsizetype row) { seen.emplace_back(change, row); });

    // A standing clock makes the edit time predictable to the second; the stamp is compared as
    // text below.
    m_clockMoves = false;
    m_clockStart = QDateTime(QDate(2024, 7, 8), QTime(9, 10, 11));
    // The column name is given in another case and the text contains a quote: the first has to be
    // matched to the real column, the second stored as it is.
    module->PostResultEdit(ResultList::Results, 1,
        { { QStringLiteral("visual_result"), 1 }, { QStringLiteral("Observations"), QStringLiteral("it's fine") } });
    // Read from the file by the tool, so it shows what was stored and not what the list remembers.
    // Slot 1 keeps its -1, and its missing text and edit time print as nothing.
    EXPECT_EQ(sqlcipherOk(databasePath(),
                  "SELECT Slot, Visual_result, Observations, datetime(Last_edit) FROM RESULTS ORDER BY Slot;"),
        "1|-1||\n2|1|it's fine|2024-07-08 09:10:11\n");
    EXPECT_EQ(module->qryResults.rows().value(1, u"Visual_result"), QVariant::fromValue<qint64>(1));
    EXPECT_EQ(module->qryResults.rows().value(1, u"Observations").toString(), QStringLiteral("it's fine"));
    // One edit gives one notice, although two columns changed. The assertion stops the test here
    // because the next lines index into the vector.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, SharedQuery::Change::RowChanged);
    EXPECT_EQ(seen[0].second, 1);
    // The callback refers to a local vector and the module outlives this function, so the
    // subscription has to end here.
    module->qryResults.unsubscribe(id);

    // Unknown columns and rows are refused before anything is written.
    EXPECT_THROW(module->PostResultEdit(ResultList::Results, 0, { { QStringLiteral("Nope = 1, Result"), 1 } }),
        db::DatabaseError);
    // Rows count from 0, so with two results row 2 is the first one past the end.
    EXPECT_THROW(
        module->PostResultEdit(ResultList::Results, 2, { { QStringLiteral("Result"), 1 } }), db::DatabaseError);
    // Still one stamped row, the one edited above: the two refused edits did not even leave a
    // time.
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT count(*) FROM RESULTS WHERE Last_edit IS NOT NULL;"), "1\n");

    // Readings carry no edit time.
    module->LoadIndQuimicosResults();
    module->PostResultEdit(ResultList::IndQuimicosResults, 0, { { QStringLiteral("VisualResult"), 1 } });
    // The reading was stored as 0/0 and is now 1/0, so the derived column goes from 0 to 1. This
    // works only because the row is read back after the edit instead of being patched in the list.
    EXPECT_EQ(module->qryIndQuimicosResults.rows().value(0, u"UserEvaluation"), QVariant::fromValue<qint64>(1));
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT VisualResult FROM IND_QUIMICOS_RESULTS;"), "1\n");
}

TEST_F(ResultQueries, EachRowShowsItsOwnChangesInTheOrderTheyWereMade)
{
    // The protein test shares the first result's position and start: another table's row.
    exec(resultsInsertSql({ .slot = 1 }) + resultsInsertSql({ .slot = 2 }) + proInsertSql({ .slot = 1, .checkIqas = 1 })
        + quimicoInsertSql(4, "ana", "0", "0"));
    // All edits below carry the same time, so their order cannot come from the time alone; a
    // history sorted by nothing else could shuffle them.
    m_clockMoves = false;
    m_clockStart = QDateTime(QDate(2024, 7, 8), QTime(9, 10, 11));
    SignedInAs admin(QStringLiteral("admin"), 0);
    module->ReloadResultList(ResultList::Results, { {}, QStringLiteral("Slot"), false });
    module->LoadProResults();
    {
        // A sign-in nested in the administrator's. When the block ends the administrator is the
        // user again, as the names in the expected history show.
        SignedInAs marta(QStringLiteral("marta"), 0);
        module->PostResultEdit(ResultList::Results, 0, { { QStringLiteral("Visual_result"), 1 } });
        module->PostResultEdit(
            ResultList::Results, 0, { { QStringLiteral("Observations"), QStringLiteral("dented") } });
    }
    // Second change of the same field by another user: its before value has to be the 1 that marta
    // stored, not the original -1.
    module->PostResultEdit(ResultList::Results, 0, { { QStringLiteral("Visual_result"), 0 } });
    module->PostResultEdit(ResultList::ProResults, 0, { { QStringLiteral("CheckIqas"), 0 } });

    // Visual_result was changed twice but is named once, at the place of its first change.
    // ResultChanges in contrast returns all three changes.
    EXPECT_EQ(module->ChangedFields(ResultList::Results, 0),
        (QStringList { QStringLiteral("Visual_result"), QStringLiteral("Observations") }));
    EXPECT_TRUE(module->ChangedFields(ResultList::Results, 1).isEmpty());
    EXPECT_TRUE(module->ChangedFields(ResultList::Results, 2).isEmpty()); // no such row
    EXPECT_EQ(module->ChangedFields(ResultList::ProResults, 0), QStringList { QStringLiteral("CheckIqas") });
    module->LoadIndQuimicosResults();
    EXPECT_TRUE(module->ChangedFields(ResultList::IndQuimicosResults, 0).isEmpty());

    // A fixed locale keeps the expected texts the same on any machine.
    const QLocale c(QLocale::C);
    const QString at = WorkstationDateTimeText(EncodeDateTime(2024, 7, 8, 9, 10, 11), c);
    // Flattens each change to "time|user|field|before|after". The one expected time is replaced by
    // "at"; any other time stays in the text and makes the comparison fail.
    const auto shown = [&](ResultList list, qsizetype row) {
        std::vector<std::string> out;
        for (const ShownChange& s : ShownChanges(list, module->ResultChanges(list, row), c))
            out.push_back(str(s.time == at ? QStringLiteral("at") : s.time) + "|" + str(s.user) + "|" + str(s.field)
                + "|" + str(s.before) + "|" + str(s.after));
        return out;
    };
    // Stored numbers appear as words: -1 as "---", 1 as "Negative" and 0 as "Positive". The
    // observation had no text before, so its before part is empty.
    EXPECT_EQ(shown(ResultList::Results, 0),
        (std::vector<std::string> { "at|marta|Visual result|---|Negative", "at|marta|Observations||dented",
            "at|admin|Visual result|Negative|Positive" }));
    EXPECT_EQ(shown(ResultList::ProResults, 0), std::vector<std::string> { "at|admin|HTM01-01|ticked|not ticked" });
    // The report names the field by its shown label, HTM01-01, and not by the column CheckIqas,
    // and puts user and time after the two values.
    EXPECT_EQ(ChangesReportText(ResultList::ProResults, module->ResultChanges(ResultList::ProResults, 0), c),
        QStringLiteral("HTM01-01: \"ticked\" \u2192 \"not ticked\" (admin, %1)").arg(at));
    // A row without changes gives no text at all; an empty and a null QString compare equal here.
    EXPECT_EQ(ChangesReportText(ResultList::Results, module->ResultChanges(ResultList::Results, 1), c), QString());
}

TEST_F(ResultQueries, AFailedReopeningLeavesTheQueryClosedAndSaysSo)
{
    // Counts reopening notices only; notices of other kinds pass through uncounted.
    int reopened = 0;
    (void)module->qryResults.subscribe([&reopened](const SharedQuery&, SharedQuery::Change change, qsizetype) {
        if (change == SharedQuery::Change::Reopened)
            ++reopened;
    });
    exec(resultsInsertSql({}));
    module->LoadResults();
    EXPECT_TRUE(module->qryResults.isOpen());
    EXPECT_EQ(reopened, 1);
    // With the table gone the next load cannot run its statement, which forces a failure after a
    // load that worked.
    exec("DROP TABLE RESULTS;");
    EXPECT_THROW(module->LoadResults(), db::DatabaseError);
    EXPECT_FALSE(module->qryResults.isOpen());
    // The row of the earlier load must not stay behind: a caller that catches the error would
    // otherwise go on showing old data as if it were current.
    EXPECT_TRUE(module->qryResults.isEmpty());
    // The failed load gives notice too, so whoever shows the list learns that its rows are gone.
    EXPECT_EQ(reopened, 2);
}

// ---- lists read a page at a time ------------------------------------------------------------

namespace {

// `count` results whose cycle is their number; the slots run backwards so that the
// table order differs from the cycle order. Brands repeat (ties of the order) and every
// seventh result names no sterilizer (rows without a key).
std::string manyResults(int count)
{
    // All rows go in as one transaction, which spares a commit for each insert. The text begins
    // its own transaction, so it must not be run inside another one.
    std::string sql = "BEGIN;";
    for (int i = 1; i <= count; ++i) {
        ResultRow r { .slot = count - i + 1, .cycle = i, .ticket = i };
        // Every fourth row starting with the first is ana's (1, 5, 9), the rest are maria's. A
        // list limited to maria therefore still holds about three quarters of the rows.
        r.op = i % 4 == 1 ? "ana" : "maria";
        r.brand = "Brand" + std::to_string(i % 3);
        // Days run from 01 to 28 and repeat. The zero is added while i % 28 is below 9, because
        // the day is one higher: 8 gives "09" and 9 gives "10".
        r.start = "2021-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + " 08:00:00";
        sql += resultsInsertSql(r);
    }
    return sql + "UPDATE RESULTS SET Sterilizer = NULL WHERE Cycle % 7 = 0; COMMIT;";
}

} // namespace

TEST_F(ResultQueries, APagedListGivesAnyPageInTheOrderOfTheSqlcipherTool)
{
    // Three full pages and a partial one. The odd 17 rows catch a list that takes its last page to
    // be full when it counts from the end.
    const int count = static_cast<int>(3 * SharedQuery::kPageRows + 17);
    exec(manyResults(count));
    // Start times are stored as Julian days, so the bound is converted; the tool's statement does
    // the same with julianday.
    const Condition inMarch { QStringLiteral("Start_time"), Condition::Op::GreaterOrEqual,
        DateTimeToJulianDay(dayOf(2021, 3, 5)) };
    struct Case {
        const char* what;
        ResultSelection selection;
        bool operatorOnly;
        // The row id breaks ties and runs in the same direction as the column. Brand has only
        // three values, so ties spread across page borders, where a page continued by brand alone
        // would skip or repeat rows.
        const char* order; // of the sqlcipher tool's statement
        const char* where;
    };
    const Case cases[] = {
        { "storage order", {}, false, "rowid ASC", "1" },
        { "cycles descending", { {}, QStringLiteral("Cycle"), true }, false, "Cycle DESC, rowid DESC", "1" },
        { "ties in brand", { {}, QStringLiteral("Brand"), false }, false, "Brand ASC, rowid ASC", "1" },
        { "no sterilizer first", { {}, QStringLiteral("Sterilizer"), false }, false, "Sterilizer ASC, rowid ASC", "1" },
        { "no sterilizer last", { {}, QStringLiteral("Sterilizer"), true }, false, "Sterilizer DESC, rowid DESC", "1" },
        { "a period, by brand", { { inMarch }, QStringLiteral("Brand"), true }, false, "Brand DESC, rowid DESC",
            "Start_time >= julianday('2021-03-05')" },
        { "one operator, by sterilizer", { {}, QStringLiteral("Sterilizer"), false }, true, "Sterilizer ASC, rowid ASC",
            "Operator = 'maria'" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignedInAs user(c.operatorOnly ? QStringLiteral("maria") : QStringLiteral("admin"), c.operatorOnly ? 10 : 0);
        std::vector<qint64> expected;
        for (const std::string& line : lines(sqlcipherOk(databasePath(),
                 std::string("SELECT rowid FROM RESULTS WHERE ") + c.where + " ORDER BY " + c.order + ";")))
            expected.push_back(std::stoll(line));
        const auto n = static_cast<qsizetype>(expected.size());
        // Makes sure that the filtered cases also span more than two pages; a shorter list would
        // pass without testing how pages join.
        ASSERT_GT(n, 2 * SharedQuery::kPageRows);
        SharedQuery& query = module->qryResults;

        // The last row first, then the list from its end to its start: pages read by their
        // place from the end and then each by its neighbour's first key.
        module->ReloadResultList(ResultList::Results, c.selection);
        // Reopening does not count the rows; the first call of rowCount does.
        EXPECT_FALSE(query.rowCountKnown());
        EXPECT_EQ(query.rowCount(), n);
        std::vector<qint64> backwards;
        // Runs down to 0 inclusive, which works because qsizetype is signed.
        for (qsizetype r = n - 1; r >= 0; --r)
            backwards.push_back(query.rowId(r));
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, expected);

        // Forwards, after a jump into the middle: by place, then by the neighbour's last key.
        module->ReloadResultList(ResultList::Results, c.selection);
        // This single read places one page in the middle, so the forward pass meets a page that is
        // already there and has to join it without a gap.
        EXPECT_EQ(query.rowId(n / 2), expected[static_cast<std::size_t>(n / 2)]);
        std::vector<qint64> forwards;
        for (qsizetype r = 0; r < n; ++r)
            forwards.push_back(query.rowId(r));
        EXPECT_EQ(forwards, expected);
        // Reading one past the last row gives a null value and no error.
        EXPECT_TRUE(query.value(n, 0).isNull());

        // Any row's place, and none for a row the list does not hold.
        module->ReloadResultList(ResultList::Results, c.selection);
        for (const qsizetype r : { qsizetype { 0 }, n / 3, n - 1 })
            EXPECT_EQ(query.rowOfId(expected[static_cast<std::size_t>(r)]), r) << r;
        if (c.operatorOnly) {
            // The row exists in the table but belongs to another operator, so the answer must come
            // from the list's selection and not from the table.
            EXPECT_EQ(query.rowOfId(1), -1); // row 1 is ana's
        }
        EXPECT_EQ(query.rowOfId(999999), -1);

        // Whoever needs every row gets them in the same order.
        std::vector<qint64> all;
        // rows() holds the complete list, so its count and order must agree with what the paged
        // reads gave.
        for (qsizetype r = 0; r < query.rows().rowCount(); ++r)
            all.push_back(query.rows().rowId(r));
        EXPECT_EQ(all, expected);
    }
}

// What a report reads: the list's selection as it stood, every row in the list's order
// (the sqlcipher tool's), a part at a time, whatever the list shows meanwhile.
TEST_F(ResultQueries, ASnapshotReadsEveryRowInTheListsOrderWhateverTheListDoesAfter)
{
    // Three full parts and 17 rows more, so that the snapshot has to cross part borders and end in
    // a partial part.
    const int count = static_cast<int>(3 * RowSnapshot::kPartRows + 17);
    exec(manyResults(count));
    SignedInAs admin(QStringLiteral("admin"), 0);
    const Condition inMarch { QStringLiteral("Start_time"), Condition::Op::GreaterOrEqual,
        DateTimeToJulianDay(dayOf(2021, 3, 5)) };
    const struct {
        const char* what;
        ResultSelection selection;
        const char* tool; // the same rows' cycles by the sqlcipher tool
    } cases[] = {
        { "storage order", {}, "SELECT Cycle FROM RESULTS ORDER BY rowid" },
        { "cycles descending", { {}, QStringLiteral("Cycle"), true }, "SELECT Cycle FROM RESULTS ORDER BY Cycle DESC" },
        { "a period, by brand", { { inMarch }, QStringLiteral("Brand"), true },
            "SELECT Cycle FROM RESULTS WHERE Start_time >= julianday('2021-03-05') ORDER BY Brand DESC, rowid DESC" },
    };
    // Its ids read at once, or where it is first read (a report's thread).
    for (const auto& [c, idsNow] : { std::pair { cases[0], true }, { cases[1], true }, { cases[2], true },
             { cases[0], false }, { cases[2], false } }) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(idsNow ? "ids at once" : "ids later");
        module->ReloadResultList(ResultList::Results, c.selection);
        // With true the row ids are read here; with false they are read on first use, which in
        // this test is after the list has moved on.
        const RowSnapshot snapshot = module->qryResults.snapshot(idsNow);
        // The window's list goes elsewhere before the snapshot is read.
        ResultSelection cycleOne;
        cycleOne.conditions = { { QStringLiteral("Cycle"), Condition::Op::Equal, 1 } };
        module->ReloadResultList(ResultList::Results, cycleOne);
        // Confirms that the list really changed. Without it, a snapshot that simply followed the
        // list could go unnoticed.
        ASSERT_EQ(module->qryResults.rowCount(), 1);
        std::vector<qint64> cycles;
        // The column's position is looked up once and used for all rows, so the loop below does
        // not search by name.
        const int cycle = snapshot.columnIndex(u"Cycle");
        for (qsizetype r = 0; r < snapshot.rowCount(); ++r)
            cycles.push_back(snapshot.value(r, cycle).toLongLong());
        std::vector<qint64> expected;
        for (const std::string& line : lines(sqlcipherOk(databasePath(), std::string(c.tool) + ";")))
            expected.push_back(std::stoll(line));
        EXPECT_EQ(cycles, expected);
        EXPECT_TRUE(snapshot.value(snapshot.rowCount(), cycle).isNull());
    }

    // A row stored after the snapshot was taken is none of it, its ids read later or not;
    // a snapshot taken after it holds it.
    module->ReloadResultList(ResultList::Results, {});
    // Neither ids nor count have been asked for yet; the count two lines below is the first
    // question, put after the insert.
    const RowSnapshot before = module->qryResults.snapshot(false);
    exec(resultsInsertSql({ .slot = 1, .cycle = count + 1, .ticket = count + 1 }));
    EXPECT_EQ(before.rowCount(), count);
    EXPECT_EQ(module->qryResults.snapshot(false).rowCount(), count + 1);
    // Takes the extra row out again, since the checks below count on exactly the original rows.
    exec("DELETE FROM RESULTS WHERE Cycle = " + std::to_string(count + 1) + ";");

    // A row of the list is found in the snapshot by its row id, wherever the list's order
    // puts it; one the selection does not hold is in no row.
    module->ReloadResultList(ResultList::Results, { {}, QStringLiteral("Cycle"), true });
    const RowSnapshot sorted = module->qryResults.snapshot();
    for (const qsizetype r : { qsizetype(0), qsizetype(300), qsizetype(count - 1) })
        EXPECT_EQ(sorted.rowOfId(module->qryResults.rowId(r)), r);
    // An id above any stored one: rowOfId answers -1, as the list itself does.
    EXPECT_EQ(sorted.rowOfId(count + 1000), -1);

    // A row deleted after its ids were read prints as nulls in its place; the others stay.
    module->ReloadResultList(ResultList::Results, {});
    // Taken in storage order, where cycle i stands in row i - 1; the numbers below rest on that.
    const RowSnapshot snapshot = module->qryResults.snapshot();
    ASSERT_EQ(snapshot.rowCount(), count);
    // Cycle count - 3 stands in row count - 4, which must now read as null. Row count - 5 keeps
    // cycle count - 4 and the last row keeps cycle count, so nothing moved up to fill the gap.
    exec("DELETE FROM RESULTS WHERE Cycle = " + std::to_string(count - 3) + ";");
    const int cycle = snapshot.columnIndex(u"Cycle");
    EXPECT_TRUE(snapshot.value(count - 4, cycle).isNull());
    EXPECT_EQ(snapshot.value(count - 5, cycle).toLongLong(), count - 4);
    EXPECT_EQ(snapshot.value(count - 1, cycle).toLongLong(), count);

    // Rows that cannot be read are no rows of nulls: that read and every one after fail, so
    // that a report of them fails rather than print blanks.
    exec("ALTER TABLE RESULTS RENAME TO RESULTS_AWAY;");
    EXPECT_THROW((void)snapshot.value(0, cycle), db::DatabaseError);
    // A row from the other end, to show that the failure is remembered for the whole snapshot and
    // not just for the part that was being read.
    EXPECT_THROW((void)snapshot.value(count - 1, cycle), db::DatabaseError);
    exec("ALTER TABLE RESULTS_AWAY RENAME TO RESULTS;");
}

// A snapshot reads the part after the one being read meanwhile, on a thread of its own;
// read by the thread that holds the connection's lock, it reads every row all the same,
// without waiting for that thread, and a copy reads its own.
TEST_F(ResultQueries, ASnapshotReadUnderTheConnectionsLockReadsEveryRow)
{
    const int count = static_cast<int>(3 * RowSnapshot::kPartRows + 17);
    exec(manyResults(count));
    SignedInAs admin(QStringLiteral("admin"), 0);
    module->ReloadResultList(ResultList::Results, { {}, QStringLiteral("Cycle"), true });
    const RowSnapshot snapshot = module->qryResults.snapshot();
    const int cycle = snapshot.columnIndex(u"Cycle");
    // Cycles are unique here, so the tool's order needs no row id to break ties.
    std::vector<qint64> expected;
    for (const std::string& line : lines(sqlcipherOk(databasePath(), "SELECT Cycle FROM RESULTS ORDER BY Cycle DESC;")))
        expected.push_back(std::stoll(line));
    ASSERT_EQ(static_cast<int>(expected.size()), count);

    // Reads from row 0 to the end each time it is called, so a second call on the same snapshot
    // starts over.
    const auto read = [&](const RowSnapshot& rows) {
        std::vector<qint64> cycles;
        for (qsizetype r = 0; r < rows.rowCount(); ++r)
            cycles.push_back(rows.value(r, cycle).toLongLong());
        return cycles;
    };
    {
        // This thread holds the lock for the whole read, so a reader thread that needs it cannot
        // get on. Were the snapshot to wait for that thread, neither could continue and the test
        // would hang.
        auto lock = module->Lock();
        EXPECT_EQ(read(snapshot), expected);
    }
    // Its first part read, the next one going: a copy, and the snapshot again from its start.
    (void)snapshot.value(0, cycle);
    // Copied while the part after the first may still be on its way. Both objects must then give
    // the full list, so the copy cannot depend on the original's reading.
    const RowSnapshot copy = snapshot;
    EXPECT_EQ(read(copy), expected);
    EXPECT_EQ(read(snapshot), expected);
}

TEST_F(ResultQueries, ASortedListReadsOnlyThePagesAskedForThroughItsColumnsIndex)
{
    // Eight pages against the three that are asked for: reading the whole list would clearly show
    // in the count of rows.
    const int count = static_cast<int>(8 * SharedQuery::kPageRows);
    exec(manyResults(count));
    SignedInAs admin(QStringLiteral("admin"), 0);
    SharedQuery& query = module->qryResults;
    // Runs over the columns the list itself offers for sorting, so a column added there is tested
    // as well and needs an index that gives its order.
    for (const QString& column : ResultListSortColumns(ResultList::Results)) {
        SCOPED_TRACE(column.toStdString());
        for (const bool descending : { false, true }) {
            module->ReloadResultList(ResultList::Results, { {}, column, descending });
            // The first page, the last one (by its place from the end) and one in between.
            (void)query.value(0, 0);
            (void)query.value(query.rowCount() - 1, 0);
            (void)query.value(count / 2, 0);
            const SharedQuery::ReadStats& stats = query.readStats();
            // Each read fetches exactly its own page. The total is a multiple of the page size, so
            // the last page is full, and row count / 2 is the first row of the fifth page.
            EXPECT_EQ(stats.rowsRead, 3 * SharedQuery::kPageRows);
            // The index gives the order: nothing was sorted.
            EXPECT_EQ(stats.sorts, 0);
            // The number of rows is found once after reopening and then kept; the jump to the
            // middle does not count again.
            EXPECT_EQ(stats.counts, 1);
        }
    }
}

TEST_F(ResultQueries, AnyRowOfAPagedListCanBeEditedAndKeepsItsPlace)
{
    const int count = static_cast<int>(2 * SharedQuery::kPageRows + 40);
    exec(manyResults(count));
    SignedInAs admin(QStringLiteral("admin"), 0);
    module->ReloadResultList(ResultList::Results, { {}, QStringLiteral("Cycle"), false });
    SharedQuery& query = module->qryResults;
    const qsizetype late = count - 5; // on the last page, not read yet
    // Edits a row whose page has not been read, so its identity has to be fetched first, by its
    // place in the list.
    module->PostResultEdit(ResultList::Results, late, { { QStringLiteral("Observations"), QStringLiteral("late") } });
    EXPECT_EQ(query.value(late, u"Observations").toString(), QStringLiteral("late"));
    // Rows count from 0 and cycles from 1, so row late holds cycle late + 1. The tool confirms
    // that this row and no other was written.
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT Cycle FROM RESULTS WHERE Observations = 'late';"),
        std::to_string(late + 1) + "\n");
    // The number of rows is itself one past the last row, and such an edit is refused.
    EXPECT_THROW(module->PostResultEdit(ResultList::Results, count, { { QStringLiteral("Observations"), 1 } }),
        db::DatabaseError);

    // Sorting is the database's: the reopened list starts with the edited row.
    module->ReloadResultList(ResultList::Results, { {}, QStringLiteral("Observations"), true });
    // The other rows have no text in this column. Null and empty text both sort below "late", so
    // descending order brings the edited row to the top.
    EXPECT_EQ(query.value(0, u"Observations").toString(), QStringLiteral("late"));
}

TEST_F(ResultQueries, ArchivingGoesOnWhileAPagedListIsHalfRead)
{
    const int count = static_cast<int>(2 * SharedQuery::kPageRows + 40);
    exec(manyResults(count));
    SignedInAs admin(QStringLiteral("admin"), 0);
    SharedQuery& query = module->qryResults;
    // Checks that row r holds cycle r + 1 and stops at the first row that does not, naming it. A
    // gap, a repeat or a shift by one therefore shows where it begins.
    const auto cyclesInOrder = [&query](qsizetype rows) {
        for (qsizetype r = 0; r < rows; ++r) {
            if (query.value(r, u"Cycle").toLongLong() != r + 1)
                return testing::AssertionFailure()
                    << "row " << r << " has cycle " << query.value(r, u"Cycle").toString().toStdString();
        }
        return testing::AssertionSuccess();
    };

    // A result archived while only a page in the middle was read commits; the list reads on
    // to its end, by pages and whole.
    module->ReloadResultList(ResultList::Results, { {}, QStringLiteral("Cycle"), false });
    // Only this page in the middle is read, which leaves pages before and after it to be fetched
    // once the table has changed.
    EXPECT_EQ(query.value(SharedQuery::kPageRows + 5, u"Cycle").toLongLong(), SharedQuery::kPageRows + 6);
    {
        // The lock is taken before the transaction and, being declared first, is released after
        // it, so no other user of the connection can come in between.
        auto lock = module->Lock();
        db::Transaction tx(module->db1());
        execSql(*module, resultsInsertSql({ .slot = 12, .cycle = count + 1, .ticket = 9999 }));
        tx.commit();
    }
    // The tool opens the file by itself and sees only committed rows, so the half-read list did
    // not hold up the commit.
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT count(*) FROM RESULTS;"), std::to_string(count + 1) + "\n");
    EXPECT_TRUE(cyclesInOrder(count));
    const RowSet& rows = query.rows();
    // Not an equality: the new row has the highest cycle and sorts to the end, so the list may
    // include it or not without moving the first rows.
    ASSERT_GE(rows.rowCount(), count);
    for (qsizetype r = 0; r < count; ++r)
        ASSERT_EQ(rows.value(r, u"Cycle").toLongLong(), r + 1) << r;

    // A failed archive rolls back while the list is half read: the list still ends complete.
    module->ReloadResultList(ResultList::Results, { {}, QStringLiteral("Cycle"), false });
    EXPECT_EQ(query.value(0, u"Cycle").toLongLong(), 1);
    {
        auto lock = module->Lock();
        db::Transaction tx(module->db1());
        // Cycle 0 would sort to the very top. If anything of it survived the rollback, each row
        // would be one place too low and the check below would fail at row 0.
        execSql(*module, resultsInsertSql({ .slot = 11, .cycle = 0, .ticket = 9998 }));
        tx.rollback();
    }
    // The rows of the first archive count as well: count results plus the one committed, with
    // cycle count + 1 in the last row.
    EXPECT_EQ(query.rowCount(), count + 1);
    EXPECT_TRUE(cyclesInOrder(count + 1));
    ASSERT_EQ(query.rows().rowCount(), count + 1);
}

TEST(RowSetCells, KeepEveryStoredTypeAndValue)
{
    db::Connection c;
    c.open(QStringLiteral(":memory:"), {});
    // The length is given because the first byte is zero; without it the array would end there and
    // be empty.
    const QByteArray blob("\0\x01\xff", 3);
    struct Case {
        const char* sql;
        QVariant expected;
    };
    const Case cases[] = {
        { "SELECT NULL", QVariant() },
        { "SELECT -9223372036854775807 - 1", QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min()) },
        { "SELECT 2.5e-300", QVariant(2.5e-300) },
        { "SELECT ''", QVariant(QString()) },
        { "SELECT 'Größe ✓'", QVariant(QStringLiteral("Größe ✓")) },
        { "SELECT x'0001ff'", QVariant(blob) },
        { "SELECT x''", QVariant(QByteArray()) },
    };
    for (const Case& t : cases) {
        const RowSet rows = FetchRows(c, QString::fromUtf8(t.sql), {});
        ASSERT_EQ(rows.rowCount(), 1) << t.sql;
        const QVariant v = rows.value(0, 0);
        // Validity is compared first, since a null is the one case that must come back as an
        // invalid QVariant. The empty text and the empty blob have to be valid.
        EXPECT_EQ(v.isValid(), t.expected.isValid()) << t.sql;
        if (t.expected.isValid()) {
            // QVariant can find numbers of different types equal, so the equality below would not
            // notice an integer that came back as a double. The type is therefore checked
            // separately.
            EXPECT_EQ(v.typeId(), t.expected.typeId()) << t.sql;
            EXPECT_EQ(v, t.expected) << t.sql;
        }
    }
    // An empty text is a text, not a missing value.
    const RowSet empty = FetchRows(c, QStringLiteral("SELECT '', NULL"), {});
    EXPECT_FALSE(empty.isNull(0, 0));
    EXPECT_TRUE(empty.isNull(0, 1));

    // Edited rows keep their values next to rows read from the database.
    RowSet rows = FetchRows(c, QStringLiteral("SELECT 1, 'a' UNION ALL SELECT 2, 'b'"), {});
    // The new values differ in type or length from the stored ones: the integer 1 becomes 7.25 and
    // "a" becomes "changed". Row 1 must still read "b" afterwards.
    rows.replaceRow(0, { QVariant(7.25), QVariant(QStringLiteral("changed")) });
    EXPECT_EQ(rows.value(0, 0), QVariant(7.25));
    EXPECT_EQ(rows.value(0, 1), QVariant(QStringLiteral("changed")));
    EXPECT_EQ(rows.value(1, 1), QVariant(QStringLiteral("b")));
}
