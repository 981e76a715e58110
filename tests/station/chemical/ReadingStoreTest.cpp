/*
 * Archives readings through TReadingStore into a database on disk and looks at the outcome from
 * outside, with the sqlcipher tool and the file system. A reading leaves its traces in up to three
 * places: a table row, an XML record in the exchange folder SI or CI, and, where the operator
 * disagrees, copies of the run's files in different_results. The failure tests stop the archiving
 * at different steps and check that no row or new export record is left. Each test builds its
 * reading with row() and passes it to ArchiveChemicalResult(), which needs the picture and the
 * session user that the fixture sets up.
 */
#include "ChemicalTestSupport.h"
#include "DbTestSupport.h"

#include "chemical/ReadingStore.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "data/records/ExportDates.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::chemical;
using namespace chemtest;
using uitest::str;

namespace {

// Gives each test a database, a signed-in user and the picture of a reading. The session user is a
// global that outlives the test, so TearDown() clears it before the base class takes its own parts
// down.
class StoreTest : public uitest::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        CurrentUser = QStringLiteral("ana");
        CurrentUserLevel = 1;
        // Archiving reads this picture from the results folder and fails without it, so it has to
        // exist before the first call.
        m_files.image(90, 40);
    }
    void TearDown() override
    {
        CurrentUser.clear();
        CurrentUserLevel = 0;
        UiFixture::TearDown();
    }
    // The store gets a clock that stands still, which lets a test compare the stored date with an
    // exact julianday() value.
    TReadingStore store()
    {
        return TReadingStore(*m_module, [] { return QDateTime(QDate(2025, 3, 4), QTime(10, 11, 12)); });
    }
    // Builds a reading whose automatic and visual results the test chooses; equal numbers mean
    // that the operator agreed. The other fields are fixed, so their stored text can be compared
    // literally.
    ReadingRow row(int automatic, int visual, const QString& code = QStringLiteral("MN26")) const
    {
        ReadingRow r;
        r.gtin = QStringLiteral("02513486057324");
        r.entity = QStringLiteral("HALVESTRA");
        r.brand = QStringLiteral("ZINDARO");
        r.addId = code;
        r.batch = QStringLiteral("L1");
        r.serial = QStringLiteral("S9");
        // Stands for a label without dates; in the database it becomes the julian day of
        // 1999-11-11.
        r.expirationDate = EmptyDateTime();
        r.productionDate = EmptyDateTime();
        r.resultInd = automatic;
        r.visualResult = visual;
        r.cycle = QStringLiteral("12");
        r.temperature = QStringLiteral("134,5");
        // Quotes and a semicolon have to come back unchanged, which would fail if the text were
        // joined into the SQL statement.
        r.observations = QStringLiteral("it's \"fine\"; DROP TABLE x");
        r.pexandroSerial = QStringLiteral("SN0042");
        return r;
    }
    std::string query(const std::string& sql) { return dbtest::sqlcipherOk(databasePath(), sql); }
    fs::path exchange(const char* kind) const { return dataPath() / "QuorvelExchange" / "PEXANDRO" / kind; }
    fs::path disputed() const { return dataPath() / "different_results"; }
    // Lays out two of the files that a disagreement copies. The two bitmaps are left out on
    // purpose of the check that a missing file does not stop the archiving.
    void putRunFiles() const
    {
        fs::create_directories(dataPath() / "to_export");
        testsupport::writeFile(dataPath() / "to_export" / "bak_file.kvz", "kvz");
        testsupport::writeFile(m_files.results() / "current_result.dat", "dat");
    }

    RunFiles m_files { dataPath() };
};

} // namespace

TEST_F(StoreTest, AgreeStoresTheRowAndItsExportRecord)
{
    TReadingStore s = store();
    ASSERT_TRUE(s.ArchiveChemicalResult(row(0, VisualResultFor(true, 0)), false));

    // Read back with the sqlcipher tool, not through our own layer.
    EXPECT_EQ(query("SELECT Slot, GTIN, Operator, AddID, ResultInd, VisualResult, abs(ResultInd-VisualResult), "
                    "ImageInd, Cycle, Temperature, Pexandro_Serial, Observations, Book, typeof(Book) "
                    "FROM IND_QUIMICOS_RESULTS;"),
        "1|02513486057324|ana|MN26|0|0|0|" + str(Msg("rsviewimage"))
            + "|12|134,5|SN0042|it's \"fine\"; DROP TABLE x||text\n");
    // The dates as julian days, comparable with julianday().
    EXPECT_EQ(query("SELECT Date = julianday('2025-03-04 10:11:12'), ExpirationDate = julianday('1999-11-11'), "
                    "ProductionDate = julianday('1999-11-11') FROM IND_QUIMICOS_RESULTS;"),
        "1|1|1\n");
    // The picture is stored byte for byte. SQLite's hex() writes capital digits, hence toUpper()
    // on the expected side.
    EXPECT_EQ(query("SELECT hex(ImageSave) FROM IND_QUIMICOS_RESULTS;"),
        QByteArray::fromStdString(testsupport::readFile(m_files.results() / "IndicadorQuimico_0.jpg"))
                .toHex()
                .toUpper()
                .toStdString()
            + "\n");
    // The second argument of ArchiveChemicalResult() was false, so the record belongs in SI, and
    // the folder for cleaning readings is not even made.
    EXPECT_TRUE(fs::exists(exchange("SI") / "1.xml"));
    EXPECT_FALSE(fs::exists(exchange("CI")));
    const auto lint = testsupport::run({ "xmllint", "--noout", (exchange("SI") / "1.xml").string() });
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    // Agreement copies nothing.
    putRunFiles();
    EXPECT_FALSE(fs::exists(disputed()));
    EXPECT_EQ(logLinesStartingWith(logTexts(), "PEXANDRO, successful reading record: MN26").size(), 1u);
}

TEST_F(StoreTest, DisagreeKeepsTheRunsFilesUnderTheRowNumber)
{
    putRunFiles();
    TReadingStore s = store();
    // Rows before ours: the copies carry the new row's number.
    query("INSERT INTO IND_QUIMICOS_RESULTS (Slot, GTIN, Operator, Entity, Brand, AddID, Batch, Cycle, Time, "
          "Temperature, Book, Sheet) VALUES (41, '', '', '', '', 'X', '', '', '', '', '', '');");
    // The automatic result is 1 and the operator disagrees, so VisualResultFor(false, 1) gives 0.
    // The highest row number is 41, so the new row becomes 42.
    ASSERT_TRUE(s.ArchiveChemicalResult(row(1, VisualResultFor(false, 1), QStringLiteral("MNHO2")), true));
    EXPECT_EQ(s.lastSlot(), 42);
    EXPECT_EQ(query("SELECT ResultInd, VisualResult FROM IND_QUIMICOS_RESULTS WHERE Slot = 42;"), "1|0\n");
    // The export record has a number of its own: it is the first in its folder, though the row is
    // number 42.
    EXPECT_TRUE(fs::exists(exchange("CI") / "1.xml"));
    EXPECT_EQ(testsupport::readFile(disputed() / "00042_bak_file.kvz"), "kvz");
    EXPECT_EQ(testsupport::readFile(disputed() / "00042_current_result.dat"), "dat");
    // The run left no bitmaps, so none are copied, and the call above succeeded all the same.
    EXPECT_FALSE(fs::exists(disputed() / "00042_current_result.bmp"));
    EXPECT_FALSE(fs::exists(disputed() / "00042_current_result_optic.bmp"));

    // A row number used again overwrites the earlier copies of that number.
    query("DELETE FROM IND_QUIMICOS_RESULTS WHERE Slot = 42;");
    testsupport::writeFile(dataPath() / "to_export" / "bak_file.kvz", "kvz2");
    // With row 42 deleted, 41 is the highest number again and this reading gets 42 a second time.
    // The changed content "kvz2" tells the new copy from the old one.
    ASSERT_TRUE(s.ArchiveChemicalResult(row(0, VisualResultFor(false, 0)), false));
    EXPECT_EQ(s.lastSlot(), 42);
    EXPECT_EQ(testsupport::readFile(disputed() / "00042_bak_file.kvz"), "kvz2");
}

TEST_F(StoreTest, AFailingExportStoresNothing)
{
    // The exchange folder cannot be made: a file holds its name.
    testsupport::writeFile(dataPath() / "QuorvelExchange", "in the way");
    TReadingStore s = store();
    // The export comes before the insert, so a record that cannot be written leaves the table
    // empty.
    EXPECT_FALSE(s.ArchiveChemicalResult(row(0, 0), false));
    EXPECT_EQ(query("SELECT count(*) FROM IND_QUIMICOS_RESULTS;"), "0\n");
    // The connection is usable afterwards: no transaction was left open.
    fs::remove(dataPath() / "QuorvelExchange");
    EXPECT_TRUE(s.ArchiveChemicalResult(row(0, 0), false));
}

TEST_F(StoreTest, AFailureAfterTheExportTakesThatRecordBack)
{
    TReadingStore s = store();
    ASSERT_TRUE(s.ArchiveChemicalResult(row(0, 0), false)); // an earlier reading: 1.xml
    // The trigger lets the archiving get past the export and then refuses the row, which is the
    // one step where a record already written has to be removed again.
    query("CREATE TRIGGER refuse BEFORE INSERT ON IND_QUIMICOS_RESULTS BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE(s.ArchiveChemicalResult(row(0, 1), false));
    EXPECT_EQ(query("SELECT count(*) FROM IND_QUIMICOS_RESULTS;"), "1\n");
    // The record taken back is the failed reading's own: 2.xml goes, and 1.xml of the earlier
    // reading stays.
    EXPECT_TRUE(fs::exists(exchange("SI") / "1.xml"));
    EXPECT_FALSE(fs::exists(exchange("SI") / "2.xml"));
    EXPECT_FALSE(fs::exists(disputed()));
    EXPECT_EQ(logLinesStartingWith(logTexts(), "Excepción al intentar archivar indQuimico: ").size(), 1u);
}

TEST_F(StoreTest, AMissingPictureFailsBeforeTheExport)
{
    TReadingStore s = store();
    ASSERT_TRUE(s.ArchiveChemicalResult(row(0, 0), false));
    // The first reading has used this picture already; without it the second cannot be stored.
    fs::remove(m_files.results() / "IndicadorQuimico_0.jpg");
    EXPECT_FALSE(s.ArchiveChemicalResult(row(0, 0), false));
    // The earlier reading's record stays.
    EXPECT_TRUE(fs::exists(exchange("SI") / "1.xml"));
    EXPECT_EQ(query("SELECT count(*) FROM IND_QUIMICOS_RESULTS;"), "1\n");
}

// A damaged database stores no reading: not even its export record is written (and taken
// back, where the site's exchange reader may already have taken it), and the cause is said.
TEST_F(StoreTest, ADamagedDatabaseStoresNoReadingAndWritesNoExportRecord)
{
    (void)query(dbtest::resultRowsSql(600));
    // The module has to let go of the database file before its bytes are changed. The accounts go
    // first, and the global pointer is cleared before its object is destroyed.
    m_accounts.reset();
    DataModule1 = nullptr;
    m_module.reset();
    dbtest::damageFile(databasePath(), dbtest::Damage::ZeroedMiddleBlock);
    // Taken after the damage and before the module opens again, so the comparison at the end
    // covers the opening as well as the refused reading.
    const std::string before = testsupport::readFile(databasePath());
    m_module = openModule();
    DataModule1 = m_module.get();
    // Opening a damaged database succeeds and reports the damage as a text. Were that text empty,
    // the checks below would run against a database taken for sound.
    ASSERT_FALSE(m_module->DatabaseDamage().isEmpty());

    TReadingStore s = store();
    EXPECT_FALSE(s.ArchiveChemicalResult(row(0, 0), false));
    EXPECT_EQ(str(s.lastFailure()), str(Msg("rsdbdamagedwait")));
    EXPECT_FALSE(fs::exists(dataPath() / "QuorvelExchange"));
    EXPECT_EQ(testsupport::readFile(databasePath()), before);
}
