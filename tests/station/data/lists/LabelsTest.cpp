/*
 * Checks how a parsed label is copied into working rows and how recently used field values are
 * stored and listed. The first tests call the label functions directly on in-memory rows, which
 * record edits, posts and the disable/enable balance, so that the row choice, a refused edit and
 * the final current row can be asserted. The later ones go through a data module opened on a test
 * database, with a clock set by hand because the order of recent values depends on their
 * timestamps. Label writes follow the sequence locate, edit, set text, post.
 */
#include "data/lists/Labels.h"
#include "data/datamodule.h"
#include "data/lists/FieldRules.h"

#include "DbTestSupport.h"
#include "QueryFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace quorvel;
using namespace dbtest;

namespace {

// Working rows in memory, with the incubation grid's edit guard.
class FakeRows : public WorkingRows {
public:
    // A status or process of -1 is the idle default. In these tests status 0 makes a row count as
    // running for kLabelRunningRows, while status 1 does not.
    struct Row {
        int slot = 0;
        int status = -1;
        int process = -1;
        std::map<QString, QString> fields; // lower-case names
    };

    // Slots are numbered from 1 in order, so slot n sits at index n - 1; field() and the tests
    // that index rows directly rely on this. The old values let a test tell an untouched field
    // from an overwritten one.
    explicit FakeRows(int count)
    {
        for (int slot = 1; slot <= count; ++slot) {
            Row row;
            row.slot = slot;
            row.fields = { { QStringLiteral("brand"), QStringLiteral("old brand") },
                { QStringLiteral("product_code"), QStringLiteral("old code") },
                { QStringLiteral("batch"), QStringLiteral("old batch") } };
            rows.push_back(row);
        }
    }

    int currentSlot() const override { return rows.empty() ? 0 : rows[current].slot; }
    // A failed search leaves the current row where it was, so a caller that ignores the result
    // would write into the wrong row.
    bool locateSlot(int slot) override
    {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].slot == slot) {
                current = i;
                return true;
            }
        }
        return false;
    }
    int currentStatus() const override { return rows[current].status; }
    // Asks the real BufdsBeforeEdit, passing the focused grid column with the row's status and
    // process. On refusal the row does not enter edit mode, and a setText or post that followed
    // would fail the test.
    bool edit() override
    {
        if (!BufdsBeforeEdit(gridField, rows[current].status, rows[current].process))
            return false;
        editing = true;
        return true;
    }
    // Keys are lower-cased to match the initial fields, so the caller's spelling of a field name
    // does not create a second entry.
    void setText(QStringView field, const QString& value) override
    {
        EXPECT_TRUE(editing);
        rows[current].fields[field.toString().toLower()] = value;
    }
    // Slots are logged in posting order, so comparing this list with the expected one checks both
    // the sequence and that no row is posted twice.
    void post() override
    {
        EXPECT_TRUE(editing);
        editing = false;
        posted.push_back(rows[current].slot);
    }
    // Counts nesting instead of keeping a flag: the value must be back at 0 after each operation,
    // including one that stops early.
    void disableControls() override { ++disabled; }
    void enableControls() override { --disabled; }

    // Throws through at() when the field is unknown, so a misspelled name cannot pass as an empty
    // value.
    QString field(int slot, const char* name) const
    {
        return rows[static_cast<std::size_t>(slot - 1)].fields.at(QString::fromLatin1(name));
    }
    // The found whose field holds `value`.
    std::vector<int> slotsWith(const char* name, const QString& value) const
    {
        std::vector<int> found;
        for (const Row& row : rows) {
            const auto it = row.fields.find(QString::fromLatin1(name));
            if (it != row.fields.end() && it->second == value)
                found.push_back(row.slot);
        }
        return found;
    }

    std::vector<Row> rows;
    std::size_t current = 0;
    bool editing = false;
    int disabled = 0;
    std::vector<int> posted;
    QString gridField;
};

// Builds a label that counts as parsed. An empty argument means that the label did not carry that
// part.
TEAN128 label(const char* brand, const char* model, const char* lot)
{
    TEAN128 l;
    l.Status = TEAN128::Parsed;
    l.GTIN = QStringLiteral("02513486058109");
    l.Brand = QString::fromLatin1(brand);
    l.Model = QString::fromLatin1(model);
    l.Lot = QString::fromLatin1(lot);
    return l;
}

const QString kNewBatch = QStringLiteral("L7");

} // namespace

TEST(Labels, EmptyPartsNeverClearAField)
{
    FakeRows rows(12);
    ASSERT_TRUE(rows.locateSlot(4));
    // A label that carried only a GTIN and a batch.
    EXPECT_TRUE(ApplyLabelToIB(label("", "", "L7"), kLabelCurrentRow, rows));
    EXPECT_EQ(rows.field(4, "batch"), kNewBatch);
    EXPECT_EQ(rows.field(4, "brand"), QStringLiteral("old brand"));
    EXPECT_EQ(rows.field(4, "product_code"), QStringLiteral("old code"));
    EXPECT_EQ(rows.posted, std::vector<int> { 4 });

    // The reverse case: the batch is empty now, so the L7 from the first call must survive while
    // brand and code are replaced.
    EXPECT_TRUE(ApplyLabelToIB(label("Quorvel", "KF48", ""), kLabelCurrentRow, rows));
    EXPECT_EQ(rows.field(4, "brand"), QStringLiteral("Quorvel"));
    EXPECT_EQ(rows.field(4, "product_code"), QStringLiteral("KF48"));
    EXPECT_EQ(rows.field(4, "batch"), kNewBatch);
    EXPECT_EQ(rows.currentSlot(), 4);
    EXPECT_EQ(rows.disabled, 0);
}

// Slots 2, 6 and 9 are running, 3 and 10 have another status, and 6 is current. Target 7 matches
// no rule: it writes nothing and still returns true. Whatever the target, the current row must be
// slot 6 again at the end.
TEST(Labels, TargetsChooseTheRows)
{
    struct Case {
        std::uint8_t target;
        std::vector<int> written;
    };
    const Case cases[] = {
        { kLabelCurrentRow, { 6 } },
        { kLabelRunningRows, { 2, 6, 9 } },
        { kLabelAllRows, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
        { 7, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.target));
        FakeRows rows(12);
        for (int slot : { 2, 6, 9 })
            rows.rows[static_cast<std::size_t>(slot - 1)].status = 0;
        for (int slot : { 3, 10 })
            rows.rows[static_cast<std::size_t>(slot - 1)].status = 1;
        ASSERT_TRUE(rows.locateSlot(6));
        EXPECT_TRUE(ApplyLabelToIB(label("Quorvel", "KF40", "L7"), c.target, rows));
        EXPECT_EQ(rows.slotsWith("batch", kNewBatch), c.written);
        EXPECT_EQ(rows.posted, c.written);
        EXPECT_EQ(rows.currentSlot(), 6);
        EXPECT_EQ(rows.disabled, 0);
    }
}

// With the focus in the dvalue column, a row without a process refuses the edit. Slots 1 and 2 are
// written, slot 3 refuses, and the loop ends there with false. Rows already posted are kept, the
// user is notified once, and the controls and the current row are still restored.
TEST(Labels, ARefusedEditEndsTheOperationAtThatRow)
{
    dbtest::RecordingNotifier notifier;
    setUserNotifier(&notifier);
    FakeRows rows(12);
    // The grid's focus is in the D-value column; positions 1 and 2 have a process.
    rows.gridField = QStringLiteral("dvalue");
    rows.rows[0].process = 1;
    rows.rows[1].process = 7;
    ASSERT_TRUE(rows.locateSlot(8));
    EXPECT_FALSE(ApplyLabelToIB(label("Quorvel", "KF40", "L7"), kLabelAllRows, rows));
    // The notifier is a local object, so it is unregistered before it goes out of scope.
    setUserNotifier(nullptr);
    EXPECT_EQ(rows.slotsWith("batch", kNewBatch), (std::vector<int> { 1, 2 }));
    EXPECT_EQ(notifier.notices.size(), 1u);
    EXPECT_EQ(rows.disabled, 0);
    EXPECT_FALSE(rows.editing);
    EXPECT_EQ(rows.currentSlot(), 8);
}

// Unlike ApplyLabelToIB, which returns to the starting row, this variant leaves the written slot
// current: it starts at 2 and ends at 5.
TEST(Labels, TheSlotVariantWritesThatSlotAndStaysThere)
{
    FakeRows rows(12);
    ASSERT_TRUE(rows.locateSlot(2));
    EXPECT_TRUE(ApplyLabelToIBSlot(label("Quorvel", "KF40", "L7"), 5, rows));
    EXPECT_EQ(rows.slotsWith("batch", kNewBatch), std::vector<int> { 5 });
    EXPECT_EQ(rows.currentSlot(), 5);
    // A slot the buffer does not have is not written, and the current row is not taken
    // instead.
    EXPECT_FALSE(ApplyLabelToIBSlot(label("Quorvel", "KF40", "L8"), 13, rows));
    EXPECT_TRUE(rows.slotsWith("batch", QStringLiteral("L8")).empty());
    EXPECT_EQ(rows.disabled, 0);
}

// The label's model is dropped for protein rows, whichever target is used. Target 0 writes the
// current row and target 1 all rows; the empty brand in the second call leaves slot 2 as the only
// Zindaro row.
TEST(Labels, ProteinTestRowsNeverGetTheProductCode)
{
    FakeRows rows(3);
    ASSERT_TRUE(rows.locateSlot(2));
    EXPECT_TRUE(ApplyLabelToPro(label("Zindaro", "VLA3 micro", "P9"), 0, rows));
    EXPECT_EQ(rows.field(2, "brand"), QStringLiteral("Zindaro"));
    EXPECT_EQ(rows.field(2, "batch"), QStringLiteral("P9"));
    EXPECT_EQ(rows.field(2, "product_code"), QStringLiteral("old code"));
    EXPECT_EQ(rows.posted, std::vector<int> { 2 });

    EXPECT_TRUE(ApplyLabelToPro(label("", "VLA3 PFV", "P10"), 1, rows));
    EXPECT_EQ(rows.slotsWith("batch", QStringLiteral("P10")), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(rows.slotsWith("brand", QStringLiteral("Zindaro")), std::vector<int> { 2 });
    EXPECT_TRUE(rows.slotsWith("product_code", QStringLiteral("VLA3 PFV")).empty());
    EXPECT_EQ(rows.currentSlot(), 2);
}

// The length is taken after blanks and control characters are stripped from both ends, but inner
// blanks count: " a b " leaves 3 characters and is refused, " a bc " leaves 4 and is stored. The
// literals are split after \x01 because a, b and c are hex digits and would otherwise be read as
// part of the escape.
TEST(Labels, RecentValuesNeedMoreThanThreeCharacters)
{
    struct Case {
        const char* value;
        bool stored;
    };
    const Case cases[] = {
        { " abc ", false },
        { "abc", false },
        { "\tab\n", false },
        { "\x01"
          "abc\x7f",
            false },
        { "\x01"
          "abcd\x7f",
            true },
        { "abcd", true },
        { "abcd ", true },
        { " a b ", false },
        { " a bc ", true },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsStorableMruValue(QString::fromLatin1(c.value)), c.stored) << c.value;
    // Characters are counted, not bytes: this value has 3 characters but takes 5 bytes in UTF-8.
    EXPECT_FALSE(IsStorableMruValue(QStringLiteral("ñañ")));
    EXPECT_TRUE(IsStorableMruValue(QStringLiteral("ñaña")));
}

// ---- through the data module ----------------------------------------------------------------

class LabelsAndRecentValues : public DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        module = openModule();
        // With the clock held still, a stored timestamp is exactly the time last set through at().
        m_clockMoves = false;
        m_clockStart = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
    }
    void TearDown() override
    {
        module.reset();
        DataModuleFixture::TearDown();
    }
    // Seconds count from 10:00:00 and not from the previous call, so a test can also move the
    // clock backwards.
    void at(int second) { m_clockStart = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0)).addSecs(second); }

    std::unique_ptr<TDataModule1> module;
};

TEST_F(LabelsAndRecentValues, TheModuleWritesIntoTheRowsItWasGiven)
{
    FakeRows bufds(12);
    FakeRows pro(3);
    module->SetLabelRows(nullptr, nullptr); // a started module attaches its own datasets
    EXPECT_FALSE(module->ApplyLabelToIB(label("Quorvel", "KF40", "L7"), kLabelAllRows));
    module->SetLabelRows(&bufds, &pro);
    ASSERT_TRUE(pro.locateSlot(1));
    // The slot argument of the protein-test variant is not used: the current row is written.
    EXPECT_TRUE(module->ApplyLabelToProSlot(label("Zindaro", "", "P1"), 0, 3));
    EXPECT_EQ(pro.slotsWith("batch", QStringLiteral("P1")), std::vector<int> { 1 });
    EXPECT_TRUE(module->ApplyLabelToProSlot(label("Zindaro", "", "P2"), 1, 3));
    EXPECT_EQ(pro.slotsWith("batch", QStringLiteral("P2")), (std::vector<int> { 1, 2, 3 }));
    // The slot decides here, not the target: kLabelAllRows is passed, yet only slot 12 is written.
    // That row stays current, which is why the next call with kLabelCurrentRow lands on it.
    EXPECT_TRUE(module->ApplyLabelToIBSlot(label("", "", "L9"), kLabelAllRows, 12));
    EXPECT_EQ(bufds.slotsWith("batch", QStringLiteral("L9")), std::vector<int> { 12 });
    EXPECT_TRUE(module->ApplyLabelToIB(label("", "", "L10"), kLabelCurrentRow));
    EXPECT_EQ(bufds.slotsWith("batch", QStringLiteral("L10")), std::vector<int> { 12 });
    module->SetLabelRows(nullptr, nullptr);
    EXPECT_FALSE(module->ApplyLabelToPro(label("Zindaro", "", "P3"), 1));
}

TEST_F(LabelsAndRecentValues, ValuesAreStoredAsTypedAndListedOldestFirst)
{
    // Trimming serves only the length check. " abc " is too short and leaves no row, while "abcd "
    // is kept with its trailing blank, as quote() shows below.
    module->SaveMruValue(QStringLiteral("batch"), QStringLiteral(" abc "));
    at(1);
    module->SaveMruValue(QStringLiteral("batch"), QStringLiteral("abcd "));
    at(2);
    module->SaveMruValue(QStringLiteral("batch"), QStringLiteral("B-200"));
    at(3);
    module->SaveMruValue(QStringLiteral("brand"), QStringLiteral("Quorvel"));
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT Field, quote(Value), Timestamp FROM MRU_VALUES ORDER BY Timestamp;"),
        "batch|'abcd '|2024-03-01 10:00:01\nbatch|'B-200'|2024-03-01 10:00:02\nbrand|'Quorvel'|2024-03-01 10:00:03\n");
    EXPECT_EQ(module->GetMruValues(QStringLiteral("batch")),
        (QStringList { QStringLiteral("abcd "), QStringLiteral("B-200") }));
    // The field name is matched with its case, so "Batch" finds nothing stored under "batch".
    EXPECT_TRUE(module->GetMruValues(QStringLiteral("Batch")).isEmpty());

    // Using a value again moves it to the end and keeps one row for it.
    at(4);
    module->SaveMruValue(QStringLiteral("batch"), QStringLiteral("abcd "));
    EXPECT_EQ(module->GetMruValues(QStringLiteral("batch")),
        (QStringList { QStringLiteral("B-200"), QStringLiteral("abcd ") }));
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT count(*) FROM MRU_VALUES WHERE Field = 'batch';"), "2\n");
}

TEST_F(LabelsAndRecentValues, OnlyTheTwentyOldestAreListed)
{
    // Brand 00 gets second 100 and Brand 24 second 76, so the insertion order is the opposite of
    // the time order. Sorted by time, the list starts at Brand 24, and its twentieth entry is
    // Brand 05.
    for (int i = 0; i < 25; ++i) {
        at(100 - i); // stored newest first
        module->SaveMruValue(QStringLiteral("brand"), QStringLiteral("Brand %1").arg(i, 2, 10, QLatin1Char('0')));
    }
    const QStringList values = module->GetMruValues(QStringLiteral("brand"));
    ASSERT_EQ(values.size(), 20);
    EXPECT_EQ(values.front(), QStringLiteral("Brand 24"));
    EXPECT_EQ(values.back(), QStringLiteral("Brand 05"));
    // The ones used last are the ones left out.
    EXPECT_FALSE(values.contains(QStringLiteral("Brand 00")));
}

TEST_F(LabelsAndRecentValues, ADatabaseWithoutTheTableGetsItOnFirstUse)
{
    execSql(*module, "DROP TABLE MRU_VALUES;");
    // The table is dropped through the first module, and a second one is then opened on the same
    // database. Reading comes before any save, so a missing table must give an empty list.
    auto fresh = openModule();
    EXPECT_TRUE(fresh->GetMruValues(QStringLiteral("brand")).isEmpty());
    fresh->SaveMruValue(QStringLiteral("brand"), QStringLiteral("Quorvel"));
    EXPECT_EQ(fresh->GetMruValues(QStringLiteral("brand")), QStringList { QStringLiteral("Quorvel") });
    // SQLite keeps the text of the CREATE statement, so this compares the wording and spacing as
    // well as the columns. The key on Field and Value is what limits a value to one row per field.
    EXPECT_EQ(sqlcipherOk(databasePath(), "SELECT sql FROM sqlite_master WHERE name = 'MRU_VALUES';"),
        "CREATE TABLE MRU_VALUES (Field CHAR (16) NOT NULL, Value CHAR (32) NOT NULL, Timestamp DATETIME NOT NULL, "
        "PRIMARY KEY (Field, Value))\n");
}
