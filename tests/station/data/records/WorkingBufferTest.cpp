#include "data/records/WorkingBuffer.h"
#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/SafeFile.h"
#include "data/datamodule.h"
#include "data/records/BufferFields.h"

#include "DbTestSupport.h"
#include "FailingFileReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace quorvel;
using namespace dbtest;

namespace {

constexpr qint64 kMinuteMs = 60000;

// A data module whose working buffer lives in the test's data folder; the buffer needs
// no database.
class WorkingBuffer : public DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        m_clockMoves = false;
        DataDir = dataDir();
        BufferFileName = DataDir + QStringLiteral("quorvelv.dat");
        SlotStatus().fill(255);
        ActiveIncubatorModel = QStringLiteral("QX3676WL");
        ActiveIncubatorLote = QStringLiteral("0123");
        ActiveIncubatorSerial = 7;
        m_module = makeModule();
    }
    void TearDown() override
    {
        setBeforeRenameHookForTesting({});
        ActiveIncubatorModel.clear();
        ActiveIncubatorLote.clear();
        ActiveIncubatorSerial = 0;
        m_module.reset();
        DataModuleFixture::TearDown();
    }

    TMemDataset& buf() { return m_module->Bufds; }
    int row(TMemDataset& ds, int slot) const { return ds.locate(ds.field(u"slot"), slot); }
    QVariant value(int slot, const char* field) { return buf().value(row(buf(), slot), buf().field(field)); }
    void set(int slot, const char* field, const QVariant& v)
    {
        buf().setValue(row(buf(), slot), buf().field(field), v);
    }

    [[nodiscard]] double now() const { return QDateTimeToDateTime(m_clockStart); }
    static TSample sample(int position, int status, int elapsed, double stamp, int ticket)
    {
        TSample s;
        s.position = static_cast<std::uint8_t>(position);
        s.programIndex = 3;
        s.status = status;
        s.elapsed = static_cast<std::uint16_t>(elapsed);
        s.timeStamp = stamp;
        s.avgTemp = 602;
        s.ticketId = ticket;
        return s;
    }
    // The buffer file as a fresh dataset reads it.
    std::unique_ptr<TMemDataset> fileRows(const QString& fileName) const
    {
        auto ds = std::make_unique<TMemDataset>();
        ds->CreateDataset(VolatileStorageFields());
        ds->LoadFromFile(fileName, bufds::kFileMaxBytes);
        return ds;
    }
    static void expectEmptyRow(TMemDataset& ds, int r, int slot)
    {
        auto at = [&](const char* f) { return ds.value(r, ds.field(f)); };
        EXPECT_EQ(at("slot").toInt(), slot);
        EXPECT_EQ(at("status").toInt(), -1);
        EXPECT_EQ(at("brand"), QVariant(QString()));
        EXPECT_EQ(at("product_code"), QVariant(QString()));
        EXPECT_EQ(at("scbi_status").toInt(), -1);
        EXPECT_EQ(at("mode").toInt(), 0);
        EXPECT_EQ(at("result").toInt(), -1);
        EXPECT_EQ(at("visual_result").toInt(), -1);
        EXPECT_EQ(at("process").toInt(), -1);
        EXPECT_EQ(at("incu_serial").toInt(), 0);
        for (const char* f : { "lote", "start_time", "finish_time", "batch", "dvalue", "avg_temp", "book", "sheet",
                 "load_number", "prog_number", "cycle", "group_id", "sterilizer", "steril_serial", "conditions",
                 "observations", "TicketId" })
            EXPECT_TRUE(ds.isNull(r, ds.field(f))) << f << " of slot " << slot;
    }

    std::unique_ptr<TDataModule1> m_module;
};

} // namespace

TEST_F(WorkingBuffer, FreshDataFolderGetsTheDefaultFileWithTwelveEmptyRows)
{
    SlotStatus().fill(0);
    m_module->InitVolatileStorage();
    const auto file = fileRows(BufferFileName);
    ASSERT_EQ(file->rowCount(), 12);
    ASSERT_EQ(file->fieldDefs().size(), 28u);
    for (int slot = 1; slot <= 12; ++slot) {
        expectEmptyRow(*file, slot - 1, slot);
        EXPECT_EQ(SlotStatus()[static_cast<std::size_t>(slot)], 255) << slot;
    }
    EXPECT_EQ(buf().rowCount(), 12);
    EXPECT_EQ(buf().currentRow(), 0);
    const auto log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "LoadEmptyData Clear Records"), log.end());
}

TEST_F(WorkingBuffer, EachReaderKeepsItsRowsInItsOwnFile)
{
    m_module->InitVolatileStorage();
    m_module->OpenIncubatorStorage(QStringLiteral("QuorvelvQX3676WL0123007"));
    const QString first = DataDir + QStringLiteral("QuorvelvQX3676WL0123007.dat");
    EXPECT_EQ(BufferFileName, first);
    ASSERT_TRUE(m_module->InsertVolatileData(sample(4, 1, 600, now(), 77)));
    set(4, "brand", QStringLiteral("Vireo"));
    buf().SaveToFile(BufferFileName);

    m_module->OpenIncubatorStorage(QStringLiteral("QuorvelvKEx120001002"));
    EXPECT_EQ(fileRows(DataDir + QStringLiteral("QuorvelvKEx120001002.dat"))->rowCount(), 12);
    EXPECT_EQ(value(4, "status").toInt(), -1);
    EXPECT_EQ(SlotStatus()[4], 255);

    m_module->OpenIncubatorStorage(QStringLiteral("QuorvelvQX3676WL0123007"));
    EXPECT_EQ(value(4, "status").toInt(), 0);
    EXPECT_EQ(value(4, "brand").toString(), QStringLiteral("Vireo"));
    EXPECT_EQ(SlotStatus()[4], 0);

    // The background buffer of the same reader reads the same file.
    m_module->OpenBackgroundStorage(first);
    TMemDataset& bg = m_module->BufdsBackground;
    EXPECT_EQ(bg.asString(row(bg, 4), bg.field("brand")), QStringLiteral("Vireo"));

    // A name from outside that would leave the data folder is refused.
    EXPECT_THROW(m_module->OpenIncubatorStorage(QStringLiteral("../QuorvelvX")), DatasetError);
    EXPECT_THROW(m_module->OpenBackgroundStorage(DataDir + QStringLiteral("../QuorvelvX.dat")), DatasetError);
    EXPECT_FALSE(std::filesystem::exists(dataPath().parent_path() / "QuorvelvX.dat"));
}

TEST_F(WorkingBuffer, InsertStartsTheTestOfAnEmptyRow)
{
    m_module->InitVolatileStorage();
    const double stamp = EncodeDateTime(2024, 5, 6, 10, 0, 0);
    ASSERT_TRUE(m_module->InsertVolatileData(sample(2, 1, 90, stamp, 4321)));

    EXPECT_EQ(value(2, "status").toInt(), 0);
    EXPECT_EQ(SlotStatus()[2], 0);
    EXPECT_EQ(value(2, "lote").toString(), QStringLiteral("QX3676WL0123"));
    EXPECT_EQ(value(2, "incu_serial").toInt(), 7);
    EXPECT_EQ(value(2, "mode").toInt(), 3);
    EXPECT_EQ(value(2, "result").toInt(), -1);
    EXPECT_EQ(value(2, "visual_result").toInt(), -1);
    EXPECT_EQ(DateTimeToMs(value(2, "start_time").toDouble()), DateTimeToMs(now()) - 90000);
    EXPECT_EQ(value(2, "finish_time").toDouble(), stamp);
    EXPECT_EQ(value(2, "TicketId").toInt(), 4321);
    // Saved at once.
    const auto file = fileRows(BufferFileName);
    EXPECT_EQ(file->asInteger(1, file->field("TicketId")), 4321);
}

TEST_F(WorkingBuffer, InsertRefusesRowsInUseAndRecentStarts)
{
    m_module->InitVolatileStorage();
    ASSERT_TRUE(m_module->InsertVolatileData(sample(1, 1, 0, now(), 1)));
    set(2, "status", 1);
    for (int slot : { 1, 2 }) {
        const TRecord before = buf().record(row(buf(), slot));
        EXPECT_FALSE(m_module->InsertVolatileData(sample(slot, 1, 0, now(), 99))) << slot;
        const TRecord after = buf().record(row(buf(), slot));
        for (std::size_t i = 0; i < before.fields().size(); ++i)
            EXPECT_EQ(after.fields()[i].second, before.fields()[i].second) << slot << ' ' << i;
    }

    // An empty row that still holds a start time: refused strictly inside 15 minutes.
    const qint64 startMs = DateTimeToMs(now()) - 60000; // the sample below has run one minute
    struct Case {
        qint64 storedOffsetMs;
        bool accepted;
    };
    const Case cases[] = {
        { -15 * kMinuteMs, true },
        { 15 * kMinuteMs, true },
        { -15 * kMinuteMs + 1, false },
        { 15 * kMinuteMs - 1, false },
        { 0, false },
    };
    int slot = 3;
    for (const Case& c : cases) {
        set(slot, "start_time", MsToDateTime(startMs + c.storedOffsetMs));
        EXPECT_EQ(m_module->InsertVolatileData(sample(slot, 1, 60, now(), slot)), c.accepted) << c.storedOffsetMs;
        EXPECT_EQ(value(slot, "status").toInt(), c.accepted ? 0 : -1) << c.storedOffsetMs;
        ++slot;
    }
    // A row emptied by a clear holds no start time and never refuses on that ground.
    m_module->ClearBufdsRecord(1);
    EXPECT_TRUE(m_module->InsertVolatileData(sample(1, 1, 60, now(), 2)));

    const auto log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "* Warning: cannot insert new data for slot 2"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "* Warning: trying to insert duplicate data for slot 5"), log.end());
}

TEST_F(WorkingBuffer, UpdateRecordsTheReadersResult)
{
    m_module->InitVolatileStorage();
    struct Case {
        int sampleStatus;
        int rowStatus;
        int result;
    };
    const Case cases[] = { { 2, 1, 0 }, { 3, 1, 1 }, { 4, 1, 2 } };
    const double stamp = EncodeDateTime(2024, 5, 6, 6, 0, 0);
    int slot = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(m_module->InsertVolatileData(sample(slot, 1, 0, now(), slot)));
        set(slot, "visual_result", 1);
        EXPECT_TRUE(m_module->UpdateVolatileData(sample(slot, c.sampleStatus, 3600, stamp, 500 + slot)));
        EXPECT_EQ(value(slot, "status").toInt(), c.rowStatus) << c.sampleStatus;
        EXPECT_EQ(SlotStatus()[static_cast<std::size_t>(slot)], c.rowStatus) << c.sampleStatus;
        EXPECT_EQ(value(slot, "result").toInt(), c.result) << c.sampleStatus;
        EXPECT_EQ(value(slot, "visual_result").toInt(), -1);
        EXPECT_EQ(value(slot, "avg_temp").toInt(), 602);
        EXPECT_EQ(value(slot, "finish_time").toDouble(), stamp);
        EXPECT_EQ(DateTimeToMs(value(slot, "start_time").toDouble()), DateTimeToMs(stamp) - 3600000);
        EXPECT_EQ(value(slot, "TicketId").toInt(), 500 + slot);
        ++slot;
    }

    // A record that is not finished leaves the row's state; its finish time is now.
    ASSERT_TRUE(m_module->InsertVolatileData(sample(4, 1, 0, now(), 4)));
    EXPECT_TRUE(m_module->UpdateVolatileData(sample(4, 1, 60, stamp, 4)));
    EXPECT_EQ(value(4, "status").toInt(), 0);
    EXPECT_EQ(value(4, "result").toInt(), -1);
    EXPECT_EQ(value(4, "finish_time").toDouble(), now());

    // A test that went from empty to finished between two polls was never inserted.
    EXPECT_TRUE(m_module->UpdateVolatileData(sample(9, 3, 60, stamp, 9)));
    EXPECT_EQ(value(9, "status").toInt(), 1);
    EXPECT_EQ(value(9, "mode").toInt(), 3);
    EXPECT_EQ(value(9, "lote").toString(), QStringLiteral("QX3676WL0123"));
    EXPECT_EQ(value(9, "incu_serial").toInt(), 7);
    EXPECT_EQ(fileRows(BufferFileName)->asInteger(8, 1), 1); // saved
}

TEST_F(WorkingBuffer, ValidateAndCloneWorkOnTheRightFields)
{
    m_module->InitVolatileStorage();
    ASSERT_TRUE(m_module->InsertVolatileData(sample(1, 1, 0, now(), 11)));
    EXPECT_FALSE(m_module->ValidateVolatileRecord(1, true));
    EXPECT_TRUE(m_module->UpdateVolatileData(sample(1, 3, 60, now(), 11)));
    EXPECT_TRUE(m_module->ValidateVolatileRecord(1, true));
    EXPECT_FALSE(m_module->ValidateVolatileRecord(2, true));
    EXPECT_FALSE(m_module->ValidateVolatileRecord(13, true));
    EXPECT_TRUE(m_notifier.notices.empty());

    const std::pair<const char*, QVariant> entries[] = {
        { "brand", QStringLiteral("Vireo") },
        { "product_code", QStringLiteral("PC-9") },
        { "batch", QStringLiteral("B1") },
        { "process", 7 },
        { "dvalue", QStringLiteral("2,9995") },
        { "scbi_status", 1 },
        { "book", QStringLiteral("bk") },
        { "sheet", QStringLiteral("sh") },
        { "cycle", 12 },
        { "group_id", QStringLiteral("G") },
        { "sterilizer", QStringLiteral("Steamy") },
        { "steril_serial", QStringLiteral("S-1") },
        { "load_number", QStringLiteral("L") },
        { "prog_number", QStringLiteral("P") },
        { "conditions", QStringLiteral("C") },
        { "observations", QStringLiteral("O") },
    };
    for (const auto& [field, v] : entries)
        set(1, field, v);
    set(1, "Umbral", 10);

    ASSERT_TRUE(m_module->InsertVolatileData(sample(5, 1, 0, now(), 55)));
    const TRecord target = buf().record(row(buf(), 5));
    buf().setCurrentRow(row(buf(), 5));
    m_module->CloneVolatileRecord(1);
    for (const auto& [field, v] : entries)
        EXPECT_EQ(value(5, field), value(1, field)) << field;
    EXPECT_EQ(buf().asFixed4(row(buf(), 5), buf().field("dvalue")), 29995);
    for (const char* kept : { "status", "start_time", "finish_time", "mode", "result", "visual_result", "avg_temp",
             "lote", "incu_serial", "Umbral", "TicketId" })
        EXPECT_EQ(value(5, kept), target.value(QString::fromLatin1(kept))) << kept;
}

TEST_F(WorkingBuffer, GridCannotAddAThirteenthRow)
{
    m_module->InitVolatileStorage();
    EXPECT_TRUE(m_module->BlockBufdsInserts);
    EXPECT_EQ(buf().Append(), -1);
    EXPECT_EQ(buf().rowCount(), 12);
    // A new buffer for another reader is filled all the same and blocks again.
    m_module->OpenIncubatorStorage(QStringLiteral("QuorvelvKEx30001002"));
    EXPECT_EQ(buf().rowCount(), 12);
    EXPECT_EQ(buf().Append(), -1);
}

TEST_F(WorkingBuffer, BackgroundBufferLeavesTheForegroundAlone)
{
    m_module->InitVolatileStorage();
    ASSERT_TRUE(m_module->InsertVolatileData(sample(5, 1, 0, now(), 50)));
    const QString other = DataDir + QStringLiteral("QuorvelvKEx120001002.dat");
    m_module->OpenBackgroundStorage(other);
    EXPECT_EQ(fileRows(other)->rowCount(), 12);
    const auto log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Creando archivo buffer with name: " + other.toStdString()), log.end());

    TMemDataset& bg = m_module->BufdsBackground;
    bg.setValue(row(bg, 5), bg.field("status"), 0);
    m_module->ClearBufdsRecordBACKGROUND(5);
    expectEmptyRow(bg, row(bg, 5), 5);
    EXPECT_EQ(SlotStatus()[5], 0);
    EXPECT_EQ(value(5, "status").toInt(), 0);
    EXPECT_EQ(value(5, "TicketId").toInt(), 50);
}

TEST_F(WorkingBuffer, UnreadableFileIsKeptAsideAndReplaced)
{
    testsupport::writeFile(dataPath() / "quorvelv.dat", "garbage of an older release");
    m_module->InitVolatileStorage();
    EXPECT_EQ(testsupport::readFile(dataPath() / "quorvelv.dat.bad"), "garbage of an older release");
    EXPECT_EQ(fileRows(BufferFileName)->rowCount(), 12);
    EXPECT_EQ(buf().rowCount(), 12);
    bool logged = false;
    for (const auto& line : logTexts())
        logged = logged
            || line.rfind("Error opening volatile storage:" + BufferFileName.toStdString() + ". Exception: ", 0) == 0;
    EXPECT_TRUE(logged);

    // A well-formed file without its twelve rows is no buffer either; the earlier bad
    // file is kept too.
    TMemDataset eleven;
    eleven.CreateDataset(VolatileStorageFields());
    for (int i = 1; i <= 11; ++i)
        eleven.setValue(eleven.Append(), 0, i);
    eleven.SaveToFile(BufferFileName);
    m_module->InitVolatileStorage();
    EXPECT_TRUE(std::filesystem::exists(dataPath() / "quorvelv.dat.bad1"));
    EXPECT_EQ(buf().rowCount(), 12);
}

using WorkingBufferDeathTest = WorkingBuffer;

TEST_F(WorkingBufferDeathTest, CrashWhileSavingKeepsTheEntriesSavedBefore)
{
    m_module->InitVolatileStorage();
    ASSERT_TRUE(m_module->InsertVolatileData(sample(2, 1, 0, now(), 20)));
    EXPECT_EXIT(
        {
            setBeforeRenameHookForTesting([](const QString&) { std::_Exit(4); });
            (void)m_module->InsertVolatileData(sample(3, 1, 0, now(), 30));
        },
        ::testing::ExitedWithCode(4), "");
    const auto file = fileRows(BufferFileName);
    EXPECT_EQ(file->asInteger(1, file->field("TicketId")), 20);
    EXPECT_TRUE(file->isNull(2, file->field("TicketId")));
}

// A buffer file that the disk does not read, at the start or at a reader's polls, holds the
// tests of every position: it is kept byte for byte (not emptied, not set aside, not written
// over by a save), the user is told once, and the reader's tests and results wait until a
// later reading of the file gives back its rows, which then take them.
TEST_F(WorkingBuffer, ABufferTheDiskDoesNotReadIsKeptAndReadAgain)
{
    m_module->InitVolatileStorage();
    ASSERT_TRUE(m_module->InsertVolatileData(sample(5, 1, 0, now(), 50)));
    const QString other = DataDir + QStringLiteral("QuorvelvKEx120001002.dat");
    ASSERT_TRUE(m_module->OpenBackgroundStorage(other));
    TMemDataset& bg = m_module->BufdsBackground;
    bg.setValue(row(bg, 3), bg.field("TicketId"), 30);
    m_module->SaveBackgroundStorage(other);

    const auto told = [this](const QString& file) {
        return std::count_if(
            m_notifier.notices.begin(), m_notifier.notices.end(), [&](const RecordingNotifier::Notice& n) {
                return n.text == FormatMsg(Msg("rsbufferunreadable"), { file });
            });
    };
    const struct {
        const char* what;
        QString file;
        std::function<bool()> open; // true: the rows were read
        std::function<QVariant()> ticket; // the ticket of the test that the file holds
    } cases[] = {
        { "the shown reader's buffer", BufferFileName,
            [this] {
                m_module->InitVolatileStorage();
                return !m_module->BufferWaits();
            },
            [this] { return value(5, "TicketId"); } },
        { "a reader's buffer in the background", other,
            [this, other] { return m_module->OpenBackgroundStorage(other); },
            [this, &bg] { return bg.value(row(bg, 3), bg.field("TicketId")); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = c.file.toStdString();
        const std::string bytes = testsupport::readFile(file);
        const auto toldBefore = told(c.file);
        {
            FailingFileReads disk(file, -1);
            for (int start = 0; start < 2; ++start) {
                EXPECT_FALSE(c.open());
                EXPECT_FALSE(c.ticket().isValid()) << "the rows are empty while the file is not read";
            }
            if (c.file == BufferFileName) {
                EXPECT_FALSE(m_module->InsertVolatileData(sample(7, 1, 0, now(), 70)));
                EXPECT_FALSE(m_module->UpdateVolatileData(sample(5, 3, 600, now(), 50)));
                EXPECT_FALSE(m_module->SaveVolatileStorage()) << "a wait, not a fault: nothing is written";
            } else {
                m_module->SaveBackgroundStorage(other);
            }
            EXPECT_GE(disk.failed(), 2);
            EXPECT_EQ(testsupport::readFile(file), bytes);
            EXPECT_FALSE(std::filesystem::exists(file.string() + ".bad"));
            EXPECT_EQ(told(c.file), toldBefore + 1);
        }
        const auto log = logTexts();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.rfind("* Warning: the disk could not read the working buffer " + file.string() + " (", 0) == 0;
        }));

        EXPECT_TRUE(c.file == BufferFileName ? !m_module->BufferWaits() : c.open());
        EXPECT_EQ(c.ticket().toInt(), c.file == BufferFileName ? 50 : 30);
        const auto later = logTexts();
        EXPECT_NE(
            std::find(later.begin(), later.end(), "The working buffer is read now: " + file.string()), later.end());
    }
    // The shown reader's result, refused while the file was not read, is taken now.
    EXPECT_TRUE(m_module->UpdateVolatileData(sample(5, 3, 600, now(), 50)));
    EXPECT_EQ(fileRows(BufferFileName)->asInteger(4, fileRows(BufferFileName)->field("status")), bufds::kFinished);
}

// The ways out of a buffer file that stays unread: moved aside, or another file put in its
// place (one that holds other rows, or none). The rows the station last read from it or
// wrote to it, with what was typed, take its place and are written there, and what was put
// there is kept aside. A station started again meanwhile, which never read the file, has no
// such rows: it names each test the reader has on the file's positions as lost, once, unless
// another buffer reads in its place (whose rows are then the buffer's).
TEST_F(WorkingBuffer, ABufferThatStaysUnreadGivesWayToTheRowsKeptOfIt)
{
    enum class Way { MovedAside, OtherRows, NoBuffer };
    const struct {
        const char* what;
        Way way;
    } ways[] = { { "moved aside", Way::MovedAside }, { "replaced by other rows", Way::OtherRows },
        { "replaced by what holds no buffer", Way::NoBuffer } };
    int serial = 0;
    for (const bool shown : { true, false }) {
        for (const bool restarted : { false, true }) {
            for (const auto& w : ways) {
                SCOPED_TRACE(
                    std::string(shown ? "shown" : "background") + (restarted ? ", restarted, " : ", ") + w.what);
                const QString name = QStringLiteral("QuorvelvKEx120001%1").arg(++serial, 3, 10, QLatin1Char('0'));
                const QString fileName = DataDir + name + QStringLiteral(".dat");
                const std::filesystem::path file = fileName.toStdString();
                const std::filesystem::path aside = file.string() + ".unread";
                // The module's (a restart makes another).
                const auto rows = [&]() -> TMemDataset& { return shown ? buf() : m_module->BufdsBackground; };
                // What the station read or wrote last: a running test with its batch typed.
                const auto open = [&] {
                    if (shown) {
                        m_module->OpenIncubatorStorage(name);
                        return !m_module->BufferWaits();
                    }
                    return m_module->OpenBackgroundStorage(fileName);
                };
                ASSERT_TRUE(open());
                rows().setValue(row(rows(), 2), rows().field("status"), bufds::kRunning);
                rows().setValue(row(rows(), 2), rows().field("TicketId"), 20);
                rows().setValue(row(rows(), 2), rows().field("batch"), QStringLiteral("LOT-KEPT"));
                if (shown)
                    ASSERT_TRUE(m_module->SaveVolatileStorage());
                else
                    m_module->SaveBackgroundStorage(fileName);
                const std::string bytes = testsupport::readFile(file);
                if (restarted) {
                    m_module = makeModule();
                    DataDir = dataDir();
                }
                {
                    FailingFileReads disk(file, -1);
                    EXPECT_FALSE(open());
                    EXPECT_FALSE(open()) << "read again, it still waits";
                    std::filesystem::rename(file, aside);
                }
                std::string putThere;
                if (w.way == Way::OtherRows) {
                    TMemDataset other;
                    other.CreateDataset(VolatileStorageFields());
                    for (int slot = 1; slot <= 12; ++slot) {
                        const int r = other.Append();
                        other.setValue(r, other.field("slot"), slot);
                        other.setValue(r, other.field("status"), bufds::kEmpty);
                    }
                    other.SaveToFile(fileName);
                    putThere = testsupport::readFile(file);
                } else if (w.way == Way::NoBuffer) {
                    putThere = "what someone copied there";
                    testsupport::writeFile(file, putThere);
                }
                const std::size_t noticesBefore = m_notifier.notices.size();
                EXPECT_TRUE(open());
                EXPECT_EQ(testsupport::readFile(aside), bytes) << "what was moved aside stays as it was";
                if (w.way == Way::NoBuffer || (w.way == Way::OtherRows && !restarted)) {
                    EXPECT_EQ(testsupport::readFile(file.string() + ".bad"), putThere);
                }
                const auto onDisk = fileRows(fileName);
                const bool kept = !restarted;
                const bool lost = restarted && w.way != Way::OtherRows;
                EXPECT_EQ(rows().asString(row(rows(), 2), rows().field("batch")), kept ? "LOT-KEPT" : "");
                EXPECT_EQ(onDisk->asString(row(*onDisk, 2), onDisk->field("batch")), kept ? "LOT-KEPT" : "");

                // The tests the reader has on the file's positions, named when the file's
                // entries are lost: once, in the log and to the user.
                const std::vector<ReaderTest> tests { { 2, 20 }, { 5, 50 } };
                for (int told = 0; told < 2; ++told)
                    m_module->TellLostEntries(fileName, QStringLiteral("KEx120001"), serial, tests);
                const std::string reader
                    = QStringLiteral("KEx120001%1").arg(serial, 3, 10, QLatin1Char('0')).toStdString();
                const auto log = logTexts();
                for (const auto& [position, ticket] : { std::pair { 2, 20 }, std::pair { 5, 50 } }) {
                    const std::string line = "* Warning: what was typed for " + reader + ", position "
                        + std::to_string(position) + ", ticket " + std::to_string(ticket) + " is lost: " + file.string()
                        + " gave way to empty rows before the station read it";
                    EXPECT_EQ(std::count(log.begin(), log.end(), line), lost ? 1 : 0) << line;
                }
                ASSERT_EQ(m_notifier.notices.size(), noticesBefore + (lost ? 1 : 0));
                if (lost) {
                    EXPECT_EQ(m_notifier.notices.back().text,
                        FormatMsg(Msg("rsbufferentrieslost"),
                            { fileName,
                                QString::fromStdString(
                                    reader + ", position 2, ticket 20; " + reader + ", position 5, ticket 50") }));
                }
            }
        }
    }
}
