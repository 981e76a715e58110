// Archiving as the station runs it: the main window built by the start-up's own list of
// panels and wiring, a real database in a temporary data folder, the discovery thread
// driven pass by pass against the fake discovery service and simulated readers.

#include "ProductionWindow.h"

#include "ui/incubation/scanbarcode.h"
#include "ui/protein/ProTab.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testdoubles::ReaderSimulator;

namespace {

class StationArchive : public uitest::ProductionWindow { };

} // namespace

// The reader reports 3 when a test ends and the next poll already keeps the record's own
// 2 (positive) or 4 (cancelled): a window whose timer did not run in between still
// archives every finish once, with what was typed for it, and lists it.
TEST_F(StationArchive, FinishesOfTheShownReaderAreArchivedWhateverTheWindowSawLast)
{
    auto sim = startSim("KEx3");
    openWindow();
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    choose(QStringLiteral("KEx3 "));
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
    auto sim = startSim("KEx3");
    openWindow();
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    choose(QStringLiteral("KEx3 "));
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
    // The barcode window as the operator uses it: scan, pause, apply to the selected test.
    const auto scanWith = [this](const QString& label) {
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
    };
    const QString label = QStringLiteral("010251348605410110B-42");

    // Without a reader the label goes into the station's own buffer file at once.
    openWindow();
    scanWith(label);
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
    scanWith(label);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].text, Msg("rscannotedit"));
    EXPECT_TRUE(incubationCell(1, bufds::kBatch).isEmpty());

    clickIncubationCell(1, bufds::kStartTime);
    scanWith(label);
    EXPECT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(incubationCell(1, bufds::kBrand), QStringLiteral("Zindaro"));
    // On disk before any tick of the reader timer.
    const std::string file = "QuorvelvKEx30045123.dat";
    EXPECT_EQ(bufferFileText(file, 1, bufds::kBrand), QStringLiteral("Zindaro"));
    EXPECT_EQ(bufferFileText(file, 1, bufds::kProductCode), QStringLiteral("VLA3 PFV"));
    EXPECT_EQ(bufferFileText(file, 1, bufds::kBatch), QStringLiteral("B42"));
}

TEST_F(StationArchive, ProteinExpressSaveKeepsWhatWasTypedInItsRow)
{
    auto sim = startSim("TEKUPRO");
    openWindow();
    discover("QXtekuPRO\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    choose(QStringLiteral("TEKUPRO "));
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
