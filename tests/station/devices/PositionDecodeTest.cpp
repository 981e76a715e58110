// Decoding of the position block into position records and protein registers, and the
// background archiving of finished tests of readers that are not shown. Replies are
// built by hand; the clear writes go to an in-process reader. The last tests run the
// same road against the Python simulator.
#include "ReaderTestSupport.h"

#include "FailingFileReads.h"
#include "TestSupport.h"

#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/datamodule.h"
#include "data/records/BufferFields.h"
#include "data/records/ProRegister.h"
#include "data/records/Sample.h"
#include "data/records/TekuProHelper.h"
#include "data/records/WorkingBuffer.h"
#include "devices/ReaderLock.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace readertest;
using nlohmann::json;

namespace {

const std::uint32_t kFinish = readerSeconds(2024, 5, 6, 9, 30, 0);

class PositionDecode : public ReaderFixture {
protected:
    // The background buffer row of a slot, as the reader's buffer file holds it.
    TRecord bufferRow(const QString& file, int slot)
    {
        m_module->OpenBackgroundStorage(file);
        const TMemDataset& ds = m_module->BufdsBackground;
        return ds.record(ds.locate(ds.field(bufds::kSlot), slot));
    }
    // Starts a test in a reader's buffer file, as the main window would have.
    void startBufferRow(const QString& file, int slot)
    {
        m_module->OpenBackgroundStorage(file);
        TMemDataset& ds = m_module->BufdsBackground;
        const int row = ds.locate(ds.field(bufds::kSlot), slot);
        ds.setValue(row, ds.field(bufds::kStatus), bufds::kRunning);
        ds.setValue(row, ds.field(bufds::kBatch), QStringLiteral("LOT-1"));
        m_module->SaveBackgroundStorage(file);
    }
    std::filesystem::path biFolder(const std::string& reader) const
    {
        return dataPath() / "QuorvelExchange" / reader / "BI";
    }
    static std::vector<std::string> files(const std::filesystem::path& folder)
    {
        std::vector<std::string> out;
        if (std::filesystem::exists(folder))
            for (const auto& e : std::filesystem::directory_iterator(folder))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(PositionDecode, FinishedStatusSurvivesWhileTheSameTestIsReported)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, true);
    struct Poll {
        int status;
        int result;
        std::uint32_t ticket;
        int record; // status of the record afterwards
        int position; // PositionStatus afterwards
    };
    const Poll polls[] = {
        { 1, 0, 501, 1, 1 }, { 3, 1, 501, 2, 3 }, // finished: positive
        { 3, 1, 501, 2, 2 }, // the same test again: the record keeps its status
        { 3, 2, 501, 2, 2 }, // even when the reader's result byte changes
        { 3, 0, 502, 3, 3 }, // a new test takes the reader's status again
    };
    for (const Poll& p : polls) {
        reader->UpdateSlots(PositionBlock().bi(2, p.status, 60, 4, p.result, kFinish, 605, p.ticket).reply());
        TSample s;
        reader->GetSample(2, s);
        EXPECT_EQ(s.status, p.record) << p.ticket << " " << p.status;
        EXPECT_EQ(reader->PositionStatus[1], p.position) << p.ticket << " " << p.status;
    }
    // The selected reader's finishes are the main window's: nothing archived or cleared here.
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
    EXPECT_TRUE(fakeWrites().empty());
    m_gui->runAll();
    EXPECT_TRUE(m_gui->balloons().empty());
}

TEST_F(PositionDecode, RecordFieldsComeFromTheirRegisters)
{
    auto reader = handMade(QStringLiteral("KEx12-LCD"), 2, true);
    reader->ClockOffset = -90; // minutes, added on model type 2
    reader->UpdateSlots(PositionBlock().bi(12, 3, 3600, 14, 2, kFinish, 612, 0x00012345).reply());
    TSample s;
    reader->GetSample(12, s);
    EXPECT_EQ(s.position, 12);
    EXPECT_EQ(s.programIndex, 14);
    EXPECT_EQ(s.status, 3);
    EXPECT_EQ(s.elapsed, 3600);
    EXPECT_EQ(s.avgTemp, 612);
    EXPECT_EQ(s.ticketId, 0x12345);
    EXPECT_EQ(DateTimeToMs(s.timeStamp), DateTimeToMs(EncodeDateTime(2024, 5, 6, 8, 0, 0)));
    EXPECT_EQ(DateTimeToMs(s.startTime()), DateTimeToMs(EncodeDateTime(2024, 5, 6, 7, 0, 0)));
    EXPECT_TRUE(reader->SlotsRead);
}

TEST_F(PositionDecode, NothingIsDecodedBeforeTheGeneralRecords)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, false);
    reader->DeviceClock = {};
    reader->UpdateSlots(PositionBlock().bi(1, 1, 10, 4, 0, kFinish, 600, 9).reply());
    TSample s;
    reader->GetSample(1, s);
    EXPECT_EQ(s, TSample {});
    EXPECT_FALSE(reader->SlotsRead);
    EXPECT_TRUE(logged("General records have not been read yet. Skipping"));
    EXPECT_FALSE(std::filesystem::exists(dataPath() / "SamplesKEx30045123.dat"));
}

TEST_F(PositionDecode, TubeTakenOutClearsTheBackgroundRow)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, false);
    startBufferRow(reader->DataFileName, 3);
    reader->UpdateSlots(PositionBlock().bi(3, 1, 10, 4, 0, kFinish, 600, 31).reply());
    EXPECT_EQ(bufferRow(reader->DataFileName, 3).asInteger(QStringLiteral("status")), bufds::kRunning);
    reader->UpdateSlots(PositionBlock().bi(3, 0).reply());
    EXPECT_EQ(reader->PositionStatus[2], 0);
    EXPECT_EQ(reader->PreviousPositionStatus[2], 0);
    const TRecord row = bufferRow(reader->DataFileName, 3);
    EXPECT_EQ(row.asInteger(QStringLiteral("status")), bufds::kEmpty);
    EXPECT_TRUE(row.isNull(QStringLiteral("batch")));
    EXPECT_TRUE(fakeWrites().empty());
}

TEST_F(PositionDecode, FirstPollOfAReaderNotShownClearsItsEmptyPositions)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, false);
    startBufferRow(reader->DataFileName, 1);
    startBufferRow(reader->DataFileName, 2);
    reader->GoodPolls = 1;
    reader->UpdateSlots(PositionBlock().bi(2, 1, 10, 4, 0, kFinish, 600, 31).reply());
    // Position 1 is empty on the reader: its stale row goes (and the file says so).
    EXPECT_EQ(bufferRow(reader->DataFileName, 1).asInteger(QStringLiteral("status")), bufds::kEmpty);
    EXPECT_EQ(bufferRow(reader->DataFileName, 2).asInteger(QStringLiteral("status")), bufds::kRunning);
}

TEST_F(PositionDecode, FinishedTestOfAReaderNotShownIsArchivedOnceInTheBackground)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, false);
    startBufferRow(reader->DataFileName, 2);
    reader->UpdateSlots(PositionBlock().bi(2, 1, 600, 4, 0, kFinish - 3000, 600, 77).reply());
    reader->UpdateSlots(PositionBlock().bi(2, 3, 3600, 4, 2, kFinish, 605, 77).reply());

    EXPECT_EQ(sql("SELECT Slot, Lote, Serial, Result, Avg_temp, TicketId, Mode FROM RESULTS;"),
        "2|KEx30045|123|1|605|77|1\n");
    EXPECT_EQ(sql("SELECT Start_time = julianday('2024-05-06 08:30:00'), "
                  "Finish_time = julianday('2024-05-06 09:30:00') FROM RESULTS;"),
        "1|1\n");
    EXPECT_EQ(files(biFolder("KEx30045123")), std::vector<std::string> { "1.xml" });
    EXPECT_EQ(fakeWrites(), (std::vector<std::pair<int, int>> { { 68, 0 } }));
    EXPECT_TRUE(logged("MEGALOG:----:bACKGROUND ARCHIVE EXPRESS EXITOSO ID: 77"));
    EXPECT_EQ(reader->PositionStatus[1], 0);
    EXPECT_EQ(bufferRow(reader->DataFileName, 2).asInteger(QStringLiteral("status")), bufds::kEmpty);
    TSample s;
    reader->GetSample(2, s);
    EXPECT_EQ(s.status, 3); // negative
    // The balloon is handed to the GUI thread, never shown from here.
    EXPECT_TRUE(m_gui->balloons().empty());
    m_gui->runAll();
    EXPECT_EQ(m_gui->balloons(), std::vector<std::string> { "Sample analysis done on background at KEx3 0045 123 ." });

    // The reader did not take the clear and reports the test again: it is stored, so
    // only the clear goes out again.
    reader->UpdateSlots(PositionBlock().bi(2, 3, 3600, 4, 2, kFinish, 605, 77).reply());
    reader->UpdateSlots(PositionBlock().bi(2, 3, 3600, 4, 2, kFinish, 605, 77).reply());
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "1\n");
    EXPECT_EQ(files(biFolder("KEx30045123")), std::vector<std::string> { "1.xml" });
    EXPECT_EQ(fakeWrites(), (std::vector<std::pair<int, int>> { { 68, 0 }, { 68, 0 }, { 68, 0 } }));
    m_gui->runAll();
    EXPECT_EQ(m_gui->balloons().size(), 1u);
    EXPECT_TRUE(logged("is archived already, clearing the position again"));
}

// A reader that is not shown finishes a test while the disk does not read its buffer file,
// which keeps the batch typed for the test. Those polls store nothing (the result would
// lose what was typed), clear nothing on the reader and leave the file as it was; the poll
// after the disk reads it again stores the result with its batch and clears the position.
TEST_F(PositionDecode, AFinishedTestWaitsOnTheReaderWhileTheDiskDoesNotReadItsBuffer)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, false);
    startBufferRow(reader->DataFileName, 2);
    {
        m_module->OpenBackgroundStorage(reader->DataFileName);
        TMemDataset& ds = m_module->BufdsBackground;
        ds.setValue(ds.locate(ds.field(bufds::kSlot), 2), ds.field(bufds::kTicketId), 77);
        m_module->SaveBackgroundStorage(reader->DataFileName);
    }
    reader->UpdateSlots(PositionBlock().bi(2, 1, 600, 4, 0, kFinish - 3000, 600, 77).reply());
    const std::filesystem::path file = reader->DataFileName.toStdString();
    const std::string bytes = testsupport::readFile(file);
    const auto finished = PositionBlock().bi(2, 3, 3600, 4, 2, kFinish, 605, 77).reply();
    {
        dbtest::FailingFileReads disk(file, -1);
        reader->UpdateSlots(finished);
        reader->UpdateSlots(finished);
        EXPECT_GE(disk.failed(), 2);
    }
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
    EXPECT_TRUE(fakeWrites().empty());
    EXPECT_EQ(testsupport::readFile(file), bytes);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".bad"));
    EXPECT_EQ(logCount("* Warning: the disk could not read the working buffer " + file.string()), 1);

    reader->UpdateSlots(finished);
    EXPECT_EQ(sql("SELECT Slot, Batch, TicketId FROM RESULTS;"), "2|LOT-1|77\n");
    EXPECT_EQ(fakeWrites(), (std::vector<std::pair<int, int>> { { 68, 0 } }));
    EXPECT_EQ(bufferRow(reader->DataFileName, 2).asInteger(QStringLiteral("status")), bufds::kEmpty);
}

TEST_F(PositionDecode, TestStoredBeforeARestartIsOnlyClearedAgain)
{
    auto first = handMade(QStringLiteral("KEx3"), 4, false);
    first->UpdateSlots(PositionBlock().bi(1, 1, 60, 4, 0, kFinish - 3540, 600, 90).reply());
    first->UpdateSlots(PositionBlock().bi(1, 3, 3600, 4, 1, kFinish, 600, 90).reply());
    ASSERT_EQ(sql("SELECT count(*) FROM RESULTS;"), "1\n");
    // A new reader object (the program was restarted before the clear reached the
    // reader) meets the finished test on its first poll.
    auto again = handMade(QStringLiteral("KEx3"), 4, false);
    again->GoodPolls = 1;
    again->UpdateSlots(PositionBlock().bi(1, 3, 3600, 4, 1, kFinish, 600, 90).reply());
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "1\n");
    EXPECT_EQ(files(biFolder("KEx30045123")), std::vector<std::string> { "1.xml" });
    EXPECT_EQ(fakeWrites(), (std::vector<std::pair<int, int>> { { 60, 0 } }));
    m_gui->runAll();
    EXPECT_EQ(m_gui->balloons().size(), 1u);
}

TEST_F(PositionDecode, ClearWriteAfterABackgroundArchiveIsTriedThreeTimes)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, false);
    reader->UpdateSlots(PositionBlock().bi(3, 1, 60, 4, 0, kFinish - 3540, 600, 5).reply());
    // Two refusals, then the reader takes it.
    m_fakeReader->queue('@', devicetest::Answer(devicetest::Answer::Kind::ModbusException, 6));
    m_fakeReader->queue('@', devicetest::Answer(devicetest::Answer::Kind::ModbusException, 6));
    reader->UpdateSlots(PositionBlock().bi(3, 3, 3600, 4, 3, kFinish, 600, 5).reply());
    EXPECT_EQ(m_fakeReader->plainRequests.size(), 3u);
    EXPECT_FALSE(logged("No se pudo limpiar"));

    // Three refusals: logged, the archive stands.
    reader->UpdateSlots(PositionBlock().bi(1, 1, 60, 4, 0, kFinish - 3540, 600, 6).reply());
    for (int i = 0; i < 4; ++i)
        m_fakeReader->queue('@', devicetest::Answer(devicetest::Answer::Kind::ModbusException, 6));
    reader->UpdateSlots(PositionBlock().bi(1, 3, 3600, 4, 3, kFinish, 600, 6).reply());
    EXPECT_EQ(m_fakeReader->plainRequests.size(), 6u);
    EXPECT_TRUE(logged("MEGALOG:----:No se pudo limpiar bien la posici\xc3\xb3n 1"));
    EXPECT_EQ(sql("SELECT group_concat(Result) FROM RESULTS;"), "2,2\n"); // cancelled
}

TEST_F(PositionDecode, FailedBackgroundArchiveKeepsThePositionFinished)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, false);
    // The exchange folder cannot be made: no export record, so no row.
    testsupport::writeFile(dataPath() / "QuorvelExchange", "in the way");
    reader->UpdateSlots(PositionBlock().bi(1, 1, 60, 4, 0, kFinish - 3540, 600, 8).reply());
    reader->UpdateSlots(PositionBlock().bi(1, 3, 3600, 4, 2, kFinish, 600, 8).reply());
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
    EXPECT_EQ(reader->PositionStatus[0], 3);
    EXPECT_TRUE(fakeWrites().empty());
    // Later decodes of the same report archive nothing more.
    reader->UpdateSlots(PositionBlock().bi(1, 3, 3600, 4, 2, kFinish, 600, 8).reply());
    EXPECT_TRUE(fakeWrites().empty());
    m_gui->runAll();
    EXPECT_TRUE(m_gui->balloons().empty());
}

TEST_F(PositionDecode, SamplesFileOfAReaderNotShownHasTwelveRecords)
{
    auto reader = handMade(QStringLiteral("KEx3"), 4, false);
    reader->UpdateSlots(
        PositionBlock().bi(1, 1, 10, 4, 0, kFinish, 600, 11).bi(2, 1, 20, 3, 0, kFinish, 601, 12).bi(3, 0).reply());
    const QString file = dataDir() + QStringLiteral("SamplesKEx30045123.dat");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.size(), 864);
    std::array<TSample, 12> records;
    ASSERT_TRUE(DecodeSamplesFile(bytes, records));
    EXPECT_EQ(records[0], reader->Samples[0]);
    EXPECT_EQ(records[1].ticketId, 12);
    EXPECT_EQ(records[1].programIndex, 2);
    EXPECT_EQ(records[2].position, 3);
    for (std::size_t i = 3; i < 12; ++i)
        EXPECT_EQ(records[i], TSample {}) << i;
    // The selected reader's samples file is the main window's.
    QFile::remove(file);
    reader->SetSelected(true);
    reader->UpdateSlots(PositionBlock().bi(1, 1, 10, 4, 0, kFinish, 600, 11).reply());
    EXPECT_FALSE(QFileInfo::exists(file));
}

namespace {

struct ProCase {
    int result;
    int aux;
    int level;
    int code; // after the finish handling
    int levelAfter;
};

} // namespace

TEST_F(PositionDecode, ProteinResultsAreNormalisedWhenTheFinishIsHandled)
{
    const ProCase cases[] = {
        { 1, 0, 45, 1, 45 },
        { 3, 0, 150, 3, 150 },
        { 4, 0, 33, 4, -1 },
        { 6, 0, 33, 4, -1 },
        { 7, 2, 33, 4, 33 },
        { 7, 1, 33, 7, 33 },
        { 2, 0, 0, 2, 0 },
    };
    for (const ProCase& c : cases) {
        auto reader = handMade(QStringLiteral("TEKUPRO"), 3, true);
        reader->UpdateSlots(
            PositionBlock().pro(0, 2, 3, 8, c.aux, c.result, 600, kFinish, 370, c.level, 900, 4000).reply());
        const TPROregister& r = *reader->GetPRO(2);
        EXPECT_EQ(r.GetResult(), c.code) << c.result << "/" << c.aux;
        EXPECT_EQ(r.fResultCode, c.code) << c.result << "/" << c.aux;
        EXPECT_EQ(r.fProteinLevel, c.levelAfter) << c.result << "/" << c.aux;
        EXPECT_TRUE(r.fFinishHandled);
        EXPECT_FALSE(r.fResultSaved);
        EXPECT_EQ(DateTimeToMs(r.fStartDate), DateTimeToMs(r.fDate) - 600000);
        EXPECT_EQ(r.fResultDate, r.fDate);
        EXPECT_EQ(r.fResultStart, r.fStartDate);
        EXPECT_EQ(r.fRemaining, 0);
    }
}

TEST_F(PositionDecode, ProteinRegistersTakeTheirPositionsRegisters)
{
    auto reader = handMade(QStringLiteral("QX3676WL"), 1, true);
    reader->UpdateSlots(PositionBlock().pro(12, 1, 2, 10, 5, 0, 300, kFinish, 371, 0, 600, 0x00020003).reply());
    const TPROregister& r = *reader->GetPRO(1);
    EXPECT_EQ(r.GetStatus(), 2);
    EXPECT_EQ(r.fAuxWord, 10);
    EXPECT_EQ(r.GetAuxStatus(), 5);
    EXPECT_EQ(r.fElapsed, 300);
    EXPECT_EQ(r.fAvgTemp, 371);
    EXPECT_EQ(r.fticketnumber, 0x20003);
    EXPECT_EQ(r.fTotalTime, 900); // model type 1 runs 900 s whatever it reports
    EXPECT_EQ(r.fRemaining, 600);
    EXPECT_EQ(r.fLote, QStringLiteral("QX3676WL0045"));
    EXPECT_EQ(r.fSerial, 123);
    EXPECT_EQ(r.fUmbral, 100);
    EXPECT_EQ(r.fPrevStatus, 0);
    reader->UpdateSlots(PositionBlock().pro(12, 1, 0).reply());
    EXPECT_EQ(r.fPrevStatus, 2);
    EXPECT_EQ(r.fRemaining, 0);
    EXPECT_TRUE(logged("QX3676WL0045123 PROStatus 1 changed from 2 to 0"));
}

TEST_F(PositionDecode, ProteinFinishOfTheSelectedReaderIsHandledOnce)
{
    auto reader = handMade(QStringLiteral("QX3676WL"), 1, true);
    for (int poll = 0; poll < 3; ++poll)
        reader->UpdateSlots(PositionBlock().pro(12, 1, 3, 8, 0, 1, 900, kFinish, 370, 20, 900, 55).reply());
    // One clear of the protein position of a 12-position reader; the tab saves the result.
    EXPECT_EQ(fakeWrites(), (std::vector<std::pair<int, int>> { { 156, 0 } }));
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "0\n");
    EXPECT_TRUE(reader->GetPRO(1)->fFinishHandled);
}

TEST_F(PositionDecode, ProteinFinishOfAReaderNotShownIsArchivedInTheBackground)
{
    auto reader = handMade(QStringLiteral("TEKUPRO"), 3, false);
    reader->UpdateSlots(PositionBlock().pro(0, 2, 2, 8, 0, 0, 100, kFinish - 800, 370, 0, 900, 321).reply());
    TPROregister& r = *reader->GetPRO(2);
    EXPECT_EQ(r.fRemaining, 800);
    EXPECT_TRUE(QFileInfo::exists(r.GetFileName())); // restored (created) on the first decode
    r.fBrand = QStringLiteral("Other brand");
    r.SaveState();

    // Two refusals of the clear, then it is taken; one archive, one balloon.
    m_fakeReader->queue('@', devicetest::Answer(devicetest::Answer::Kind::ModbusException, 6));
    m_fakeReader->queue('@', devicetest::Answer(devicetest::Answer::Kind::ModbusException, 6));
    reader->UpdateSlots(PositionBlock().pro(0, 2, 3, 8, 0, 6, 900, kFinish, 372, 0, 900, 321).reply());
    EXPECT_EQ(sql("SELECT Slot, Lote, Serial, Result, Protein_level, Avg_temp, TicketId, Umbral FROM PRO_RESULTS;"),
        "2|TEKUPRO0045|123|4|-1|372|321|100\n");
    EXPECT_EQ(sql("SELECT Start_time = julianday('2024-05-06 09:15:00') FROM PRO_RESULTS;"), "1\n");
    EXPECT_EQ(m_fakeReader->plainRequests.size(), 3u);
    EXPECT_EQ(fakeWrites().back(), (std::pair<int, int> { 71, 0 }));
    EXPECT_TRUE(logged("PRO TERMINADO Y GUARDADO EXPRESS EN FONDO EN POS 2 TEKUPRO 0045 123"));
    m_gui->runAll();
    EXPECT_EQ(m_gui->balloons(), std::vector<std::string> { "PRO analysis done on background at TEKUPRO 0045 123 ." });
    // The register went back to its defaults, and so did its state file.
    EXPECT_EQ(r.fBrand, QStringLiteral("Zindaro"));
    EXPECT_FALSE(r.fFinishHandled);
    EXPECT_EQ(r.fAvgTemp, -1);
    TPROregister reread(1);
    reread.fModel = QStringLiteral("TEKUPRO");
    reread.fLote = r.fLote;
    reread.fSerial = r.fSerial;
    reread.RestoreState();
    EXPECT_EQ(reread.fBrand, QStringLiteral("Zindaro"));

    // Reported once more: cleared again, not stored twice, no second balloon.
    reader->UpdateSlots(PositionBlock().pro(0, 2, 3, 8, 0, 6, 900, kFinish, 372, 0, 900, 321).reply());
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "1\n");
    EXPECT_EQ(m_fakeReader->plainRequests.size(), 4u);
    m_gui->runAll();
    EXPECT_EQ(m_gui->balloons().size(), 1u);
}

// The database refuses the row and the state file cannot be written either: nothing but
// the reader holds the result, so it is not cleared there until one of the two does.
TEST_F(PositionDecode, AProteinFinishIsClearedOnlyOnceItsStateFileOrItsRowHoldsIt)
{
    const QString prefix = ProStateFilePrefix;
    const auto unwritableStateFiles = [&] { ProStateFilePrefix = dataDir() + QStringLiteral("missing/PROst.dat"); };
    auto reader = handMade(QStringLiteral("TEKUPRO"), 3, false);
    const auto finished = [](int pos, std::uint32_t ticket) {
        return PositionBlock().pro(0, pos, 3, 8, 0, 1, 900, kFinish, 372, 4, 900, ticket).reply();
    };
    reader->UpdateSlots(PositionBlock().pro(0, 1, 2, 8, 0, 0, 100, kFinish - 800, 370, 0, 900, 41).reply());
    EXPECT_EQ(sql("CREATE TRIGGER refused BEFORE INSERT ON PRO_RESULTS "
                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"),
        "");

    unwritableStateFiles();
    for (int poll = 0; poll < 3; ++poll)
        reader->UpdateSlots(finished(1, 41));
    EXPECT_TRUE(fakeWrites().empty()); // kept on the reader
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS WHERE TicketId = 41;"), "0\n");
    EXPECT_TRUE(reader->GetPRO(1)->fHeldOnReader);
    EXPECT_EQ(logCount("ticket 41 stays on the reader: its state file cannot be written"), 1);

    // The state file can be written again: it holds the result, and the reader lets it go.
    ProStateFilePrefix = prefix;
    reader->UpdateSlots(finished(1, 41));
    EXPECT_EQ(fakeWrites(), (std::vector<std::pair<int, int>> { { 60, 0 } }));
    EXPECT_FALSE(reader->GetPRO(1)->fHeldOnReader);
    TPROregister reread(0);
    reread.fModel = QStringLiteral("TEKUPRO");
    reread.fLote = QStringLiteral("TEKUPRO0045");
    reread.fSerial = 123;
    reread.RestoreState();
    EXPECT_TRUE(reread.fFinishHandled);
    EXPECT_FALSE(reread.fResultSaved);
    EXPECT_EQ(reread.fticketnumber, 41);
    reader->UpdateSlots(finished(1, 41));
    EXPECT_EQ(fakeWrites().size(), 1u);

    // Without a state file but stored: the row holds it, and it is cleared at once.
    EXPECT_EQ(sql("DROP TRIGGER refused;"), "");
    unwritableStateFiles();
    reader->UpdateSlots(PositionBlock().pro(0, 2, 2, 8, 0, 0, 100, kFinish - 700, 370, 0, 900, 42).reply());
    reader->UpdateSlots(finished(2, 42));
    EXPECT_EQ(sql("SELECT Slot, TicketId FROM PRO_RESULTS WHERE TicketId = 42;"), "2|42\n");
    EXPECT_EQ(fakeWrites().back(), (std::pair<int, int> { 71, 0 }));
    ProStateFilePrefix = prefix;
}

// A finished protein result of a reader that is not shown waits, unsaved, in its state file
// alone (the reader cleared it), when the station starts again and the disk does not read
// that file at the first poll. The reader reports the next test of the position finished.
// That poll takes nothing in and writes nothing over the file; the next one reads it, stores
// the waiting result, and only then the new one: both results are stored.
TEST_F(PositionDecode, AProteinResultOnlyItsStateFileHoldsWaitsWhileTheDiskDoesNotReadIt)
{
    TPROregister waiting(1);
    waiting.fModel = QStringLiteral("TEKUPRO");
    waiting.fLote = QStringLiteral("TEKUPRO0045");
    waiting.fSerial = 123;
    waiting.Reset();
    waiting.SetStatus(3);
    waiting.fProResult = 1;
    waiting.fResultCode = 1;
    waiting.fElapsed = 900;
    waiting.fDate = EncodeDateTime(2024, 5, 6, 8, 30, 0);
    waiting.fResultDate = waiting.fDate;
    waiting.fStartDate = EncodeDateTime(2024, 5, 6, 8, 15, 0);
    waiting.fResultStart = waiting.fStartDate;
    waiting.fticketnumber = 321;
    waiting.fFinishHandled = true;
    waiting.fResultSaved = false;
    waiting.fObservations = QStringLiteral("typed before the restart");
    ASSERT_TRUE(waiting.SaveState());
    const std::filesystem::path file = waiting.GetFileName().toStdString();
    const std::string bytes = testsupport::readFile(file);

    auto reader = handMade(QStringLiteral("TEKUPRO"), 3, false);
    const auto nextFinished = PositionBlock().pro(0, 2, 3, 8, 0, 3, 900, kFinish, 372, 40, 900, 322).reply();
    {
        dbtest::FailingFileReads disk(file, 1);
        reader->UpdateSlots(nextFinished);
        EXPECT_EQ(disk.failed(), 1);
    }
    EXPECT_TRUE(fakeWrites().empty()); // the new result stays on the reader
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "0\n");
    EXPECT_EQ(testsupport::readFile(file), bytes);
    EXPECT_TRUE(logged("Error restoring PRO State:" + file.string() + ". Exception: cannot read " + file.string()));

    reader->UpdateSlots(nextFinished);
    EXPECT_EQ(sql("SELECT TicketId, Observations FROM PRO_RESULTS;"), "321|typed before the restart\n");
    reader->UpdateSlots(nextFinished);
    EXPECT_EQ(sql("SELECT TicketId, Result FROM PRO_RESULTS ORDER BY TicketId;"), "321|1\n322|3\n");
    EXPECT_EQ(fakeWrites().back(), (std::pair<int, int> { 71, 0 }));
}

// ---- the same road against the simulator ---------------------------------------------------------

TEST_F(PositionDecode, SimulatedReaderNotShownHasItsFinishedTestArchivedAndCleared)
{
    auto sim = startSim("KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 900 }, { "elapsed", 100 } });
    auto reader = create(*sim);
    ASSERT_TRUE(reader);
    sim->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "negative" }, { "avg_temp", 603 } });
    // The first clear write is refused twice by the reader: the third try clears it.
    sim->fault({ { "kind", "exception" }, { "code", 4 }, { "function", 6 }, { "count", 2 } });
    reader->updateState();
    EXPECT_EQ(sql("SELECT Slot, Lote, Serial, Result, Avg_temp, TicketId FROM RESULTS;"), "2|KEx30045|123|1|603|900\n");
    EXPECT_EQ(files(biFolder("KEx30045123")), std::vector<std::string> { "1.xml" });
    const auto writes = requests(*sim, 6);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].value("exception", 0), 4);
    EXPECT_EQ(writes[1].value("exception", 0), 4);
    EXPECT_EQ(writes[2]["start"], 68);
    EXPECT_EQ(writes[2]["values"], json::array({ 0 }));
    EXPECT_EQ(sim->control({ { "cmd", "state" } })["state"]["bi"][1]["status"], 0);
    m_gui->runAll();
    EXPECT_EQ(m_gui->balloons(), std::vector<std::string> { "Sample analysis done on background at KEx3 0045 123 ." });
    EXPECT_EQ(std::filesystem::file_size(dataPath() / "SamplesKEx30045123.dat"), 864u);
    // The next poll sees the empty position.
    reader->updateState();
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "1\n");
    EXPECT_EQ(reader->PositionStatus[1], 0);
}

TEST_F(PositionDecode, SimulatedProteinReaderNotShownHasItsTestArchived)
{
    auto sim = startSim("TEKUPRO");
    sim->control({ { "cmd", "pro_start" }, { "pos", 3 }, { "ticket", 77 }, { "elapsed", 100 } });
    auto reader = create(*sim);
    ASSERT_TRUE(reader);
    {
        auto lock = ReaderLock();
        EXPECT_EQ(reader->GetPRO(3)->GetStatus(), 2);
    }
    sim->control({ { "cmd", "pro_finish" }, { "pos", 3 }, { "result", "positive" }, { "level", 120 } });
    reader->updateState();
    EXPECT_EQ(sql("SELECT Slot, Result, Protein_level, TicketId FROM PRO_RESULTS;"), "3|3|120|77\n");
    const auto writes = requests(*sim, 6);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["start"], 82); // model type 3: 60 + 11 * 2
    EXPECT_EQ(sim->control({ { "cmd", "state" } })["state"]["pro"][2]["status"], 0);
    m_gui->runAll();
    EXPECT_EQ(m_gui->balloons(), std::vector<std::string> { "PRO analysis done on background at TEKUPRO 0045 123 ." });
}
