// Archiving as the station runs it: the main window built by the start-up's own list of
// panels and wiring, a real database in a temporary data folder, the discovery thread
// driven pass by pass against the fake discovery service and simulated readers.

#include "ProductionWindow.h"

#include "FailingFileReads.h"

#include "data/base/DataFiles.h"
#include "data/base/MessageArgs.h"
#include "data/records/TestKey.h"
#include "platform/gui/TrayIcon.h"
#include "ui/common/WindowHelpers.h"
#include "ui/incubation/EntryLists.h"
#include "ui/incubation/scanbarcode.h"
#include "ui/protein/ProTab.h"
#include "ui/results/ResultsModel.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testdoubles::ReaderSimulator;

namespace {

class StationArchive : public uitest::ProductionWindow {
protected:
    // The exchange folder cannot be made while a plain file takes its name.
    void blockExchangeFolder() { testsupport::writeFile(dataPath() / "QuorvelExchange", "not a folder"); }
    void unblockExchangeFolder() { std::filesystem::remove(dataPath() / "QuorvelExchange"); }
    [[nodiscard]] QString notice() const
    {
        // The whole notice; the bar shows as much of it as fits.
        return m_window->lblArchiveNotice->isVisibleTo(m_window.get()) ? m_window->lblArchiveNotice->notice()
                                                                       : QString();
    }
    [[nodiscard]] int archiveErrorBoxes() const
    {
        return static_cast<int>(std::count_if(m_dialogs.boxes.begin(), m_dialogs.boxes.end(),
            [](const auto& box) { return box.text.startsWith(Msg("rsarchiveerror")); }));
    }
    [[nodiscard]] QString windowBalloon() const { return m_window->TrayIcon->lastNotice().text; }
    static int proStatus(ReaderSimulator& sim, int reg)
    {
        return sim.control({ { "cmd", "get" }, { "unit", 1 }, { "reg", reg }, { "count", 1 } })
            .at("values")
            .at(0)
            .get<int>();
    }
    // The barcode window as the operator uses it: scan, pause, apply to the selected test.
    void scanLabel(const QString& label)
    {
        setModalRunner([label](QDialog& dialog) {
            auto* scan = qobject_cast<TfrmScanBarcode*>(&dialog);
            EXPECT_NE(scan, nullptr);
            if (!scan)
                return int(QDialog::Rejected);
            qint64 now = 1000;
            scan->clock = [&now] { return now; };
            scan->show();
            for (const QChar c : label) {
                QTest::keyClick(scan->txtBarcode, c.toLatin1());
                now += 5;
            }
            now += 100;
            scan->timerBarcodeScanTimer();
            scan->cboApply->setCurrentIndex(0);
            scan->btnApply->click();
            return int(QDialog::Rejected);
        });
        QAction* command = m_window->action(QStringLiteral("actScanBarcode"));
        command->setEnabled(true); // the incubation tab is shown
        command->trigger();
        setModalRunner({});
    }
    // The operator chooses "----": the shown reader is left.
    void chooseNone()
    {
        m_window->IncubatorsCBox->setCurrentIndex(0);
        m_window->readerSelection->IncubatorsCBoxChange();
        ASSERT_TRUE(ui::ActiveIncubatorModel.isEmpty());
    }
    [[nodiscard]] std::size_t exportRecords(const std::string& folder) const
    {
        const auto path = dataPath() / "QuorvelExchange" / folder / "BI";
        if (!std::filesystem::is_directory(path))
            return 0;
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(path), std::filesystem::directory_iterator()));
    }
};

} // namespace

// The reader reports 3 when a test ends and the next poll already keeps the record's own
// 2 (positive) or 4 (cancelled): a window whose timer did not run in between still
// archives every finish once, with what was typed for it, and lists it.
TEST_F(StationArchive, FinishesOfTheShownReaderAreArchivedWhateverTheWindowSawLast)
{
    auto sim = showOneReader("KEx3", "KEx3");
    for (int pos = 1; pos <= 3; ++pos)
        sim->control({ { "cmd", "insert" }, { "pos", pos }, { "ticket", 500 + pos } });
    poll();
    tick();

    // The ticket of a running test is in its grid row and in the data panel.
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), QStringLiteral("501"));
    EXPECT_EQ(incubationCell(3, bufds::kTicketId), QStringLiteral("503"));
    clickIncubationCell(1, bufds::kBrand);
    EXPECT_EQ(incubation().txtTicketIdIB->text(), QStringLiteral("501"));
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));

    sim->control({ { "cmd", "finish" }, { "pos", 1 }, { "result", "positive" } });
    sim->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "negative" } });
    sim->control({ { "cmd", "finish" }, { "pos", 3 }, { "result", "cancelled" } });
    poll(); // 3 on the reader
    poll(); // the records keep 2, 3 and 4
    tick();

    EXPECT_EQ(
        sql("SELECT Slot, TicketId, Result, Brand FROM RESULTS ORDER BY Slot;"), "1|501|0|Vireo\n2|502|1|\n3|503|2|\n");
    for (int pos = 1; pos <= 3; ++pos) {
        EXPECT_EQ(simStatus(*sim, pos), 0) << pos;
        EXPECT_EQ(incubationCell(pos, bufds::kTicketId), QStringLiteral("---")) << pos;
    }
    m_gui->runAll(); // what the archives handed to the GUI thread
    EXPECT_EQ(listedRows(false), 3);

    // Later polls see the cleared positions: nothing is stored twice.
    poll();
    tick();
    poll();
    tick();
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "3\n");
}

TEST_F(StationArchive, ARestartBetweenFinishAndArchiveKeepsWhatWasTyped)
{
    auto sim = showOneReader("KEx3", "KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 702 } });
    poll();
    tick();
    clickIncubationCell(2, bufds::kBrand);
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));
    typeIntoPanel(incubation().dbeProductCode, bufds::kProductCode, QStringLiteral("PC-1"));
    typeIntoPanel(incubation().dbeBook, bufds::kBook, QStringLiteral("bk7"));
    tick(); // the buffer is saved on every tick

    // The reader finishes; the station ends before its window gets to it.
    sim->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "positive" } });
    poll();
    restart();
    EXPECT_EQ(listedRows(false), 0);

    // After the restart the reader is not shown: the discovery thread archives it.
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    EXPECT_EQ(sql("SELECT Slot, TicketId, Result, Brand, Product_code, Book, Operator FROM RESULTS;"),
        "2|702|0|Vireo|PC-1|bk7|admin\n");
    EXPECT_EQ(simStatus(*sim, 2), 0);
    m_gui->runAll();
    EXPECT_EQ(listedRows(false), 1);
}

// The station starts again while the disk does not read the shown reader's buffer file,
// which keeps what was typed for a test that the reader has finished meanwhile. Neither the
// background pass nor the window's readings store that result, clear it on the reader or
// write over the file, and the operator is told; the reader stays selected at every reading
// (a wait is no fault of the reader), its grid says why and takes no entries. Once the disk
// reads the file, the result is stored with what was typed.
TEST_F(StationArchive, AResultWaitsOnTheReaderWhileTheDiskDoesNotReadItsBuffer)
{
    auto sim = showOneReader("KEx3", "KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 702 } });
    poll();
    tick();
    clickIncubationCell(2, bufds::kBrand);
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));
    tick(); // the buffer is saved on every tick
    const std::filesystem::path file = BufferFileName.toStdString();
    const std::string bytes = testsupport::readFile(file);
    ASSERT_EQ(bufferFileText(file.filename().string(), 2, bufds::kBrand), QStringLiteral("Vireo"));
    sim->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "positive" } });
    const QString why = FormatMsg(Msg("rsbufferwaits"), { QString::fromStdString(file.string()) });
    {
        dbtest::FailingFileReads disk(file, -1);
        restart();
        discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
        poll(); // not shown yet: the background pass
        choose(QStringLiteral("KEx3 "));
        const int unselected = logCount("No incubator selected");
        for (int i = 0; i < 4; ++i) {
            poll();
            tick();
            EXPECT_EQ(ui::ActiveIncubatorModel, QStringLiteral("KEx3")) << "reading " << i;
            EXPECT_TRUE(incubation().lblBufferWaits->isVisibleTo(m_window.get())) << "reading " << i;
            EXPECT_EQ(incubation().lblBufferWaits->notice(), why) << "reading " << i;
        }
        EXPECT_EQ(logCount("No incubator selected"), unselected);
        EXPECT_EQ(logCount("TimerReadtimer exception"), 0);
        // What is typed into the stand-in rows would give way to the file's: it is not taken.
        clickIncubationCell(2, bufds::kBrand);
        typeIntoPanel(incubation().dbeBook, bufds::kBook, QStringLiteral("bk9"));
        EXPECT_EQ(incubationCell(2, bufds::kBook), QString());
        EXPECT_FALSE(incubation().model()->flags(incubation().model()->index(1, incubationColumn(bufds::kDValue)))
            & Qt::ItemIsEditable);
        EXPECT_GE(disk.failed(), 6);
        EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
        EXPECT_NE(simStatus(*sim, 2), 0);
        EXPECT_EQ(testsupport::readFile(file), bytes);
        m_gui->runAll();
        EXPECT_EQ(std::count_if(m_dialogs.boxes.begin(), m_dialogs.boxes.end(),
                      [&](const auto& box) {
                          return box.text
                              == FormatMsg(Msg("rsbufferunreadable"), { QString::fromStdString(file.string()) });
                      }),
            1);
    }
    poll();
    tick();
    EXPECT_EQ(sql("SELECT Slot, TicketId, Result, Brand, Book FROM RESULTS;"), "2|702|0|Vireo|\n");
    EXPECT_EQ(simStatus(*sim, 2), 0);
    EXPECT_EQ(ui::ActiveIncubatorModel, QStringLiteral("KEx3"));
    EXPECT_FALSE(incubation().lblBufferWaits->isVisibleTo(m_window.get()));
}

// The way out of a buffer file that stays unreadable: the administrator moves it aside. The
// station kept what it last read of the file and wrote to it, so the result that waited is
// stored with the batch typed for it, whether its reader is shown or polled in the
// background; the file moved aside stays as it was, and nothing is named as lost.
TEST_F(StationArchive, ABufferMovedAsideWhileItsResultWaitsKeepsWhatWasTyped)
{
    auto sim = showOneReader("KEx3", "KEx3");
    const std::filesystem::path file = BufferFileName.toStdString();
    int c = 0;
    for (const bool shown : { true, false }) {
        SCOPED_TRACE(shown ? "shown" : "background");
        const int pos = ++c;
        const int ticket = 600 + pos;
        if (ui::ActiveIncubatorModel.isEmpty())
            choose(QStringLiteral("KEx3 "));
        sim->control({ { "cmd", "insert" }, { "pos", pos }, { "ticket", ticket } });
        poll();
        tick();
        clickIncubationCell(pos, bufds::kBatch);
        typeIntoPanel(incubation().dbeBatch, bufds::kBatch, QStringLiteral("LOT-KEPT"));
        tick();
        chooseNone(); // what was typed goes to the file
        poll(); // the background pass reads it
        sim->control({ { "cmd", "finish" }, { "pos", pos }, { "result", "negative" } });
        const std::string bytes = testsupport::readFile(file);
        const std::filesystem::path aside = file.string() + ".unread" + std::to_string(pos);
        {
            dbtest::FailingFileReads disk(file, -1);
            if (shown)
                choose(QStringLiteral("KEx3 "));
            for (int i = 0; i < 2; ++i) {
                poll();
                if (shown)
                    tick();
            }
            EXPECT_EQ(sql("SELECT count(*) FROM RESULTS WHERE TicketId = " + std::to_string(ticket) + ";"), "0\n");
            EXPECT_NE(simStatus(*sim, pos), 0);
            std::filesystem::rename(file, aside);
            poll();
            if (shown)
                tick();
        }
        EXPECT_EQ(
            sql("SELECT Slot, TicketId, Batch, Result FROM RESULTS WHERE TicketId = " + std::to_string(ticket) + ";"),
            std::to_string(pos) + "|" + std::to_string(ticket) + "|LOT-KEPT|1\n");
        EXPECT_EQ(simStatus(*sim, pos), 0);
        EXPECT_EQ(testsupport::readFile(aside), bytes);
        EXPECT_EQ(ui::ActiveIncubatorModel.isEmpty(), !shown);
    }
    EXPECT_EQ(logCount("is lost: "), 0);
}

// The same way out after a restart: the station never read the file, so it has nothing of
// it. The result is stored all the same, without what was typed; the log and the notice
// name each test the reader has on the positions, finished or still running, once.
TEST_F(StationArchive, ABufferMovedAsideBeforeTheStationReadItNamesWhatIsLost)
{
    auto sim = showOneReader("KEx3", "KEx3");
    const std::filesystem::path file = BufferFileName.toStdString();
    // The test of position 2 runs on throughout.
    sim->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 602 } });
    for (const bool shown : { true, false }) {
        SCOPED_TRACE(shown ? "shown" : "background");
        const int pos = shown ? 1 : 3; // the test that finishes
        const int ticket = 600 + pos;
        if (ui::ActiveIncubatorModel.isEmpty())
            choose(QStringLiteral("KEx3 "));
        sim->control({ { "cmd", "insert" }, { "pos", pos }, { "ticket", ticket } });
        poll();
        tick();
        clickIncubationCell(pos, bufds::kBatch);
        typeIntoPanel(incubation().dbeBatch, bufds::kBatch, QStringLiteral("LOT-KEPT"));
        tick();
        sim->control({ { "cmd", "finish" }, { "pos", pos }, { "result", "negative" } });
        const std::shared_ptr<TIncubator> reader = m_daemon->GetIncubator(0);
        const auto lostLine = [&](int p) {
            const QString test = TestText(false, reader->Model + reader->GetLote(), reader->SerialNumber, p, 600 + p);
            return "* Warning: what was typed for " + test.toStdString() + " is lost: " + file.string()
                + " gave way to empty rows before the station read it";
        };
        const int toldBefore = logCount(lostLine(2));
        {
            dbtest::FailingFileReads disk(file, -1);
            restart();
            discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
            if (shown)
                choose(QStringLiteral("KEx3 "));
            poll();
            if (shown)
                tick();
            std::filesystem::rename(file, file.string() + ".unread" + std::to_string(pos));
            for (int i = 0; i < 2; ++i) {
                poll();
                if (shown)
                    tick();
            }
        }
        EXPECT_EQ(
            sql("SELECT Slot, TicketId, Batch, Result FROM RESULTS WHERE TicketId = " + std::to_string(ticket) + ";"),
            std::to_string(pos) + "|" + std::to_string(ticket) + "||1\n");
        QStringList tests;
        for (int p : { std::min(pos, 2), std::max(pos, 2) })
            tests << TestText(false, reader->Model + reader->GetLote(), reader->SerialNumber, p, 600 + p);
        EXPECT_EQ(logCount(lostLine(pos)), 1);
        EXPECT_EQ(logCount(lostLine(2)), toldBefore + 1);
        m_gui->runAll();
        const QString told = FormatMsg(
            Msg("rsbufferentrieslost"), { QString::fromStdString(file.string()), tests.join(QStringLiteral("; ")) });
        EXPECT_EQ(std::count_if(m_dialogs.boxes.begin(), m_dialogs.boxes.end(),
                      [&](const auto& box) { return box.text == told; }),
            1);
    }
}

TEST_F(StationArchive, TwoReadersFinishingTheSameSlotInTheSameSecondAreBothStored)
{
    // Same model and lote, serials 123 and 7; their clocks stand at the same second.
    auto shown = startSim("KEx3", {}, "127.0.0.2");
    auto other = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", shown->port());
    const std::uint32_t t0 = readertest::readerSeconds(2024, 5, 6, 9, 0, 0);
    for (ReaderSimulator* sim : { shown.get(), other.get() })
        sim->control({ { "cmd", "clock" }, { "set", t0 }, { "freeze", true } });
    openWindow();
    discover("KEx3\tx\t127.0.0.2\tA1\r\nKEx3\tx\t127.0.0.3\tB1\r\n");
    ASSERT_EQ(m_daemon->IncubatorCount(), 2);
    poll(0);
    poll(1);
    const int a = indexOfSerial(123);
    const int b = indexOfSerial(7);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    choose(QStringLiteral("KEx3 127.0.0.2"));

    shown->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 4101 } });
    other->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 4201 } });
    poll(a);
    poll(b);
    tick();
    for (ReaderSimulator* sim : { shown.get(), other.get() }) {
        sim->control({ { "cmd", "advance" }, { "seconds", 600 } });
        sim->control({ { "cmd", "finish" }, { "pos", 1 }, { "result", "negative" } });
    }
    // The reader not shown is archived in the background first; its first clear does not
    // reach it, so it reports the finish once more.
    other->control({ { "cmd", "fault" }, { "kind", "exception" }, { "function", 6 }, { "count", 3 } });
    poll(b);
    // Then the shown one, by the window.
    poll(a);
    tick();
    EXPECT_EQ(sql("SELECT Serial, Slot, TicketId, Start_time = julianday('2024-05-06 09:00:00') FROM RESULTS "
                  "ORDER BY Serial;"),
        "7|1|4201|1\n123|1|4101|1\n");
    EXPECT_EQ(simStatus(*shown, 1), 0);
    EXPECT_EQ(simStatus(*other, 1), 3);

    // The repeated report is only cleared again.
    const std::size_t writesBefore = requests(*other, 6).size();
    poll(b);
    EXPECT_EQ(requests(*other, 6).size(), writesBefore + 1);
    EXPECT_EQ(simStatus(*other, 1), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "2\n");
    m_gui->runAll();
    EXPECT_EQ(listedRows(false), 2);
}

TEST_F(StationArchive, ALabelPassesTheEditGuardAndIsSavedAtOnce)
{
    const QString label = QStringLiteral("010251348605410110B-42");

    // Without a reader the label goes into the station's own buffer file at once.
    openWindow();
    scanLabel(label);
    EXPECT_EQ(bufferFileText("quorvelv.dat", 1, bufds::kBatch), QStringLiteral("B42"));

    auto sim = startSim("KEx3");
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    choose(QStringLiteral("KEx3 "));
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 11 } });
    poll();
    tick();

    // The visual result of a running test cannot be edited: neither typed nor by a label.
    clickIncubationCell(1, bufds::kVisualResult);
    scanLabel(label);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].text, Msg("rscannotedit"));
    EXPECT_TRUE(incubationCell(1, bufds::kBatch).isEmpty());

    clickIncubationCell(1, bufds::kStartTime);
    scanLabel(label);
    EXPECT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(incubationCell(1, bufds::kBrand), QStringLiteral("Zindaro"));
    // On disk before any tick of the reader timer.
    const std::string file = "QuorvelvKEx30045123.dat";
    EXPECT_EQ(bufferFileText(file, 1, bufds::kBrand), QStringLiteral("Zindaro"));
    EXPECT_EQ(bufferFileText(file, 1, bufds::kProductCode), QStringLiteral("VLA3 PFV"));
    EXPECT_EQ(bufferFileText(file, 1, bufds::kBatch), QStringLiteral("B42"));
}

// A label applied while an entry list holds what the operator is typing: the list is
// committed first, so the label's brand, product code and batch win over the typed text
// (the typed text is kept as a recent value of its field); a part the label does not carry
// leaves the typed text in its field.
TEST_F(StationArchive, ALabelAppliedWhileAnEntryListIsOpenWinsOverTheTypedText)
{
    auto sim = showOneReader("KEx3", "KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 61 } });
    poll();
    tick();
    TEntryLists& lists = incubation().entryLists();
    const struct {
        const char* label;
        const char* typedField;
        QString typed;
        QString brand, productCode, batch;
    } cases[] = {
        { "010251348605410110B-42", bufds::kBrand, QStringLiteral("Helix"), QStringLiteral("Zindaro"),
            QStringLiteral("VLA3 PFV"), QStringLiteral("B42") },
        // A GTIN that no maker lists and a batch: the typed brand stays, the batch is the label's.
        { "010000000000000010L7", bufds::kBrand, QStringLiteral("Orbis"), QStringLiteral("Orbis"),
            QStringLiteral("VLA3 PFV"), QStringLiteral("L7") },
        { "010000000000000010L8", bufds::kBatch, QStringLiteral("B-typed"), QStringLiteral("Orbis"),
            QStringLiteral("VLA3 PFV"), QStringLiteral("L8") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QLineEdit* edit = QString::fromLatin1(c.typedField) == QLatin1String(bufds::kBrand) ? incubation().dbeBrand
                                                                                            : incubation().dbeBatch;
        (void)typeOverPanel(edit, c.typedField, c.typed);
        QComboBox* list = lists.comboOf(QString::fromLatin1(c.typedField));
        ASSERT_TRUE(lists.isOpen(list));
        scanLabel(QString::fromLatin1(c.label));
        EXPECT_FALSE(lists.isOpen(list));
        EXPECT_EQ(incubationCell(1, bufds::kBrand), c.brand);
        EXPECT_EQ(incubationCell(1, bufds::kProductCode), c.productCode);
        EXPECT_EQ(incubationCell(1, bufds::kBatch), c.batch);
        EXPECT_EQ(bufferFileText("QuorvelvKEx30045123.dat", 1, bufds::kBrand), c.brand);
        EXPECT_EQ(bufferFileText("QuorvelvKEx30045123.dat", 1, bufds::kBatch), c.batch);
        EXPECT_TRUE(DataModule1->GetMruValues(QString::fromLatin1(c.typedField)).contains(c.typed));
        EXPECT_NE(list->findText(c.typed), -1);
    }
}

TEST_F(StationArchive, ProteinExpressSaveKeepsWhatWasTypedInItsRow)
{
    auto sim = showOneReader("TEKUPRO", "QXtekuPRO");
    sim->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 901 } });
    poll();
    tick();
    TProTab& pro = *m_window->ProTab;
    ASSERT_EQ(pro.SelectedProPosition(), 1);
    type(pro.cboBrand1->lineEdit(), QStringLiteral("Lumen"));
    // Still being typed when the result comes: not yet in the position's register.
    type(pro.cboBatchPro->lineEdit(), QStringLiteral("PB-7"));
    type(pro.txtBook1, QStringLiteral("bk9"));

    sim->control({ { "cmd", "pro_finish" }, { "pos", 1 }, { "result", "negative" }, { "level", 5 } });
    poll();
    tick();
    EXPECT_EQ(sql("SELECT Slot, TicketId, Result, Brand, Batch, Book FROM PRO_RESULTS;"), "1|901|1|Lumen|PB-7|bk9\n");
    m_gui->runAll();
    EXPECT_EQ(listedRows(true), 1);
}

// The poll that sees a protein test finish clears it on the reader; the following one
// reads the cleared position. The window, whose tick comes only after both, still stores
// the result once, with what was typed for it, also what was typed after the finish.
TEST_F(StationArchive, AProteinResultFinishedBetweenTwoTicksIsStoredOnceWithItsEntries)
{
    auto sim = showOneReader("TEKUPRO", "QXtekuPRO");
    sim->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 901 } });
    poll();
    tick();
    TProTab& pro = *m_window->ProTab;
    type(pro.cboBrand1->lineEdit(), QStringLiteral("Lumen"));
    type(pro.txtBook1, QStringLiteral("bk9"));

    sim->control({ { "cmd", "pro_finish" }, { "pos", 1 }, { "result", "negative" }, { "level", 5 } });
    poll();
    EXPECT_EQ(proStatus(*sim, 60), 0); // cleared on the reader at once
    type(pro.cboBatchPro->lineEdit(), QStringLiteral("PB-7"));
    QTest::keyClick(pro.cboBatchPro->lineEdit(), Qt::Key_Return); // the row goes into the register
    poll(); // the cleared position: status 0
    tick();
    EXPECT_EQ(sql("SELECT Slot, TicketId, Result, Protein_level, Brand, Batch, Book FROM PRO_RESULTS;"),
        "1|901|1|5|Lumen|PB-7|bk9\n");
    for (int i = 0; i < 2; ++i) {
        poll();
        tick();
    }
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "1\n");
    m_gui->runAll();
    EXPECT_EQ(listedRows(true), 1);
    EXPECT_TRUE(notice().isEmpty());
}

TEST_F(StationArchive, AProteinResultClearedOnTheReaderSurvivesARestartInItsStateFile)
{
    auto sim = showOneReader("TEKUPRO", "QXtekuPRO");
    sim->control({ { "cmd", "pro_start" }, { "pos", 2 }, { "ticket", 902 } });
    poll();
    tick();
    TProTab& pro = *m_window->ProTab;
    pro.DBGridPro->setCurrentIndex(pro.DBGridPro->model()->index(1, 0));
    ASSERT_EQ(pro.SelectedProPosition(), 2);
    type(pro.cboBrand1->lineEdit(), QStringLiteral("Lumen"));

    // Finished and cleared on the reader, then the station ends before its window got to it.
    sim->control({ { "cmd", "pro_finish" }, { "pos", 2 }, { "result", "positive" }, { "level", 30 } });
    poll();
    poll();
    restart();

    // Not shown after the restart: the discovery thread stores it from its state file.
    discover("QXtekuPRO\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    EXPECT_EQ(sql("SELECT Slot, TicketId, Result, Protein_level, Brand FROM PRO_RESULTS;"), "2|902|3|30|Lumen\n");
    poll();
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "1\n");
}

// Two results of a reader not shown and one of the shown reader finish while the exchange
// folder cannot be made. Each is tried again at every later reading until it is stored;
// the reader keeps it until then, the operator is told which test waits and why, the log
// says it once per test, and only a stored result is announced as done.
TEST_F(StationArchive, AnArchiveThatFailsIsTriedAgainAtEveryReadingUntilItIsStored)
{
    auto shown = startSim("KEx3", {}, "127.0.0.2");
    auto other = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", shown->port());
    openWindow();
    discover("KEx3\tx\t127.0.0.2\tA1\r\nKEx3\tx\t127.0.0.3\tB1\r\n");
    poll(0);
    poll(1);
    const int a = indexOfSerial(123);
    const int b = indexOfSerial(7);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    choose(QStringLiteral("KEx3 127.0.0.2"));
    shown->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 5102 } });
    other->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 5201 } });
    other->control({ { "cmd", "insert" }, { "pos", 3 }, { "ticket", 5203 } });
    poll(a);
    poll(b);
    tick();
    clickIncubationCell(2, bufds::kBrand);
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));
    shown->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "positive" } });
    for (int pos : { 1, 3 })
        other->control({ { "cmd", "finish" }, { "pos", pos }, { "result", "negative" } });

    blockExchangeFolder();
    for (int round = 0; round < 3; ++round) {
        poll(a);
        poll(b);
        tick();
    }
    m_gui->runAll();
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "0\n");
    EXPECT_EQ(simStatus(*shown, 2), 3);
    EXPECT_EQ(simStatus(*other, 1), 3);
    EXPECT_EQ(simStatus(*other, 3), 3);
    EXPECT_EQ(incubationCell(2, bufds::kTicketId), QStringLiteral("5102"));
    EXPECT_FALSE(aboutBalloonText().contains(QStringLiteral("analysis done"))) << aboutBalloonText().toStdString();
    EXPECT_FALSE(windowBalloon().contains(QStringLiteral("analysis done"))) << windowBalloon().toStdString();
    EXPECT_EQ(logCount(" not stored: "), 3);
    EXPECT_TRUE(
        notice().startsWith(QStringLiteral("3 results wait to be stored: KEx30045007, position 1, ticket 5201 (")))
        << notice().toStdString();
    EXPECT_TRUE(notice().contains(QStringLiteral("QuorvelExchange"))) << notice().toStdString();
    // The tooltip: the count, the three tests, and that they are tried again.
    const QStringList tip = m_window->lblArchiveNotice->toolTip().split(QLatin1Char('\n'));
    ASSERT_EQ(tip.size(), 5) << m_window->lblArchiveNotice->toolTip().toStdString();
    EXPECT_EQ(tip[0], QStringLiteral("3 results wait to be stored:"));
    EXPECT_TRUE(tip[2].startsWith(QStringLiteral("KEx30045007, position 3, ticket 5203 ("))) << tip[2].toStdString();
    EXPECT_TRUE(tip[3].startsWith(QStringLiteral("KEx30045123, position 2, ticket 5102 ("))) << tip[3].toStdString();
    EXPECT_EQ(tip[4], Msg("rsarchivependingretry"));

    unblockExchangeFolder();
    poll(a);
    poll(b);
    tick();
    m_gui->runAll();
    EXPECT_EQ(sql("SELECT Serial, Slot, TicketId, Brand FROM RESULTS ORDER BY Serial, Slot;"),
        "7|1|5201|\n7|3|5203|\n123|2|5102|Vireo\n");
    EXPECT_EQ(simStatus(*shown, 2), 0);
    EXPECT_EQ(simStatus(*other, 1), 0);
    EXPECT_EQ(simStatus(*other, 3), 0);
    EXPECT_EQ(aboutBalloonText(), QStringLiteral("Sample analysis done on background at KEx3 0045 007 ."));
    EXPECT_EQ(windowBalloon(), QStringLiteral("Sample 2 analysis done."));
    EXPECT_TRUE(notice().isEmpty());
    EXPECT_EQ(logCount(" stored after all"), 3);
    poll(a);
    poll(b);
    tick();
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "3\n");
}

// The operator's archive fails: the result stays on the reader and in its buffer row. A new
// tube in that position is followed but never takes the row of the result that waits.
TEST_F(StationArchive, ANewTestNeverReplacesAResultThatWaitsToBeStored)
{
    auto sim = showOneReader("KEx3", "KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 601 } });
    poll();
    tick();
    clickIncubationCell(1, bufds::kBrand);
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));
    tick();

    blockExchangeFolder();
    sim->control({ { "cmd", "finish" }, { "pos", 1 }, { "result", "positive" } });
    poll();
    tick();
    incubation().actArchiveDataExecute();
    m_gui->runAll();
    EXPECT_EQ(simStatus(*sim, 1), 3); // not cleared: nothing was stored
    EXPECT_EQ(archiveErrorBoxes(), 1);
    EXPECT_TRUE(notice().contains(QStringLiteral("ticket 601"))) << notice().toStdString();

    // The tube is changed all the same; the new test runs and ends.
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 602 } });
    poll();
    tick();
    poll();
    tick();
    sim->control({ { "cmd", "finish" }, { "pos", 1 }, { "result", "negative" } });
    poll();
    tick();
    m_gui->runAll();
    // Told once, however many readings see the new test.
    EXPECT_EQ(logCount(Msg("rsresultwaiting").toStdString()), 1);
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), QStringLiteral("601"));
    EXPECT_EQ(incubationCell(1, bufds::kBrand), QStringLiteral("Vireo"));
    EXPECT_EQ(bufferFileText("QuorvelvKEx30045123.dat", 1, bufds::kTicketId), QStringLiteral("601"));
    EXPECT_TRUE(notice().contains(QStringLiteral("ticket 601"))) << notice().toStdString();
    EXPECT_TRUE(m_window->lblArchiveNotice->toolTip().contains(Msg("rsresultwaiting")));

    // Once the folder can be made, the new test is stored by the reading and the waiting
    // one by the operator's archive, with what was typed for it.
    unblockExchangeFolder();
    poll();
    tick();
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), QStringLiteral("601"));
    incubation().actArchiveDataExecute();
    EXPECT_EQ(sql("SELECT TicketId, Result, Brand FROM RESULTS ORDER BY TicketId;"), "601|0|Vireo\n602|1|\n");
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), QStringLiteral("---"));
    m_gui->runAll();
    EXPECT_TRUE(notice().isEmpty());
}

// Two readers that number their tickets alike, the same position started in the same second:
// the table's key (Slot, Start_time, TicketId) holds one of them only. The second is stored
// all the same, one second later, with its true start and the other reader in its
// observations, and cleared on its reader. Each result has one export record whatever the
// restarts, and the operator is told once, in the window's notification bar: no box comes
// up over the window in front.
TEST_F(StationArchive, TwoReadersOnOneKeyAreBothStoredAndToldOnce)
{
    auto shown = startSim("KEx3", {}, "127.0.0.2");
    auto other = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", shown->port());
    const std::uint32_t t0 = readertest::readerSeconds(2024, 5, 6, 9, 0, 0);
    for (ReaderSimulator* sim : { shown.get(), other.get() })
        sim->control({ { "cmd", "clock" }, { "set", t0 }, { "freeze", true } });
    openWindow();
    const std::string lines = "KEx3\tx\t127.0.0.2\tA1\r\nKEx3\tx\t127.0.0.3\tB1\r\n";
    discover(lines);
    poll(0);
    poll(1);
    const int a = indexOfSerial(123);
    const int b = indexOfSerial(7);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    choose(QStringLiteral("KEx3 127.0.0.2"));
    for (ReaderSimulator* sim : { shown.get(), other.get() })
        sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 4101 } });
    poll(a);
    poll(b);
    tick();
    clickIncubationCell(1, bufds::kBrand);
    typeIntoPanel(incubation().dbeObservations, bufds::kObservations, QStringLiteral("lot recalled"));
    for (ReaderSimulator* sim : { shown.get(), other.get() }) {
        sim->control({ { "cmd", "advance" }, { "seconds", 600 } });
        sim->control({ { "cmd", "finish" }, { "pos", 1 }, { "result", "negative" } });
    }
    poll(b); // stored in the background first
    poll(a);
    tick(); // the shown one meets the key
    m_gui->runAll();
    EXPECT_EQ(sql("SELECT Serial, Slot, TicketId, Start_time = julianday('2024-05-06 09:00:00'), "
                  "Start_time = julianday('2024-05-06 09:00:01'), Observations FROM RESULTS ORDER BY Serial;"),
        "7|1|4101|1|0|\n123|1|4101|0|1|lot recalled Started 2024-05-06 09:00:00; stored 1 s later, as reader "
        "KEx30045007 has a result with the same position, start time and ticket.\n");
    EXPECT_EQ(exportRecords("KEx30045007"), 1u);
    EXPECT_EQ(exportRecords("KEx30045123"), 1u);
    EXPECT_EQ(simStatus(*shown, 1), 0);
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), QStringLiteral("---"));
    EXPECT_TRUE(notice().isEmpty()) << notice().toStdString();
    EXPECT_TRUE(m_dialogs.boxes.empty());
    const std::string told = "KEx30045123, position 1, ticket 4101 was stored with its start moved by 1 s";
    EXPECT_TRUE(m_window->pnlTopbar->caption().startsWith(QString::fromStdString(told)))
        << m_window->pnlTopbar->caption().toStdString();
    EXPECT_EQ(logCount(told), 1);

    // Later readings and a restart write nothing more for it and tell nothing again.
    for (int i = 0; i < 2; ++i) {
        poll(a);
        poll(b);
        tick();
    }
    restart();
    discover(lines);
    poll(0);
    poll(1);
    m_gui->runAll();
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "2\n");
    EXPECT_EQ(exportRecords("KEx30045007"), 1u);
    EXPECT_EQ(exportRecords("KEx30045123"), 1u);
    EXPECT_EQ(logCount(told), 1);
    EXPECT_EQ(archiveErrorBoxes(), 0);
}

// Another program holds the database while one reader has three results to store. Each
// first try may wait out the busy time-out once; every later try waits only briefly, so
// that the pass over a good reader polled after it is never held up by more than one busy
// time-out. Once the database is free, all three are stored.
TEST_F(StationArchive, AHeldDatabaseDelaysThePassOverTheOtherReadersByOneBusyTimeoutAtMost)
{
    auto waiting = startSim("KEx3", {}, "127.0.0.2");
    auto good = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", waiting->port());
    openWindow();
    discover("KEx3\tx\t127.0.0.2\tA1\r\nKEx3\tx\t127.0.0.3\tB1\r\n");
    const int w = indexOfSerial(123);
    const int g = indexOfSerial(7);
    ASSERT_GE(w, 0);
    ASSERT_GE(g, 0);
    for (int pos = 1; pos <= 3; ++pos)
        waiting->control({ { "cmd", "insert" }, { "pos", pos }, { "ticket", 60 + pos } });
    // A pass, the waiting reader first: how long it takes until the good one is read.
    const auto pass = [&] {
        const auto started = std::chrono::steady_clock::now();
        poll(w);
        poll(g);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    double usual = pass();
    usual = std::min(usual, pass());
    for (int pos = 1; pos <= 3; ++pos)
        waiting->control({ { "cmd", "finish" }, { "pos", pos }, { "result", "negative" } });

    const double busyTimeout = 5.0; // SQLite's busy time-out of the station's connection
    {
        dbtest::HeldDatabase held(true); // readers wait as well
        const double first = pass();
        const double second = pass();
        EXPECT_GE(first, usual + busyTimeout - 1.0) << "the first try waits for the database";
        EXPECT_LT(first, usual + busyTimeout + 3.0);
        EXPECT_LT(second, usual + busyTimeout + 3.0);
    }
    EXPECT_EQ(DataModule1->PendingArchives().size(), 3u);
    EXPECT_EQ(
        waiting->control({ { "cmd", "get" }, { "unit", 1 }, { "reg", 60 }, { "count", 1 } }).at("values").at(0), 3);
    (void)pass();
    EXPECT_EQ(sql("SELECT TicketId FROM RESULTS ORDER BY TicketId;"), "61\n62\n63\n");
    EXPECT_TRUE(DataModule1->PendingArchives().empty());
}

// Another program holds the database while five readers that are not shown have sixty results
// to store. A pass over them waits one busy time-out at most, whatever the number of results:
// once the database is found held, each further try only looks whether it is free, and writes
// no export record while it is not. Every result stays finished on its reader and waits, and
// all sixty are stored once the database is free. Both a plain write lock and a hold that
// keeps readers out as well.
TEST_F(StationArchive, SixtyWaitingResultsDelayAPassByOneBusyTimeoutAtMost)
{
    constexpr int kReaders = 5;
    constexpr int kPositions = 12;
    std::vector<std::unique_ptr<ReaderSimulator>> sims;
    std::string lines;
    for (int r = 0; r < kReaders; ++r) {
        const std::string host = "127.0.0." + std::to_string(2 + r);
        sims.push_back(
            startSim("KEx12", { "--serial-number", std::to_string(11 + r) }, host, r == 0 ? 0 : sims[0]->port()));
        lines += "KEx12\tx\t" + host + "\tA" + std::to_string(r) + "\r\n";
    }
    openWindow();
    discover(lines);
    std::vector<int> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.push_back(indexOfSerial(11 + r));
        ASSERT_GE(readers.back(), 0) << r;
    }
    const auto pass = [&] {
        const auto started = std::chrono::steady_clock::now();
        for (const int reader : readers)
            poll(reader);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const auto records = [this] {
        std::size_t count = 0;
        for (int r = 0; r < kReaders; ++r)
            count += exportRecords("KEx120045" + QString::asprintf("%.3d", 11 + r).toStdString());
        return count;
    };
    const double busyTimeout = 5.0; // SQLite's busy time-out of the station's connection
    int ticket = 7000;
    std::size_t stored = 0;
    for (const bool exclusive : { false, true }) {
        SCOPED_TRACE(exclusive ? "readers kept out as well" : "a write lock");
        for (auto& sim : sims)
            for (int pos = 1; pos <= kPositions; ++pos)
                sim->control({ { "cmd", "insert" }, { "pos", pos }, { "ticket", ++ticket } });
        double usual = pass();
        usual = std::min(usual, pass());
        for (auto& sim : sims)
            for (int pos = 1; pos <= kPositions; ++pos)
                sim->control({ { "cmd", "finish" }, { "pos", pos }, { "result", "negative" } });
        {
            dbtest::HeldDatabase held(exclusive);
            for (int i = 0; i < 2; ++i)
                EXPECT_LT(pass(), usual + busyTimeout + 3.0) << "pass " << i;
            EXPECT_EQ(DataModule1->PendingArchives().size(), std::size_t(kReaders * kPositions));
            EXPECT_EQ(records(), stored);
        }
        for (auto& sim : sims)
            for (int pos = 1; pos <= kPositions; ++pos)
                EXPECT_EQ(simStatus(*sim, pos), 3) << pos;
        (void)pass();
        stored += kReaders * kPositions;
        EXPECT_TRUE(DataModule1->PendingArchives().empty());
        EXPECT_EQ(sql("SELECT count(*), count(DISTINCT TicketId) FROM RESULTS;"),
            std::to_string(stored) + "|" + std::to_string(stored) + "\n");
        EXPECT_EQ(records(), stored);
    }
}

// The operator edits the observations of a result far down a long list when a reader that is
// not shown finishes a test: the archive's reload waits for the edit, keeps the typed text
// and the operator's row and scroll position, and the edit is stored.
TEST_F(StationArchive, ABackgroundArchiveKeepsThePlaceAndTheOpenEditorOfTheResultsGrid)
{
    EXPECT_EQ(
        sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
            "INSERT INTO RESULTS (Slot, Lote, Serial, Operator, Start_time, Finish_time, TicketId, Brand, "
            "Product_code, "
            "Batch, Mode, Process, DValue, SCBI_status, Result, Visual_result, SP_risk, Avg_temp, Book, Sheet, Cycle, "
            "Sync_status, Archive_time, Nivel, Observations) SELECT 1, 'KEx30045', 9, 'admin', 2460000.5 + i, "
            "2460000.6 + i, i, '', '', '', 4, -1, 0, -1, 1, -1, -1, 600, '', '', 0, 0, 2460000.7 + i, 0, '' FROM n;"),
        "");
    auto other = startSim("KEx3", { "--serial-number", "7" });
    openWindow();
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    m_window->page->setCurrentWidget(m_window->tabResults);
    TResultsPages& pages = *TResultsPages::of(*m_window);
    QTableView* grid = pages.dbgResults;
    TResultsModel* model = pages.resultsModel;
    while (model->rowCount() <= 700 && model->canFetchMore({}))
        model->fetchMore({});
    const int observations = model->columnOfField(QStringLiteral("Observations"));
    const QModelIndex cell = model->index(700, observations);
    grid->setCurrentIndex(cell);
    grid->scrollTo(cell, QAbstractItemView::PositionAtCenter);
    const int scroll = grid->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    grid->edit(cell);
    QPointer<QLineEdit> editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, QStringLiteral("seen by M."));

    other->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 9902 } });
    poll();
    other->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "negative" } });
    poll(); // archived on the discovery thread's pass
    m_gui->runAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(sql("SELECT count(*) FROM RESULTS;"), "801\n");
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("seen by M."));
    EXPECT_EQ(grid->currentIndex().row(), 700);
    EXPECT_EQ(model->rawValue(grid->currentIndex().row(), QStringLiteral("TicketId")).toInt(), 701);
    EXPECT_EQ(grid->verticalScrollBar()->value(), scroll);

    // The edit ends: it is stored, and the list shows the new result without leaving the row.
    // The editor commits and closes through the event loop, and the reload follows it there.
    QTest::keyClick(editor, Qt::Key_Return);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(sql("SELECT Observations FROM RESULTS WHERE TicketId = 701;"), "seen by M.\n");
    EXPECT_EQ(DataModule1->qryResults.rows().rowCount(), 801);
    ASSERT_TRUE(grid->currentIndex().isValid());
    EXPECT_EQ(model->rawValue(grid->currentIndex().row(), QStringLiteral("TicketId")).toInt(), 701);
    EXPECT_EQ(grid->currentIndex().column(), observations);
    EXPECT_EQ(grid->verticalScrollBar()->value(), scroll);
}
