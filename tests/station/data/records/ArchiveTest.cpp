#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/SafeFile.h"
#include "data/base/Session.h"
#include "data/base/TopbarHook.h"
#include "data/datamodule.h"
#include "data/records/BufferFields.h"
#include "data/records/ProRegister.h"
#include "data/records/TekuProHelper.h"
#include "data/records/TestKey.h"
#include "data/records/WorkingBuffer.h"
#include "data/store/SiteSettings.h"

#include "DbTestSupport.h"
#include "ExchangeTestSupport.h"
#include "FailingFileReads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel;
using namespace dbtest;
using exchangetest::readXmlRecord;
using exchangetest::RecordingPoster;

namespace {

namespace fs = std::filesystem;

// Waits until `file` is there, woken by the changes of its folder (or of the nearest of its
// folders that is there yet), never by a clock; `timeoutMs` only ends a wait for what never
// comes. True when it came.
bool waitForFile(const fs::path& file, int timeoutMs)
{
    const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (events < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    fs::path watched;
    int watch = -1;
    for (;;) {
        // The watch first, then the look: nothing made in between is missed.
        fs::path nearest = file.parent_path();
        while (!fs::exists(nearest) && nearest.has_parent_path() && nearest != nearest.parent_path())
            nearest = nearest.parent_path();
        if (nearest != watched) {
            if (watch >= 0)
                ::inotify_rm_watch(events, watch);
            watch = ::inotify_add_watch(events, nearest.c_str(), IN_CREATE | IN_MOVED_TO);
            watched = nearest;
        }
        if (fs::exists(file))
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready { events, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        alignas(inotify_event) char drained[4096];
        while (::read(events, drained, sizeof drained) > 0) { }
    }
    ::close(events);
    return fs::exists(file);
}

// The fixture clock stands still at 2024-05-06 07:08:09: every archive time is that.
constexpr const char* kNow = "julianday('2024-05-06 07:08:09')";

class Archives : public DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        m_clockMoves = false;
        m_module = openModule();
        ASSERT_TRUE(m_module);
        CurrentUser = QStringLiteral("ana");
        ActiveIncubatorModel = QStringLiteral("QX3676WL");
        ActiveIncubatorLote = QStringLiteral("0123");
        ActiveIncubatorSerial = 7;
        m_module->ResultsArchived = [this](const QString& table) {
            m_archivedTables.push_back(table.toStdString());
            m_handlerThreads.push_back(std::this_thread::get_id());
        };
        m_module->OpenIncubatorStorage(QStringLiteral("QuorvelvQX3676WL0123007"));
    }
    void TearDown() override
    {
        setBeforeRenameHookForTesting({});
        CurrentUser.clear();
        ActiveIncubatorModel.clear();
        ActiveIncubatorLote.clear();
        ActiveIncubatorSerial = 0;
        m_module.reset();
        DataModuleFixture::TearDown();
    }

    std::string sql(const std::string& script) const { return sqlcipherOk(databasePath(), script); }
    TMemDataset& buf() { return m_module->Bufds; }
    int row(int slot) { return buf().locate(buf().field(u"slot"), slot); }
    void set(int slot, const char* field, const QVariant& v) { buf().setValue(row(slot), buf().field(field), v); }
    QVariant value(int slot, const char* field) { return buf().value(row(slot), buf().field(field)); }
    [[nodiscard]] fs::path biFolder(const std::string& reader = "QX3676WL0123007") const
    {
        return dataPath() / "QuorvelExchange" / reader / "BI";
    }
    [[nodiscard]] static std::vector<std::string> names(const fs::path& folder)
    {
        std::vector<std::string> out;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    [[nodiscard]] bool logged(const std::string& text) const
    {
        const auto log = logTexts();
        return std::find(log.begin(), log.end(), text) != log.end();
    }

    static TSample finished(int position, int status, double finish, int elapsed, int ticket)
    {
        TSample s;
        s.position = static_cast<std::uint8_t>(position);
        s.programIndex = 1;
        s.status = status;
        s.elapsed = static_cast<std::uint16_t>(elapsed);
        s.timeStamp = finish;
        s.avgTemp = 605;
        s.ticketId = ticket;
        return s;
    }
    // A finished buffer row as the position processing leaves it.
    void finishRow(int slot, int status, double finish, int elapsed, int ticket)
    {
        ASSERT_TRUE(m_module->UpdateVolatileData(finished(slot, status, finish, elapsed, ticket)));
    }

    // Another program holds the database while the record's folder refuses changes: the
    // insert fails and its record (`record` in `folder`) cannot be taken back, so that the
    // export journal keeps naming it.
    void failLeavingTheRecord(
        const TSample& test, const QString& model, int lote, int serial, const fs::path& folder, const char* record)
    {
        HeldDatabase held;
        std::unique_ptr<testsupport::RefusingFolder> refusing;
        std::thread watcher([&] {
            // The record is written; the insert waits for the database meanwhile.
            if (waitForFile(folder / record, 4000))
                refusing = std::make_unique<testsupport::RefusingFolder>(folder);
        });
        EXPECT_FALSE(m_module->ArchiveExpress(test, model, lote, serial));
        watcher.join();
        ASSERT_TRUE(refusing);
        EXPECT_TRUE(fs::exists(folder / record));
        refusing->release();
    }
    // The station ends and starts again on its data folder.
    void restart()
    {
        m_module.reset();
        m_module = openModule();
    }
    // The station starts again with no results, no export records and no export journal.
    void startWithNothingStored()
    {
        m_module.reset();
        fs::remove_all(dataPath() / "QuorvelExchange");
        fs::remove(dataPath() / "quorvelx.dat");
        m_module = openModule();
        m_module->db1().exec(QStringLiteral("DELETE FROM RESULTS"));
    }
    // Each record's Start_time (to the second) in a folder, by file name.
    [[nodiscard]] static std::map<std::string, std::string> recordStarts(const fs::path& folder)
    {
        std::map<std::string, std::string> out;
        for (const std::string& name : names(folder))
            out[name] = readXmlRecord(folder / name).text("Start_time").substr(0, 19);
        return out;
    }

    RecordingPoster m_poster;
    std::unique_ptr<TDataModule1> m_module;
    std::vector<std::string> m_archivedTables;
    std::vector<std::thread::id> m_handlerThreads;
};

TPROregister finishedRegister()
{
    TPROregister r(1);
    r.fLote = QStringLiteral("TEKUPRO0042");
    r.fSerial = 5;
    r.fModel = QStringLiteral("TEKUPRO");
    r.fStatus = 3;
    r.fProResult = 3;
    r.fProteinLevel = 23;
    r.fUmbral = 10;
    r.fAvgTemp = 372;
    r.fProMode = 1;
    r.fDate = EncodeDateTime(2024, 5, 6, 6, 15, 0);
    r.fStartDate = EncodeDateTime(2024, 5, 6, 6, 0, 0);
    r.fticketnumber = 314;
    r.fIdentification = QStringLiteral("ignored by the express archive");
    return r;
}

} // namespace

TEST_F(Archives, DataModuleStartsWithItsWorkingStorage)
{
    EXPECT_TRUE(fs::exists(dataPath() / "quorvelv.dat"));
    ASSERT_TRUE(m_module->ProGrid);
    const TMemDataset& pro = m_module->ProGrid->ProDataset;
    ASSERT_EQ(pro.rowCount(), 3);
    ASSERT_EQ(pro.fieldDefs().size(), 26u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pro.asInteger(i, pro.field(u"SLOT")), i + 1);
    TekuProGrid* before = m_module->ProGrid.get();
    m_module->InitProStorage();
    EXPECT_EQ(m_module->ProGrid.get(), before); // created once
}

TEST_F(Archives, FinishedBufferRowBecomesAResultsRowWithItsExport)
{
    RequiredFieldsLevel = 2;
    finishRow(3, 3, EncodeDateTime(2024, 5, 6, 13, 0, 59), 3 * 3600 + 59, 812);
    const std::pair<const char*, QVariant> entries[] = {
        { "brand", QStringLiteral("Vireo") },
        { "product_code", QStringLiteral("PC-1") },
        { "batch", QStringLiteral("B-2") },
        { "process", 1 },
        { "dvalue", QStringLiteral("2,5") },
        { "scbi_status", 1 },
        { "visual_result", 1 },
        { "book", QStringLiteral("bk") },
        { "sheet", QStringLiteral("sh") },
        { "cycle", 12 },
        { "group_id", QStringLiteral("SteamyS-1") },
        { "sterilizer", QStringLiteral("Steamy") },
        { "steril_serial", QStringLiteral("S-1") },
        { "load_number", QStringLiteral("L4") },
        { "prog_number", QStringLiteral("P5") },
        { "conditions", QStringLiteral("dry") },
        { "observations", QStringLiteral("it's \"fine\"") },
    };
    for (const auto& [field, v] : entries)
        set(3, field, v);

    // The export record is complete before the row is stored.
    std::vector<qint64> rowsWhenExported;
    setBeforeRenameHookForTesting([&](const QString& fileName) {
        if (fileName.endsWith(QLatin1String(".xml")))
            rowsWhenExported.push_back(
                m_module->db1().queryValue(QStringLiteral("SELECT count(*) FROM RESULTS"))->toLongLong());
    });
    m_module->ArchiveVolatileRecord(3);
    setBeforeRenameHookForTesting({});
    EXPECT_EQ(rowsWhenExported, std::vector<qint64> { 0 });

    EXPECT_EQ(sql("SELECT Slot, Serial, Operator, Lote, Brand, Product_code, Batch, Mode, Process, DValue, "
                  "SCBI_status, Result, Visual_result, SP_risk, Avg_temp, Book, Sheet, Cycle, Group_ID, Sterilizer, "
                  "Steril_serial, Load_number, Prog_number, Conditions, Observations, Sync_status, Nivel, TicketId, "
                  "quote(Aux1), quote(Aux4), quote(Checkpoint) FROM RESULTS;"),
        "3|7|ana|QX3676WL0123|Vireo|PC-1|B-2|1|1|2500|1|1|1|-1|605|bk|sh|12|SteamyS-1|Steamy|S-1|L4|P5|dry|"
        "it's \"fine\"|0|2|812|NULL|NULL|NULL\n");
    EXPECT_EQ(sql(std::string("SELECT Start_time = julianday('2024-05-06 10:00:00'), "
                              "Finish_time = julianday('2024-05-06 13:00:59'), Archive_time = ")
                  + kNow + ", Last_edit = " + kNow + " FROM RESULTS;"),
        "1|1|1|1\n");
    // The existence check finds the stored row.
    EXPECT_TRUE(
        m_module->ResultExists(3, EncodeDateTime(2024, 5, 6, 10, 0, 0), QStringLiteral("QX3676WL0123"), 7, 812));

    ASSERT_EQ(names(biFolder()), std::vector<std::string> { "1.xml" });
    const auto xml = readXmlRecord(biFolder() / "1.xml");
    EXPECT_EQ(xml.text("Slot"), "3");
    EXPECT_EQ(xml.text("DValue"), "2.500");
    EXPECT_EQ(xml.text("TicketId"), "812");

    // The row is emptied and the file saved; 3 hours and 59 seconds count 180 minutes.
    EXPECT_EQ(value(3, "status").toInt(), -1);
    EXPECT_EQ(SlotStatus()[3], 255);
    TMemDataset file;
    file.CreateDataset(VolatileStorageFields());
    file.LoadFromFile(BufferFileName, bufds::kFileMaxBytes);
    EXPECT_EQ(file.asInteger(2, file.field(u"status")), -1);
    EXPECT_EQ(sql("SELECT value FROM CONFIG WHERE option = 'tot_tests_461';"), "180\n");
    EXPECT_EQ(TestMinutesTotal, 180);
    EXPECT_TRUE(m_module->BlockGridInserts);

    // The refresh reaches the GUI only through the queue.
    EXPECT_TRUE(m_archivedTables.empty());
    EXPECT_EQ(m_poster.pending(), 1u);
    m_poster.runAll();
    EXPECT_EQ(m_archivedTables, std::vector<std::string> { "RESULTS" });
    EXPECT_TRUE(m_notifier.notices.empty());
}

TEST_F(Archives, DValueIsStoredInThousandthsTruncatedTowardZero)
{
    const std::pair<const char*, int> cases[]
        = { { "2.5", 2500 }, { "0.0005", 0 }, { "2.9995", 2999 }, { "0.29", 290 }, { "-1.0005", -1000 }, { "", 0 } };
    int slot = 1;
    for (const auto& [text, stored] : cases) {
        finishRow(slot, 2, EncodeDateTime(2024, 5, 6, 5, 0, slot), 600, slot);
        set(slot, "dvalue", *text ? QVariant(QString::fromLatin1(text)) : QVariant());
        m_module->ArchiveVolatileRecord(static_cast<std::uint8_t>(slot));
        EXPECT_EQ(
            sql("SELECT DValue FROM RESULTS WHERE Slot = " + std::to_string(slot) + ";"), std::to_string(stored) + "\n")
            << text;
        ++slot;
    }
}

TEST_F(Archives, CounterAddsWholeMinutesOfTestsThatWereNotCancelled)
{
    finishRow(1, 4, EncodeDateTime(2024, 5, 6, 6, 0, 0), 3600, 1); // cancelled
    m_module->ArchiveVolatileRecord(1);
    EXPECT_EQ(
        sql("SELECT count(*) FROM RESULTS; SELECT count(*) FROM CONFIG WHERE option = 'tot_tests_461';"), "1\n0\n");

    m_module->SetConfigValue(QStringLiteral("tot_tests_461"), QStringLiteral("not a number"));
    finishRow(2, 2, EncodeDateTime(2024, 5, 6, 6, 0, 0), 61 * 60 + 59, 2);
    m_module->ArchiveVolatileRecord(2);
    EXPECT_EQ(sql("SELECT value FROM CONFIG WHERE option = 'tot_tests_461';"), "61\n");

    m_module->AddToTestCounter(1000);
    EXPECT_EQ(sql("SELECT value FROM CONFIG WHERE option = 'tot_tests_461';"), "1061\n");
    EXPECT_EQ(TestMinutesTotal, 1061);
}

TEST_F(Archives, RunningRowIsNotArchivedButTheBufferIsSaved)
{
    TSample running = finished(1, 1, EncodeDateTime(2024, 5, 6, 8, 0, 0), 0, 5);
    ASSERT_TRUE(m_module->InsertVolatileData(running));
    fs::remove(dataPath() / "QuorvelvQX3676WL0123007.dat");
    m_module->ArchiveVolatileRecord(1);
    EXPECT_TRUE(logged("* Warning: test has not finished. Cannot archive."));
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
    EXPECT_FALSE(fs::exists(dataPath() / "QuorvelExchange"));
    EXPECT_TRUE(fs::exists(dataPath() / "QuorvelvQX3676WL0123007.dat"));
    EXPECT_EQ(value(1, "status").toInt(), 0);
    EXPECT_TRUE(m_module->BlockGridInserts);
}

TEST_F(Archives, TestArchivedBeforeIsRecognisedAndItsNewExportTakenBack)
{
    const double finish = EncodeDateTime(2024, 5, 6, 6, 30, 0);
    finishRow(4, 3, finish, 1800, 44);
    m_module->ArchiveVolatileRecord(4);
    ASSERT_EQ(names(biFolder()), std::vector<std::string> { "1.xml" });

    // The reader reports the same test again; the second archive meets the primary key.
    finishRow(4, 3, finish, 1800, 44);
    m_module->ArchiveVolatileRecord(4);
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "1\n");
    EXPECT_EQ(names(biFolder()), std::vector<std::string> { "1.xml" });
    EXPECT_TRUE(logged("The registry already exists, clearing position"));
    EXPECT_EQ(value(4, "status").toInt(), -1);
    m_poster.runAll();
    EXPECT_TRUE(m_notifier.notices.empty());
}

TEST_F(Archives, RefusedRowKeepsTheBufferRowAndPostsTheMessage)
{
    m_module->db1().exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON RESULTS BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"));
    finishRow(2, 2, EncodeDateTime(2024, 5, 6, 6, 0, 0), 600, 9);
    m_module->ArchiveVolatileRecord(2);
    EXPECT_TRUE(logged("* Warning: error archiving volatile record: refused by the test"));
    EXPECT_TRUE(names(biFolder()).empty()); // the export of the attempt was taken back
    EXPECT_EQ(value(2, "status").toInt(), 1);
    EXPECT_TRUE(m_module->BlockGridInserts);
    // The box waits for the GUI thread.
    EXPECT_TRUE(m_notifier.notices.empty());
    m_poster.runAll();
    ASSERT_EQ(m_notifier.notices.size(), 1u);
    EXPECT_EQ(m_notifier.notices[0].severity, UserNotifier::Severity::Warning);
    EXPECT_EQ(m_notifier.notices[0].caption, Msg("defaultcaption"));
    EXPECT_EQ(m_notifier.notices[0].text, Msg("rsarchiveerror"));
    EXPECT_TRUE(m_archivedTables.empty());
}

TEST_F(Archives, ExportThatCannotBeWrittenStoresNoBiologicalIndicatorRow)
{
    testsupport::writeFile(dataPath() / "QuorvelExchange", "in the way");
    finishRow(2, 2, EncodeDateTime(2024, 5, 6, 6, 0, 0), 600, 9);
    m_module->ArchiveVolatileRecord(2);
    EXPECT_EQ(value(2, "status").toInt(), 1);
    EXPECT_FALSE(m_module->ArchiveExpress(
        finished(5, 3, EncodeDateTime(2024, 5, 6, 6, 0, 0), 60, 1), QStringLiteral("QX3676WL"), 123, 7));
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
    EXPECT_TRUE(m_module->BlockGridInserts);
    m_poster.runAll();
    // The operator who archived is told, with the cause; the express archive, tried again
    // at every reading, only names its test among those that wait.
    const QString cause
        = FormatMsg(Msg("rsexportfileinway"), { QString::fromStdString((dataPath() / "QuorvelExchange").string()) });
    ASSERT_EQ(m_notifier.notices.size(), 1u);
    EXPECT_EQ(m_notifier.notices[0].text,
        ExpandLineBreaks(Msg("rsarchiveerror") + QStringLiteral("##")) + FormatMsg(Msg("rsarchivecause"), { cause }));
    const auto pending = m_module->PendingArchives();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[1].test, QStringLiteral("QX3676WL0123007, position 5, ticket 1"));
    EXPECT_EQ(pending[1].cause, cause);
}

// A file in the way of any level of the export folder: the log keeps its own text, once
// however often the reading tries again, and the operator's cause says what is in the way
// and where, in plain words.
TEST_F(Archives, AFileInTheWayOfTheExportFolderIsNamedWithItsPath)
{
    const struct {
        const char* blocked; // below the data folder
        const char* logText;
    } cases[] = { { "QuorvelExchange", " *Warning: Carpeta QuorvelExchange no creada" },
        { "QuorvelExchange/QX3676WL0123007", " *Warning Carpeta Incubadora no creada" },
        { "QuorvelExchange/QX3676WL0123007/BI", " *Warning Carpeta BI/PRO no creada" } };
    int position = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        fs::remove_all(dataPath() / "QuorvelExchange");
        const fs::path blocked = dataPath() / c.blocked;
        fs::create_directories(blocked.parent_path());
        testsupport::writeFile(blocked, "in the way");
        const std::size_t before = logTexts().size();
        ++position; // a test of its own
        for (int reading = 0; reading < 3; ++reading)
            EXPECT_FALSE(
                m_module->ArchiveExpress(finished(position, 3, EncodeDateTime(2024, 5, 6, 6, 0, 0), 60, position),
                    QStringLiteral("QX3676WL"), 123, 7));
        const auto log = logTexts();
        EXPECT_EQ(std::count(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(), std::string(c.logText)), 1);
        const auto pending = m_module->PendingArchives();
        ASSERT_FALSE(pending.empty());
        const QString cause = pending.back().cause;
        EXPECT_EQ(cause, FormatMsg(Msg("rsexportfileinway"), { QString::fromStdString(blocked.string()) }));
        EXPECT_FALSE(cause.contains(QStringLiteral("Carpeta"))) << cause.toStdString();
        EXPECT_EQ(testsupport::readFile(blocked), "in the way");
    }
    // Once the way is clear the record is written and the result stored.
    fs::remove_all(dataPath() / "QuorvelExchange");
    EXPECT_TRUE(m_module->ArchiveExpress(
        finished(position, 3, EncodeDateTime(2024, 5, 6, 6, 0, 0), 60, position), QStringLiteral("QX3676WL"), 123, 7));
    EXPECT_EQ(names(biFolder()), std::vector<std::string> { "1.xml" });
}

TEST_F(Archives, ExpressArchiveStoresTheRecordWithDefaults)
{
    const double finish = EncodeDateTime(2024, 5, 6, 6, 0, 30);
    for (int status : { 0, 1, 5 })
        EXPECT_FALSE(m_module->ArchiveExpress(finished(2, status, finish, 30, 8), QStringLiteral("KEx12"), 1, 2))
            << status;
    EXPECT_FALSE(fs::exists(dataPath() / "QuorvelExchange"));

    const TRecord bufferBefore = buf().record(row(2));
    ASSERT_TRUE(m_module->ArchiveExpress(finished(2, 4, finish, 30, 8), QStringLiteral("KEx12"), 1, 2));
    EXPECT_EQ(sql("SELECT Slot, Serial, Operator, Lote, quote(Brand), quote(Product_code), quote(Batch), Mode, "
                  "Process, DValue, SCBI_status, Result, Visual_result, SP_risk, Avg_temp, quote(Book), quote(Sheet), "
                  "Cycle, quote(Group_ID), quote(Observations), Sync_status, Nivel, TicketId FROM RESULTS;"),
        "2|2|ana|KEx120001|''|''|''|1|-1|0|-1|2|-1|-1|605|''|''|0|''|''|0|0|8\n");
    EXPECT_EQ(sql(std::string("SELECT Start_time = julianday('2024-05-06 06:00:00'), "
                              "Finish_time = julianday('2024-05-06 06:00:30'), Archive_time = ")
                  + kNow + " FROM RESULTS;"),
        "1|1|1\n");
    EXPECT_EQ(names(biFolder("KEx120001002")), std::vector<std::string> { "1.xml" });
    EXPECT_EQ(readXmlRecord(biFolder("KEx120001002") / "1.xml").text("Result"), "2");
    // The working buffer and the minutes are not the express archive's business.
    const TRecord bufferAfter = buf().record(row(2));
    for (std::size_t i = 0; i < bufferBefore.fields().size(); ++i)
        EXPECT_EQ(bufferAfter.fields()[i].second, bufferBefore.fields()[i].second) << i;
    EXPECT_EQ(sql("SELECT count(*) FROM CONFIG WHERE option = 'tot_tests_461';"), "0\n");
    EXPECT_TRUE(m_module->BlockGridInserts);

    // The same test again: the row exists, the new export is taken back, and the
    // caller may clear the position.
    EXPECT_TRUE(m_module->ArchiveExpress(finished(2, 4, finish, 30, 8), QStringLiteral("KEx12"), 1, 2));
    EXPECT_TRUE(logged("ArchiveExpress: The registry already exists, clearing position"));
    EXPECT_EQ(names(biFolder("KEx120001002")), std::vector<std::string> { "1.xml" });
    m_poster.runAll();
    EXPECT_EQ(m_archivedTables, std::vector<std::string> { "RESULTS" });
    EXPECT_TRUE(m_notifier.notices.empty());
}

TEST_F(Archives, ExpressArchiveTakesTheEntriesOfItsOwnBufferRow)
{
    const double finish = EncodeDateTime(2024, 5, 6, 6, 0, 30);
    // The row of position 2 holds what was typed for ticket 8 of reader QX3676WL0123/007.
    finishRow(2, 3, finish, 30, 8);
    set(2, "brand", QStringLiteral("Vireo"));
    set(2, "batch", QStringLiteral("B-2"));
    set(2, "book", QStringLiteral("bk"));
    set(2, "process", 1);
    set(2, "dvalue", QStringLiteral("2,5"));
    set(2, "cycle", 12);
    set(2, "observations", QStringLiteral("typed"));
    const std::string typed = "'Vireo'|'B-2'|'bk'|1|2500|12|'typed'\n";
    const std::string defaults = "''|''|''|-1|0|0|''\n";
    const struct {
        const char* what;
        int position;
        int ticket;
        int lote;
        int serial;
        const std::string& stored;
    } cases[] = {
        { "its own row", 2, 8, 123, 7, typed },
        { "another ticket", 2, 9, 123, 7, defaults },
        { "another reader's lote", 2, 8, 124, 7, defaults },
        { "another reader's serial", 2, 8, 123, 8, defaults },
        { "an empty row", 3, 8, 123, 7, defaults },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_module->ArchiveExpress(
            finished(c.position, 3, finish, 30, c.ticket), QStringLiteral("QX3676WL"), c.lote, c.serial, &buf()))
            << c.what;
        EXPECT_EQ(sql("SELECT quote(Brand), quote(Batch), quote(Book), Process, DValue, Cycle, quote(Observations) "
                      "FROM RESULTS;"),
            c.stored)
            << c.what;
        m_module->db1().exec(QStringLiteral("DELETE FROM RESULTS"));
    }
}

// Another reader's test is never taken for this one. Where slot, start and ticket are all
// the same, the table's key holds one reader's result only: the next reader's is stored with
// its start moved by the least step that frees the key, its true start and the reader that
// holds the key in its observations, with one export record, and the operator is told once.
TEST_F(Archives, ExpressArchiveTellsReadersApart)
{
    std::vector<QString> notices;
    SetTopbarHandler([&notices](const QString& text, int) { notices.push_back(text); });
    const TSample test = finished(4, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 77);
    ASSERT_TRUE(m_module->ArchiveExpress(test, QStringLiteral("KEx12"), 1, 2));
    TSample otherTicket = test;
    otherTicket.ticketId = 78;
    EXPECT_TRUE(m_module->ArchiveExpress(otherTicket, QStringLiteral("KEx12"), 1, 3));
    EXPECT_TRUE(m_module->ArchiveExpress(test, QStringLiteral("KEx12"), 1, 3));
    EXPECT_TRUE(m_module->ArchiveExpress(test, QStringLiteral("KEx12"), 1, 4));
    const std::string moved = " has a result with the same position, start time and ticket.";
    EXPECT_EQ(sql("SELECT Serial, TicketId, strftime('%H:%M:%S', Start_time), Observations FROM RESULTS "
                  "ORDER BY Serial, TicketId;"),
        "2|77|06:00:00|\n"
        "3|77|06:00:01|Started 2024-05-06 06:00:00; stored 1 s later, as reader KEx120001002"
            + moved
            + "\n3|78|06:00:00|\n"
              "4|77|06:00:02|Started 2024-05-06 06:00:00; stored 2 s later, as reader KEx120001002"
            + moved + "\n");
    // One record per result: the export record is the stored row.
    EXPECT_EQ(names(biFolder("KEx120001003")), (std::vector<std::string> { "1.xml", "2.xml" }));
    EXPECT_EQ(
        readXmlRecord(biFolder("KEx120001003") / "2.xml").text("Start_time").substr(0, 19), "2024-05-06T06:00:01");
    EXPECT_TRUE(m_module->PendingArchives().empty());

    // The reader reports the moved result again (its clear did not reach it): it is known.
    EXPECT_TRUE(m_module->ArchiveExpress(test, QStringLiteral("KEx12"), 1, 3));
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "4\n");
    EXPECT_EQ(names(biFolder("KEx120001003")), (std::vector<std::string> { "1.xml", "2.xml" }));
    m_poster.runAll();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0],
        QStringLiteral("KEx120001003, position 4, ticket 77 was stored with its start moved by 1 s: reader "
                       "KEx120001002 has a result with the same position, start time and ticket. The true start is "
                       "in its observations."));
    EXPECT_TRUE(m_notifier.notices.empty()); // no box
    SetTopbarHandler({});
}

// Another program holds the database while the record's folder refuses changes: the insert
// fails and its record cannot be taken back. The station ends and starts again; the result
// is stored then, and the folder holds one record of it.
TEST_F(Archives, ATestKeepsOneExportRecordAcrossAFailedInsertAndARestart)
{
    const QString model = QStringLiteral("KEx12");
    ASSERT_TRUE(m_module->ArchiveExpress(finished(2, 3, EncodeDateTime(2024, 5, 6, 6, 5, 0), 600, 90), model, 1, 2));
    const fs::path folder = biFolder("KEx120001002");
    const TSample test = finished(3, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 91);
    failLeavingTheRecord(test, model, 1, 2, folder, "2.xml");
    EXPECT_EQ(names(folder), (std::vector<std::string> { "1.xml", "2.xml" }));
    restart();

    EXPECT_TRUE(m_module->ArchiveExpress(test, model, 1, 2));
    EXPECT_EQ(sql("SELECT TicketId FROM RESULTS ORDER BY TicketId;"), "90\n91\n");
    std::multiset<std::string> tickets;
    for (const std::string& name : names(folder))
        tickets.insert(readXmlRecord(folder / name).text("TicketId"));
    EXPECT_EQ(tickets, (std::multiset<std::string> { "90", "91" }));
    EXPECT_FALSE(
        fs::exists(dataPath() / "quorvelx.dat") && !testsupport::readFile(dataPath() / "quorvelx.dat").empty());
}

// A reader without tickets numbers every test 0, so that a later test of a position differs
// from an earlier one in its start alone. Test A's insert meets a held database and its record
// 6.xml cannot be taken back; the exchange service collects it, and test B of the same
// position, 12 minutes later, is stored as 6.xml. A's retry, in the same run or after a
// restart, leaves B's record as it is: two rows, each with one record of its own.
TEST_F(Archives, ALaterTestsRecordUnderAnEarlierTestsNumberStaysItsOwn)
{
    const QString model = QStringLiteral("KEx12");
    const fs::path folder = biFolder("KEx120001002");
    const TSample a = finished(4, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 0);
    const TSample b = finished(4, 3, EncodeDateTime(2024, 5, 6, 6, 22, 0), 600, 0);
    for (const bool restarted : { false, true }) {
        SCOPED_TRACE(restarted ? "retried after a restart" : "retried in the same run");
        startWithNothingStored();
        for (int minute = 1; minute <= 5; ++minute)
            ASSERT_TRUE(
                m_module->ArchiveExpress(finished(1, 3, EncodeDateTime(2024, 5, 6, 1, minute, 0), 60, 0), model, 1, 2));

        failLeavingTheRecord(a, model, 1, 2, folder, "6.xml");
        fs::remove(folder / "6.xml"); // collected
        ASSERT_TRUE(m_module->ArchiveExpress(b, model, 1, 2));
        ASSERT_EQ(recordStarts(folder)["6.xml"], "2024-05-06T06:12:00");
        if (restarted)
            restart();
        EXPECT_TRUE(m_module->ArchiveExpress(a, model, 1, 2));

        EXPECT_EQ(sql("SELECT strftime('%H:%M:%S', Start_time) FROM RESULTS WHERE Slot = 4 ORDER BY Start_time;"),
            "06:00:00\n06:12:00\n");
        std::multiset<std::string> position4;
        for (const auto& [name, start] : recordStarts(folder))
            if (readXmlRecord(folder / name).text("Slot") == "4")
                position4.insert(start);
        EXPECT_EQ(position4, (std::multiset<std::string> { "2024-05-06T06:00:00", "2024-05-06T06:12:00" }));
        EXPECT_EQ(recordStarts(folder)["6.xml"], "2024-05-06T06:12:00");
    }
}

// The second reader's result on one key is stored with its start moved, and its record writes
// the moved start. When its insert fails and the record cannot be taken back, the journal
// still knows that record for the test's own: the retry writes it again in its place, or,
// after a restart, the start takes it back first. The result keeps one record.
TEST_F(Archives, AResultWithItsStartMovedKeepsOneRecordAcrossAFailedInsert)
{
    const QString model = QStringLiteral("KEx12");
    const fs::path folder = biFolder("KEx120001003");
    const TSample test = finished(4, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 77);
    for (const bool restarted : { false, true }) {
        SCOPED_TRACE(restarted ? "retried after a restart" : "retried in the same run");
        startWithNothingStored();
        ASSERT_TRUE(m_module->ArchiveExpress(test, model, 1, 2));
        failLeavingTheRecord(test, model, 1, 3, folder, "1.xml");
        ASSERT_EQ(recordStarts(folder)["1.xml"], "2024-05-06T06:00:01");
        if (restarted) {
            restart();
            EXPECT_TRUE(names(folder).empty());
        }
        EXPECT_TRUE(m_module->ArchiveExpress(test, model, 1, 3));
        EXPECT_EQ(sql("SELECT Serial, strftime('%H:%M:%S', Start_time) FROM RESULTS ORDER BY Serial;"),
            "2|06:00:00\n3|06:00:01\n");
        EXPECT_EQ(recordStarts(folder), (std::map<std::string, std::string> { { "1.xml", "2024-05-06T06:00:01" } }));
    }
}

// The export journal is a file of the data folder. An entry that names a stored test's record
// under another test (an earlier one of the position, another reader's, a protein test's, one
// whose start lies further back than an archive moves a start) takes nothing back at the next
// start, and the record stays as it was, also when that other test is stored then.
TEST_F(Archives, AJournalEntryOfAnotherTestLeavesAStoredRecordAlone)
{
    const QString model = QStringLiteral("KEx12");
    const fs::path folder = biFolder("KEx120001002");
    const double start = EncodeDateTime(2024, 5, 6, 6, 0, 0);
    ASSERT_TRUE(m_module->ArchiveExpress(finished(4, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 0), model, 1, 2));
    const std::string stored = testsupport::readFile(folder / "1.xml");
    const qint64 second = DateTimeToMs(start) / 1000;
    const auto key = [](const char* kind, int serial, qint64 startSecond) {
        return std::string(kind) + "|KEx120001|" + std::to_string(serial) + "|4|" + std::to_string(startSecond) + "|0";
    };
    const std::string record = "\tQuorvelExchange/KEx120001002/BI/1.xml";
    const struct {
        const char* what;
        std::string line;
        qint64 otherStart; // the entry's test, stored after the start; 0: none
    } cases[] = {
        { "an earlier test of the position", key("BI", 2, second - 720) + record, second - 720 },
        { "the same, in the journal's present form", key("BI", 2, second - 1440) + record + "\t0", second - 1440 },
        { "another reader", key("BI", 3, second) + record, 0 },
        { "a protein test", key("PRO", 2, second) + record, 0 },
        { "a start moved too far", key("BI", 2, second - 100) + record + "\t100", 0 },
        { "a start moved onto the stored one", key("BI", 2, second - 5) + record + "\t5", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_module.reset();
        testsupport::writeFile(dataPath() / "quorvelx.dat", c.line + "\n");
        m_module = openModule();
        EXPECT_EQ(testsupport::readFile(folder / "1.xml"), stored);
        if (c.otherStart != 0) {
            const double other = MsToDateTime(c.otherStart * 1000);
            TSample earlier = finished(4, 3, other + 600.0 / 86400.0, 600, 0);
            EXPECT_TRUE(m_module->ArchiveExpress(earlier, model, 1, 2));
            EXPECT_EQ(testsupport::readFile(folder / "1.xml"), stored);
        }
    }
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "3\n");
    EXPECT_EQ(names(folder), (std::vector<std::string> { "1.xml", "2.xml", "3.xml" }));
}

// Someone made the reader folder of the exchange folder, or a record in it, a link to a place
// outside it, where a copy of the record of a test that waits to be stored lies. Neither the
// next start nor the test's retry removes or writes anything there: a linked folder is in the
// way of the test's record (the operator is told so), a linked record is another's file and
// the test gets a record of its own beside it.
TEST_F(Archives, TheExportJournalFollowsNoLinkOutOfTheExchangeFolder)
{
    const QString model = QStringLiteral("KEx12");
    const fs::path exchange = dataPath() / "QuorvelExchange";
    const fs::path folder = biFolder("KEx120001002");
    const fs::path outside = dataPath().parent_path() / "outside";
    const TSample test = finished(3, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 91);
    const auto contents = [](const fs::path& root) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? testsupport::readFile(e.path()) : "";
        return out;
    };
    for (const bool linkedFolder : { true, false }) {
        SCOPED_TRACE(linkedFolder ? "a linked reader folder" : "a linked record");
        startWithNothingStored();
        fs::remove_all(outside);
        fs::create_directories(outside);
        failLeavingTheRecord(test, model, 1, 2, folder, "1.xml");
        if (linkedFolder) {
            fs::rename(exchange / "KEx120001002", outside / "KEx120001002");
            fs::create_directory_symlink(outside / "KEx120001002", exchange / "KEx120001002");
        } else {
            fs::rename(folder / "1.xml", outside / "1.xml");
            fs::create_symlink(outside / "1.xml", folder / "1.xml");
        }
        const auto before = contents(outside);
        restart();
        EXPECT_EQ(contents(outside), before);

        EXPECT_EQ(m_module->ArchiveExpress(test, model, 1, 2), !linkedFolder);
        EXPECT_EQ(contents(outside), before);
        if (linkedFolder) {
            EXPECT_TRUE(fs::is_symlink(exchange / "KEx120001002"));
            const auto pending = m_module->PendingArchives();
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0].cause,
                FormatMsg(Msg("rsexportfileinway"), { QString::fromStdString((exchange / "KEx120001002").string()) }));
            EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
        } else {
            EXPECT_TRUE(fs::is_symlink(folder / "1.xml"));
            EXPECT_EQ(names(folder), (std::vector<std::string> { "1.xml", "2.xml" }));
            EXPECT_EQ(readXmlRecord(folder / "2.xml").text("TicketId"), "91");
            EXPECT_EQ(sql("SELECT TicketId FROM RESULTS;"), "91\n");
        }
    }
}

// The observations column holds 200 characters. A result stored with its start moved off
// another reader's key keeps what the operator typed whole, and the note takes the room that
// is left: the whole note, a shorter one, the true start alone, or nothing, and then the
// notice gives the true start.
TEST_F(Archives, TheMovedStartNoteKeepsTheTypedObservationsAndTheColumnsWidth)
{
    std::vector<QString> notices;
    SetTopbarHandler([&notices](const QString& text, int) { notices.push_back(text); });
    const QString full
        = QStringLiteral("Started 2024-05-06 06:00:00; stored 1 s later, as reader QX3676WL0123008 has a "
                         "result with the same position, start time and ticket.");
    const QString shorter = QStringLiteral("Started 2024-05-06 06:00:00; stored 1 s later for reader QX3676WL0123008.");
    const QString startAlone = QStringLiteral("Started 2024-05-06 06:00:00.");
    const struct {
        int typed; // characters the operator typed
        QString note; // what follows them; empty: nothing fits
    } cases[] = { { 0, full }, { 100, shorter }, { 150, startAlone }, { 199, {} }, { 200, {} } };
    int slot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ++slot;
        const double finish = EncodeDateTime(2024, 5, 6, 6, 10, 0);
        ASSERT_TRUE(m_module->ArchiveExpress(finished(slot, 3, finish, 600, 5), QStringLiteral("QX3676WL"), 123, 8));
        finishRow(slot, 3, finish, 600, 5);
        // Not every character is one byte: the column counts characters.
        const QString typed = QString(c.typed, QChar(0x00F1));
        set(slot, "observations", typed);
        notices.clear();
        m_module->ArchiveVolatileRecord(static_cast<std::uint8_t>(slot));
        m_poster.runAll();

        const QString expected = c.note.isEmpty() ? typed
            : typed.isEmpty()                     ? c.note
                                                  : typed + QLatin1Char(' ') + c.note;
        const std::string where = " FROM RESULTS WHERE Slot = " + std::to_string(slot) + " AND Serial = 7;";
        EXPECT_EQ(sql("SELECT strftime('%H:%M:%S', Start_time), Observations" + where),
            "06:00:01|" + expected.toStdString() + "\n");
        EXPECT_LE(std::stoi(sql("SELECT length(Observations)" + where)), 200);
        EXPECT_EQ(
            readXmlRecord(biFolder() / (std::to_string(slot) + ".xml")).text("Observations"), expected.toStdString());
        ASSERT_EQ(notices.size(), 1u);
        const QString test = QStringLiteral("QX3676WL0123007, position %1, ticket 5").arg(slot);
        EXPECT_EQ(notices[0],
            c.note.isEmpty() ? FormatMsg(Msg("rsstartmovednoroom"),
                { test, QStringLiteral("1"), QStringLiteral("QX3676WL0123008"), QStringLiteral("2024-05-06 06:00:00") })
                             : FormatMsg(Msg("rsstartmovednotice"),
                                 { test, QStringLiteral("1"), QStringLiteral("QX3676WL0123008") }));
    }
    SetTopbarHandler({});
}

// A record that could not be written (its folder refused it) claims no number: another test
// takes that number later, and the retry of the first writes a record of its own beside it.
TEST_F(Archives, ARecordThatCouldNotBeWrittenLeavesItsNumberToTheNextTest)
{
    const QString model = QStringLiteral("KEx12");
    ASSERT_TRUE(m_module->ArchiveExpress(finished(1, 3, EncodeDateTime(2024, 5, 6, 6, 0, 0), 600, 80), model, 1, 2));
    const fs::path folder = biFolder("KEx120001002");
    fs::remove(folder / "1.xml"); // collected
    const TSample first = finished(2, 3, EncodeDateTime(2024, 5, 6, 6, 5, 0), 600, 81);
    {
        testsupport::RefusingFolder refusing(folder);
        EXPECT_FALSE(m_module->ArchiveExpress(first, model, 1, 2));
    }
    EXPECT_TRUE(m_module->ArchiveExpress(finished(3, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 82), model, 1, 2));
    EXPECT_TRUE(m_module->ArchiveExpress(first, model, 1, 2));
    ASSERT_EQ(names(folder), (std::vector<std::string> { "1.xml", "2.xml" }));
    EXPECT_EQ(readXmlRecord(folder / "1.xml").text("TicketId"), "82");
    EXPECT_EQ(readXmlRecord(folder / "2.xml").text("TicketId"), "81");
}

// The station is killed while its insert waits for a database that another program holds:
// the record is written, its row is not. The next start takes the record back, and the
// result, stored then, has one record.
TEST_F(Archives, ARecordLeftByAKilledStationIsTakenBackAtTheNextStart)
{
    const fs::path folder = biFolder("KEx120001002");
    {
        HeldDatabase held;
        const std::string dir = dataDir().toStdString();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(ARCHIVE_CHILD, ARCHIVE_CHILD, dir.c_str(), dbtest::kPassPhrase, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const bool written = waitForFile(folder / "1.xml", 20000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(written);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
    m_module.reset();
    m_module = openModule();
    EXPECT_TRUE(names(folder).empty());

    const TSample test = finished(3, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 93);
    EXPECT_TRUE(m_module->ArchiveExpress(test, QStringLiteral("KEx12"), 1, 2));
    EXPECT_EQ(sql("SELECT TicketId FROM RESULTS;"), "93\n");
    ASSERT_EQ(names(folder), std::vector<std::string> { "1.xml" });
    EXPECT_EQ(readXmlRecord(folder / "1.xml").text("TicketId"), "93");
}

namespace {

// A station that ended between a test's record and its row: the record 1.xml of the test is
// in the exchange folder, its row is not stored, and the export journal names the record.
struct RecordWithoutItsRow {
    TSample test;
    std::string journal; // the journal's bytes
};

} // namespace

// The disk does not read the export journal at the start (EIO, once or until it recovers).
// The journal is kept as it is, never emptied; nothing that depends on it is done meanwhile:
// a result to store waits, the protein test's too (a row stored without its record, or with a
// second one, could not be mended afterwards), with the cause in the list of waiting tests.
// Once the disk reads it, the start's look at it is done then: the record of the row that was
// never stored is taken back and the retry writes the test's one record.
TEST_F(Archives, AnExportJournalTheDiskDoesNotReadIsKeptAndEveryResultWaitsForIt)
{
    const QString model = QStringLiteral("KEx12");
    const fs::path folder = biFolder("KEx120001002");
    const fs::path pro = dataPath() / "QuorvelExchange" / "TEKUPRO0042005" / "PRO";
    const fs::path journal = dataPath() / "quorvelx.dat";
    const auto leaveRecordWithoutItsRow = [&] {
        startWithNothingStored();
        const TSample test = finished(3, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 93);
        EXPECT_TRUE(m_module->ArchiveExpress(test, model, 1, 2));
        m_module->db1().exec(QStringLiteral("DELETE FROM RESULTS"));
        m_module->db1().exec(QStringLiteral("DELETE FROM PRO_RESULTS"));
        const std::string line
            = PendingKey(false, QStringLiteral("KEx120001"), 2, 3, test.startTime(), 93).toStdString()
            + "\tQuorvelExchange/KEx120001002/BI/1.xml\t0\n";
        testsupport::writeFile(journal, line);
        return RecordWithoutItsRow { test, line };
    };

    for (const int times : { 1, -1 }) {
        SCOPED_TRACE(times > 0 ? "once" : "until the disk recovers");
        const RecordWithoutItsRow left = leaveRecordWithoutItsRow();
        m_module.reset();
        {
            dbtest::FailingFileReads disk(journal, times);
            m_module = openModule();
            ASSERT_TRUE(m_module);
            EXPECT_EQ(disk.failed(), 1);
            EXPECT_EQ(testsupport::readFile(journal), left.journal);
            EXPECT_EQ(names(folder), std::vector<std::string> { "1.xml" });
            if (times < 0) {
                EXPECT_FALSE(m_module->ArchiveExpress(left.test, model, 1, 2));
                EXPECT_FALSE(m_module->ArchiveExpressPro(finishedRegister()));
                EXPECT_EQ(sql("SELECT (SELECT count(*) FROM RESULTS) + (SELECT count(*) FROM PRO_RESULTS);"), "0\n");
                EXPECT_EQ(names(folder), std::vector<std::string> { "1.xml" });
                EXPECT_FALSE(fs::exists(pro));
                const auto pending = m_module->PendingArchives();
                ASSERT_EQ(pending.size(), 2u);
                for (const PendingArchive& waiting : pending)
                    EXPECT_EQ(waiting.cause,
                        FormatMsg(Msg("rsjournalunreadablewait"), { QString::fromStdString(journal.string()) }));
                EXPECT_EQ(testsupport::readFile(journal), left.journal);
                EXPECT_GE(disk.failed(), 3);
            }
        }
        const auto log = logTexts();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.find("* Warning: the disk could not read the export journal (cannot read ") == 0
                && line.find("it is kept as it is and read again before a result is stored") != std::string::npos;
        }));

        EXPECT_TRUE(m_module->ArchiveExpress(left.test, model, 1, 2));
        EXPECT_TRUE(logged("The export journal is read now: " + journal.string()));
        EXPECT_EQ(sql("SELECT TicketId FROM RESULTS;"), "93\n");
        ASSERT_EQ(names(folder), std::vector<std::string> { "1.xml" });
        EXPECT_EQ(readXmlRecord(folder / "1.xml").text("TicketId"), "93");
        EXPECT_TRUE(m_module->ArchiveExpressPro(finishedRegister()));
        EXPECT_EQ(names(pro), std::vector<std::string> { "1.xml" });
        EXPECT_EQ(testsupport::readFile(journal), "");
    }
}

// A journal that was read whole and holds a line that the station did not write is set aside
// under a name of its own, whole, and never removed; its sound entries are used as ever.
TEST_F(Archives, AJournalThatNamesWhatTheStationDidNotWriteIsSetAsideWhole)
{
    const QString model = QStringLiteral("KEx12");
    const fs::path folder = biFolder("KEx120001002");
    const fs::path journal = dataPath() / "quorvelx.dat";
    const TSample test = finished(3, 3, EncodeDateTime(2024, 5, 6, 6, 10, 0), 600, 93);
    ASSERT_TRUE(m_module->ArchiveExpress(test, model, 1, 2));
    m_module->db1().exec(QStringLiteral("DELETE FROM RESULTS"));
    const std::string bytes = "not a line of the journal\n"
        + PendingKey(false, QStringLiteral("KEx120001"), 2, 3, test.startTime(), 93).toStdString()
        + "\tQuorvelExchange/KEx120001002/BI/1.xml\t0\n";
    testsupport::writeFile(journal, bytes);
    testsupport::writeFile(dataPath() / "quorvelx.dat.bad", "set aside before");
    restart();

    const fs::path aside = dataPath() / "quorvelx.dat.bad1";
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(testsupport::readFile(aside), bytes);
    EXPECT_EQ(testsupport::readFile(dataPath() / "quorvelx.dat.bad"), "set aside before");
    EXPECT_TRUE(logged("* Warning: the export journal cannot be used: " + journal.string()
        + " holds 1 line that the station did not write; it is kept as " + aside.string() + " and a new one is begun"));
    // The sound entry: its record, whose row was never stored, is taken back.
    EXPECT_TRUE(names(folder).empty());
    EXPECT_TRUE(m_module->ArchiveExpress(test, model, 1, 2));
    EXPECT_EQ(names(folder), std::vector<std::string> { "1.xml" });
}

TEST_F(Archives, ExpressProteinArchiveStoresTheRegister)
{
    TPROregister reg = finishedRegister();
    reg.fBrand = QStringLiteral("Zindaro");
    reg.fBatch = QStringLiteral("PB-9");
    reg.fVisualResult = -1;
    reg.fBook = QStringLiteral("bk");
    reg.fSheet = QStringLiteral("sh");
    reg.fCycle = 31;
    reg.fWasher = QStringLiteral("Lavo");
    reg.fWasherSerial = QStringLiteral("W-1");
    reg.fProgNumber = QStringLiteral("P2");
    reg.fSurface = QStringLiteral("tray");
    reg.fGroupID = QStringLiteral("LavoW-1");
    reg.fObservations = QStringLiteral("typed");
    ASSERT_TRUE(m_module->ArchiveExpressPro(reg));
    EXPECT_EQ(sql("SELECT Slot, Serial, Lote, Operator, quote(Brand), Product_code, quote(Batch), Mode, Result, "
                  "Visual_result, Protein_level, Avg_temp, Book, Sheet, Cycle, quote(Washer), Washer_serial, "
                  "Prog_number, quote(Identification), quote(Surface), quote(Group_ID), Observations, Umbral, "
                  "Sync_status, CheckIqas, TicketId FROM PRO_RESULTS;"),
        "2|5|TEKUPRO0042|ana|'Zindaro'|1|'PB-9'|1|3|-1|23|372|bk|sh|31|'Lavo'|W-1|P2|''|'tray'|'LavoW-1'|typed|10|0|"
        "1|314\n");
    EXPECT_EQ(sql(std::string("SELECT Start_time = julianday('2024-05-06 06:00:00'), "
                              "Finish_time = julianday('2024-05-06 06:15:00'), Last_edit = ")
                  + kNow + " FROM PRO_RESULTS;"),
        "1|1|1\n");
    const fs::path pro = dataPath() / "QuorvelExchange" / "TEKUPRO0042005" / "PRO";
    EXPECT_EQ(names(pro), std::vector<std::string> { "1.xml" });
    EXPECT_EQ(readXmlRecord(pro / "1.xml").text("Protein_Level"), "2.3");

    // Again: the stored row answers for it and the new export goes.
    EXPECT_TRUE(m_module->ArchiveExpressPro(reg));
    EXPECT_TRUE(logged("ArchiveExpress_PRO: The registry already exists, clearing position"));
    EXPECT_EQ(names(pro), std::vector<std::string> { "1.xml" });
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "1\n");
}

TEST_F(Archives, ProteinRowIsStoredEvenWithoutItsExport)
{
    testsupport::writeFile(dataPath() / "QuorvelExchange", "in the way");
    ASSERT_TRUE(m_module->ArchiveExpressPro(finishedRegister()));
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "1\n");

    // A refused row is reported; no existing row answers for it.
    m_module->db1().exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON PRO_RESULTS BEGIN SELECT RAISE(ABORT, 'no more'); END;"));
    TPROregister other = finishedRegister();
    other.fticketnumber = 315;
    EXPECT_FALSE(m_module->ArchiveExpressPro(other));
    EXPECT_TRUE(logged("* Warning: error archiving PRO record: no more"));
    EXPECT_TRUE(m_notifier.notices.empty());
    m_poster.runAll();
    ASSERT_EQ(m_notifier.notices.size(), 1u);
    EXPECT_EQ(m_notifier.notices[0].text, Msg("rsarchiveerror"));
}

TEST_F(Archives, ProteinTabRowIsArchivedUnderItsSlot)
{
    TMemDataset& pro = m_module->ProGrid->ProDataset;
    const int r = 1; // slot 2
    const std::pair<const char*, QVariant> values[] = {
        { "serial", 5 },
        { "lote", QStringLiteral("TEKUPRO0042") },
        { "date", EncodeDateTime(2024, 5, 6, 6, 15, 0) },
        { "StartDate", EncodeDateTime(2024, 5, 6, 6, 0, 0) },
        { "brand", QStringLiteral("Zindaro") },
        { "proType", 2 },
        { "batch", QStringLiteral("B7") },
        { "ProMode", 0 },
        { "Result", 1 },
        { "visual_result", 1 },
        { "ProteinLevel", 4 },
        { "avg_temp", 370 },
        { "book", QStringLiteral("bk") },
        { "sheet", QStringLiteral("sh") },
        { "cycle", -1 },
        { "Washer", QStringLiteral("W1") },
        { "Washer_serial", QStringLiteral("WS1") },
        { "Prog_number", QStringLiteral("P1") },
        { "Surface", QStringLiteral("tray") },
        { "Identification", QStringLiteral("item") },
        { "Group_ID", QStringLiteral("G-7") },
        { "Observations", QStringLiteral("ok") },
        { "Umbral", 10 },
        { "TicketId", 77 },
    };
    for (const auto& [field, v] : values)
        pro.setValue(r, pro.field(field), v);
    pro.setCurrentRow(r);
    ASSERT_TRUE(m_module->ArchiveProRecord(2));
    EXPECT_EQ(sql("SELECT Slot, Serial, Lote, Operator, Brand, Product_code, Batch, Mode, Result, Visual_result, "
                  "Protein_level, Avg_temp, Book, Sheet, Cycle, Washer, Washer_serial, Prog_number, "
                  "quote(Identification), Observations, Umbral, Sync_status, CheckIqas, Surface, Group_ID, TicketId "
                  "FROM PRO_RESULTS;"),
        "2|5|TEKUPRO0042|ana|Zindaro|2|B7|0|1|1|4|370|bk|sh|-1|W1|WS1|P1|''|ok|10|0|1|tray|G-7|77\n");
    const auto xml = readXmlRecord(dataPath() / "QuorvelExchange" / "TEKUPRO0042005" / "PRO" / "1.xml");
    EXPECT_EQ(xml.text("Identification"), "G-7");
    EXPECT_EQ(xml.text("Product_Code"), "2");
    EXPECT_EQ(xml.text("Protein_Level"), "0");

    // The same row again fails on the key: reported, and its new export taken back.
    EXPECT_FALSE(m_module->ArchiveProRecord(2));
    EXPECT_EQ(names(dataPath() / "QuorvelExchange" / "TEKUPRO0042005" / "PRO"), std::vector<std::string> { "1.xml" });
    m_poster.runAll();
    ASSERT_EQ(m_notifier.notices.size(), 1u);
}

// The discovery thread archives readers that are not selected while the GUI thread
// archives the selected one; both write into the same exchange folder here.
TEST_F(Archives, ArchivesFromTwoThreadsAreSerialised)
{
    constexpr int kEach = 12;
    const double base = EncodeDateTime(2024, 5, 6, 1, 0, 0);
    auto archiveMany = [&](int firstTicket, std::vector<bool>& results) {
        for (int i = 0; i < kEach; ++i) {
            const int ticket = firstTicket + i;
            results[static_cast<std::size_t>(i)] = m_module->ArchiveExpress(
                finished(1 + i % 12, 3, base + ticket / 1440.0, 60, ticket), QStringLiteral("QX3676WL"), 123, 7);
        }
    };
    std::vector<bool> gui(kEach), discovery(kEach);
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        archiveMany(1000, discovery);
    });
    archiveMany(2000, gui);
    worker.join();
    for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(gui[static_cast<std::size_t>(i)]) << i;
        EXPECT_TRUE(discovery[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT TicketId) FROM RESULTS;"), "24|24\n");
    std::vector<std::string> expected;
    for (int n = 1; n <= 2 * kEach; ++n)
        expected.push_back(std::to_string(n) + ".xml");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(biFolder()), expected);
    // Every export holds its own test.
    std::set<std::string> tickets;
    for (const auto& name : names(biFolder()))
        tickets.insert(readXmlRecord(biFolder() / name).text("TicketId"));
    EXPECT_EQ(tickets.size(), 24u);

    // Both threads only queued the refresh; it runs where the queue is run.
    EXPECT_TRUE(m_archivedTables.empty());
    const auto posting = m_poster.postingThreads();
    EXPECT_NE(std::find(posting.begin(), posting.end(), workerId), posting.end());
    m_poster.runAll();
    EXPECT_EQ(m_archivedTables.size(), 24u);
    for (const auto& id : m_handlerThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
}
