// A working day at the station as a new user has it: the data panel walked with the Tab
// key, a sterilizer registered from the incubation tab, a calibration started while the
// discovery thread talks to the reader, the protein-test ticket and countdown, the status
// bar at the smallest window, the reader selector after Escape, the start-up log, and a
// new installation that has no protein threshold yet. The main window comes from the
// start-up's own panel list and wiring over a real database; the readers are simulated.

#include "ProductionWindow.h"

#include "app/Startup.h"
#include "app/StationStartup.h"
#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/lists/ProcessTypes.h"
#include "data/records/BufferFields.h"
#include "data/store/SiteSettings.h"
#include "devices/ModBus.h"
#include "devices/ReaderLock.h"
#include "platform/SystemName.h"
#include "ui/accounts/config.h"
#include "ui/charts/spr.h"
#include "ui/common/ModalRun.h"
#include "ui/protein/ProTab.h"
#include "ui/registers/GroupSearchSte.h"
#include "ui/registers/MachineWindows.h"
#include "ui/reports/tempcal.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <thread>

using namespace quorvel;
using namespace quorvel::ui;
using uitest::str;

namespace {

class StationEveryday : public uitest::ProductionWindow {
protected:
    void TearDown() override
    {
        setModalRunner({});
        ProductionWindow::TearDown();
    }
    // The window in front, so that the focus moves as it does for the user.
    void activate()
    {
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }
    // Every field of a working-buffer row as text.
    QStringList bufferRow(int slot)
    {
        QStringList out;
        TMemDataset& ds = DataModule1->Bufds;
        auto lock = DataModule1->Lock();
        const int row = ds.locate(ds.field(bufds::kSlot), slot);
        for (int f = 0; f < static_cast<int>(ds.fieldDefs().size()); ++f)
            out << ds.fieldDefs().at(static_cast<std::size_t>(f)).name + QLatin1Char('=')
                    + (row < 0 || ds.isNull(row, f) ? QStringLiteral("<null>") : ds.asString(row, f));
        return out;
    }
    // The fields whose texts differ between two snapshots of a row.
    static QStringList changedFields(const QStringList& before, const QStringList& after)
    {
        QStringList out;
        for (qsizetype i = 0; i < before.size() && i < after.size(); ++i) {
            if (before.at(i) != after.at(i))
                out << before.at(i).section(QLatin1Char('='), 0, 0);
        }
        return out;
    }
    int simRegister(testdoubles::ReaderSimulator& sim, int reg)
    {
        return sim.control({ { "cmd", "get" }, { "unit", 1 }, { "reg", reg }, { "count", 1 } })["values"][0].get<int>();
    }
    std::vector<int> writesTo(testdoubles::ReaderSimulator& sim, int reg)
    {
        std::vector<int> values;
        for (const auto& request : requests(sim, 6, 1))
            if (request.value("start", -1) == reg)
                values.push_back(request["values"][0].get<int>());
        return values;
    }
    std::shared_ptr<TIncubator> selected() { return m_window->readerSelection->selectedReader(); }
    int boxesWith(const QString& text) const
    {
        return static_cast<int>(std::count_if(m_dialogs.boxes.begin(), m_dialogs.boxes.end(),
            [&](const auto& box) { return box.text == ExpandLineBreaks(text); }));
    }
    // A KEx12 with 60 °C chosen on its panel, selected in the window and read.
    std::unique_ptr<testdoubles::ReaderSimulator> showReaderToCalibrate()
    {
        auto sim = startSim("KEx12");
        sim->control({ { "cmd", "set" }, { "unit", 1 }, { "reg", 12 }, { "value", 60 << 8 } });
        openWindow();
        discover("KEx12\tx\t127.0.0.1\tSIM1\r\n");
        poll();
        choose(QStringLiteral("KEx12 "));
        poll();
        tick();
        return sim;
    }
    // Another request of the selected reader's link runs for about `ms`, as a poll of the
    // discovery thread does.
    std::thread busyLink(testdoubles::ReaderSimulator& sim, int ms)
    {
        const std::shared_ptr<TModBus> modbus = [&] {
            auto lock = ReaderLock();
            return selected() ? selected()->ModBus : nullptr;
        }();
        EXPECT_TRUE(modbus);
        sim.control({ { "cmd", "fault" }, { "kind", "delay" }, { "ms", ms }, { "on", "request" }, { "function", 3 } });
        std::thread other([modbus] {
            TModbusReply reply;
            modbus->ReadHoldingRegisters(regmap::kUnit, 0, 1, reply);
        });
        EXPECT_TRUE(readertest::waitFor([&] { return modbus->Busy(); }, 3000));
        return other;
    }
    TProTab& proTab() { return *m_window->ProTab; }
    // What the protein-test grid shows as a position's ticket.
    QString proTicketCell(int slot)
    {
        const QAbstractItemModel* model = proTab().DBGridPro->model();
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->headerData(c, Qt::Horizontal).toString() == Msg("rsticketnumber"))
                return model->index(slot - 1, c).data().toString();
        }
        return QStringLiteral("<no ticket column>");
    }
};

} // namespace

// Item 1: from a field of the data panel Tab moves to the next field down the columns as
// the captions read, never into the grid, and what is typed lands in that field alone.
TEST_F(StationEveryday, TabWalksTheDataPanelInReadingOrderAndTypesOnlyIntoTheFocusedField)
{
    auto sim = startSim("KEx3");
    openWindow();
    activate();
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    choose(QStringLiteral("KEx3 "));
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 601 } });
    poll();
    tick();
    TIncubationTab& tab = incubation();
    // As reported: the grid was clicked before, then the product-code field.
    clickIncubationCell(1, bufds::kTicketId);
    QApplication::processEvents();
    ASSERT_TRUE(tab.GridActive);
    tab.dbeProductCode->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(tab.GridActive);

    const QString steam = ProcessList().GetName(1);
    const struct {
        QWidget* control; // the panel control that has the focus (or whose list covers it)
        const char* field; // null: nothing is typed
        QString typed;
        QString stored; // the field's text afterwards
    } walk[] = {
        { tab.dbeProductCode, bufds::kProductCode, QStringLiteral("L-9"), QStringLiteral("L-9") },
        { tab.dbeBatch, bufds::kBatch, QStringLiteral("B-42"), QStringLiteral("B-42") },
        { tab.cboProcess, bufds::kProcess, steam.left(1), QStringLiteral("1") },
        { tab.dbeDValue, bufds::kDValue, QStringLiteral("12"), QStringLiteral("12") },
        { tab.cboSCBI, bufds::kScbiStatus, Msg("rsnegativecontrol").left(1), QStringLiteral("1") },
        { tab.dbeBook, bufds::kBook, QStringLiteral("bk7"), QStringLiteral("bk7") },
        { tab.dbeSheet, bufds::kSheet, QStringLiteral("sh3"), QStringLiteral("sh3") },
        { tab.dbeLoad, bufds::kLoadNumber, QStringLiteral("L12"), QStringLiteral("L12") },
        { tab.dbeProgram, bufds::kProgNumber, QStringLiteral("P4"), QStringLiteral("P4") },
        { tab.dbeCycle, bufds::kCycle, QStringLiteral("77"), QStringLiteral("77") },
        { tab.dbeConditions, bufds::kConditions, QStringLiteral("dry"), QStringLiteral("dry") },
        { tab.dbeObservations, bufds::kObservations, QStringLiteral("ok"), QStringLiteral("ok") },
        { tab.btnSearchGroupSte, nullptr, {}, {} }, // the sterilizer combos are filled by the pick list only
        { tab.dbeBrand, bufds::kBrand, QStringLiteral("Helix"), QStringLiteral("Helix") },
        { tab.dbeProductCode, nullptr, {}, {} }, // round again
    };
    TEntryLists& lists = tab.entryLists();
    const auto focused = [&](QWidget* control) {
        QWidget* now = QApplication::focusWidget();
        if (QComboBox* list = control == tab.dbeBrand ? lists.cboBrand
                : control == tab.dbeProductCode       ? lists.cboProductCode
                : control == tab.dbeBatch             ? lists.cboBatch
                                                      : nullptr)
            return now == list || now == list->lineEdit();
        return now == control;
    };
    for (std::size_t i = 0; i < std::size(walk); ++i) {
        const auto& stop = walk[i];
        ASSERT_TRUE(focused(stop.control))
            << i << " " << str(stop.control->objectName()) << " focus on "
            << (QApplication::focusWidget() ? str(QApplication::focusWidget()->objectName()) : std::string("nothing"));
        EXPECT_FALSE(tab.dbgIncubation->hasFocus()) << i;
        if (stop.field) {
            const QStringList before = bufferRow(1);
            const QStringList others = bufferRow(2);
            QTest::keyClicks(QApplication::focusWidget(), stop.typed);
            QApplication::processEvents();
            EXPECT_EQ(changedFields(before, bufferRow(1)), QStringList { QString::fromLatin1(stop.field) })
                << str(stop.control->objectName());
            EXPECT_EQ(tab.cursor().Value(QString::fromLatin1(stop.field)).toString(), stop.stored)
                << str(stop.control->objectName());
            EXPECT_EQ(bufferRow(2), others);
        }
        if (i + 1 < std::size(walk))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
    }
    // Shift+Tab goes back: from the product code's list to the brand's, then round to the
    // pick-list button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_TRUE(focused(tab.dbeBrand));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_TRUE(focused(tab.btnSearchGroupSte));
    // The grid shows what was typed, nothing appended to the brand.
    tab.cursor().PostIfEditing();
    EXPECT_EQ(incubationCell(1, bufds::kBrand), QStringLiteral("Helix"));
    EXPECT_EQ(incubationCell(1, bufds::kProductCode), QStringLiteral("L-9"));
    // The grid's own Tab still moves between its cells.
    clickIncubationCell(1, bufds::kSheet);
    QApplication::processEvents();
    QTest::keyClick(tab.dbgIncubation, Qt::Key_Tab);
    EXPECT_TRUE(tab.dbgIncubation->hasFocus());
    EXPECT_EQ(tab.dbgIncubation->currentIndex().column(), incubationColumn(bufds::kCycle));
}

// Item 2: the pick list of the incubation tab offers New and Edit; a sterilizer made with
// New is chosen with Select and lands in the data panel. The risk-score window's pick
// list still offers only the choice.
TEST_F(StationEveryday, SterilizerRegisteredFromTheIncubationTabIsChosenIntoThePanel)
{
    auto sim = showOneReader("KEx3", "KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 611 } });
    poll();
    tick();

    std::vector<std::string> shown;
    setModalRunner([&](QDialog& dialog) -> int {
        if (auto* pick = qobject_cast<TFormSearchGroupSte*>(&dialog)) {
            shown.push_back("pick list");
            EXPECT_TRUE(pick->btnNew->isVisibleTo(pick));
            EXPECT_TRUE(pick->btnEdit->isVisibleTo(pick));
            EXPECT_FALSE(pick->btnSelect->isEnabled()); // nothing registered yet
            pick->btnNew->click();
            EXPECT_EQ(pick->listRows().size(), 1u);
            EXPECT_TRUE(pick->btnSelect->isEnabled());
            pick->btnSelect->click();
            return pick->result();
        }
        if (auto* editor = qobject_cast<TfrmABMBase*>(&dialog)) {
            shown.push_back(str(editor->windowTitle()));
            editor->edtGroup->setText(QStringLiteral("STE-7"));
            editor->edtBrand->setText(QStringLiteral("Autoclavia"));
            editor->edtSerial->setText(QStringLiteral("SN-77"));
            editor->btnCreate->click();
            return editor->result();
        }
        ADD_FAILURE() << "unexpected window " << str(dialog.objectName());
        return QDialog::Rejected;
    });
    TIncubationTab& tab = incubation();
    tab.btnSearchGroupSte->click();
    EXPECT_EQ(shown, (std::vector<std::string> { "pick list", str(Msg("rsnewsterilizer")) }));
    EXPECT_EQ(sql("SELECT stegroup, brand, serial FROM STERILIZER;"), "STE-7|Autoclavia|SN-77\n");
    EXPECT_EQ(tab.txtIdentificationcboSTE->currentText(), QStringLiteral("STE-7"));
    EXPECT_EQ(tab.txtSterilizer1cboSTE->currentText(), QStringLiteral("Autoclavia"));
    EXPECT_EQ(tab.txtSterilSerial1cboSTE->currentText(), QStringLiteral("SN-77"));
    tab.cursor().PostIfEditing();
    EXPECT_EQ(incubationCell(1, bufds::kGroupId), QStringLiteral("STE-7"));
    EXPECT_EQ(incubationCell(1, bufds::kSterilizer), QStringLiteral("Autoclavia"));
    EXPECT_EQ(incubationCell(1, bufds::kSterilSerial), QStringLiteral("SN-77"));

    // The risk-score window, as the program makes it, picks without registering.
    shown.clear();
    setModalRunner([&](QDialog& dialog) -> int {
        auto* pick = qobject_cast<TFormSearchGroupSte*>(&dialog);
        if (!pick) {
            ADD_FAILURE() << "unexpected window " << str(dialog.objectName());
            return QDialog::Rejected;
        }
        shown.push_back("pick list");
        EXPECT_FALSE(pick->btnNew->isVisibleTo(pick));
        EXPECT_FALSE(pick->btnEdit->isVisibleTo(pick));
        EXPECT_FALSE(pick->btnDelete1->isVisibleTo(pick));
        pick->btnSelect->click();
        return pick->result();
    });
    TfrmComputeSPR risk(m_window.get());
    risk.btnSearchGroupSte->click();
    EXPECT_EQ(shown, std::vector<std::string> { "pick list" });
    EXPECT_EQ(risk.cboSterilizer->currentText(), QStringLiteral("Autoclavia"));
}

// Item 3: the first "Start calibration" meets the discovery thread's request on the
// reader; the write is made again once that has ended, and the calibration starts. A
// reader that stays busy is named in the window and the start button stays usable.
TEST_F(StationEveryday, CalibrationStartsOnTheFirstClickWhileTheReaderIsBusyForAMoment)
{
    auto sim = showReaderToCalibrate();
    setModalRunner([](QDialog&) { return int(QDialog::Accepted); }); // the instruction window
    m_window->action(QStringLiteral("actTempCal"))->trigger(); // the confirmation is answered OK
    reports::TfrmTempCal* cal = reports::TempCalWindow(m_window.get(), false);
    ASSERT_NE(cal, nullptr);
    ASSERT_TRUE(cal->isVisible());
    cal->StatusReadPauseMs = 0;
    cal->CancelPauseMs = 0;
    const auto busyFor = [&](int ms) { return busyLink(*sim, ms); };
    const std::string busyLine = " *Warning , Hay un LOCK, esperando para hacer 06";
    std::thread other = busyFor(100);
    cal->btnStart->click();
    other.join();
    // The write is made again from the event loop once the other request has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return writesTo(*sim, 18) == std::vector<int> { 15 }; }, 5000));
    EXPECT_GE(logCount(busyLine), 1);
    EXPECT_EQ(writesTo(*sim, 18), std::vector<int> { 15 });
    EXPECT_EQ(simRegister(*sim, 19), 1); // the reader calibrates
    EXPECT_FALSE(cal->btnStart->isEnabled());
    EXPECT_FALSE(cal->lblCommandFailed->isVisible());
    EXPECT_EQ(cal->lblStep1->text(), Msg("rscalibrating"));

    // Cancelled; then a reader that stays busy for every attempt.
    cal->btnCancelClick();
    ASSERT_TRUE(readertest::waitFor([&] { return simRegister(*sim, 19) == 0; }, 3000));
    m_window->action(QStringLiteral("actTempCal"))->trigger();
    ASSERT_TRUE(cal->isVisible());
    cal->BusyRetryPauseMs = 30;
    const int before = logCount(busyLine);
    other = busyFor(150);
    cal->btnStart->click();
    // The click returns after its first try: the others come from the event loop, and the
    // window goes on answering meanwhile.
    EXPECT_EQ(logCount(busyLine) - before, 1);
    EXPECT_FALSE(cal->btnStart->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return cal->btnStart->isEnabled(); }, 5000));
    other.join();
    EXPECT_EQ(logCount(busyLine) - before, cal->BusyWriteAttempts);
    EXPECT_EQ(writesTo(*sim, 18), (std::vector<int> { 15, 240 })); // nothing new reached it
    EXPECT_TRUE(cal->lblCommandFailed->isVisible());
    EXPECT_EQ(cal->lblCommandFailed->text(), Msg("rscalcommandfailed"));
    EXPECT_TRUE(cal->btnStart->isEnabled());
    // The next click goes through and clears the notice.
    cal->btnStart->click();
    EXPECT_EQ(writesTo(*sim, 18), (std::vector<int> { 15, 240, 15 }));
    EXPECT_FALSE(cal->lblCommandFailed->isVisible());
    cal->btnCancelClick();
}

// The calibration command of the tool bar meets the discovery thread's request on the
// reader's link. It returns at once, tries again from the event loop and opens the
// calibration once the link is free; a link that stays busy is told in a message, never
// dropped.
TEST_F(StationEveryday, TheCalibrationCommandWaitsForABusyLinkWithoutBlockingAndTellsWhenItCannotStart)
{
    auto sim = showReaderToCalibrate();
    TReaderSelection& rs = *m_window->readerSelection;
    rs.TempCalRetryMs = 20;
    const std::string busyLine = "* Warning, Hay un LOCK, esperando para hacer 03";
    const auto calibrationShown = [&] {
        reports::TfrmTempCal* cal = reports::TempCalWindow(m_window.get(), false);
        return cal && cal->isVisible();
    };

    std::thread other = busyLink(*sim, 150);
    m_window->action(QStringLiteral("actTempCal"))->trigger();
    // The command came back after one try; the window is not held.
    EXPECT_EQ(logCount(busyLine), 1);
    EXPECT_FALSE(calibrationShown());
    EXPECT_EQ(
        QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor, Qt::BusyCursor);
    // A second click while it waits is the same command, not a second one.
    m_window->action(QStringLiteral("actTempCal"))->trigger();
    const bool shown = QTest::qWaitFor(calibrationShown, 5000);
    other.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(boxesWith(Msg("rstempcalbusy")), 0);
    EXPECT_EQ(boxesWith(FormatMsg(Msg("rscalibrationconfirm"), { OkButtonCaption(), CancelButtonCaption() })), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(reports::TempCalWindow(m_window.get(), false)->windowTitle(),
        Msg("rstempcal") + QStringLiteral(" @ KEx12 0045 123"));

    // The link stays busy for longer than the command waits: the user is told.
    reports::TempCalWindow(m_window.get(), false)->hide();
    rs.TempCalBusyWaitMs = 60;
    other = busyLink(*sim, 200);
    m_window->action(QStringLiteral("actTempCal"))->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxesWith(Msg("rstempcalbusy")) == 1; }, 5000));
    other.join();
    EXPECT_FALSE(calibrationShown());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(logged("* Warning: the incubator stayed busy; the calibration was not started"));
}

// Item 4: the ticket of a running protein test shows in its grid row and in the data
// panel as soon as the reader reports it, which the required-fields check reads.
TEST_F(StationEveryday, RunningProteinTestShowsItsTicketInTheGridAndThePanel)
{
    auto sim = showOneReader("TEKUPRO", "QXtekuPRO");
    m_window->action(QStringLiteral("MenuItem2"))->trigger();
    EXPECT_EQ(proTicketCell(1), QStringLiteral("---"));
    sim->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 901 }, { "total", 900 }, { "elapsed", 60 } });
    poll();
    tick();
    QApplication::processEvents(); // the panel follows the row once the locks are released
    EXPECT_EQ(proTicketCell(1), QStringLiteral("901"));
    EXPECT_EQ(proTab().txtTicketIdPRO->text(), QStringLiteral("901"));
    EXPECT_EQ(proTab().panelTexts().ticket, QStringLiteral("901"));
    // Another position starts while the first runs; each row keeps its own ticket.
    sim->control({ { "cmd", "pro_start" }, { "pos", 2 }, { "ticket", 902 } });
    poll();
    tick();
    QApplication::processEvents();
    EXPECT_EQ(proTicketCell(1), QStringLiteral("901"));
    EXPECT_EQ(proTicketCell(2), QStringLiteral("902"));
    EXPECT_EQ(proTab().txtTicketIdPRO->text(), QStringLiteral("901"));
}

// Item 5: a protein test that runs on past its planned total shows nothing remaining,
// never a negative time.
TEST_F(StationEveryday, PastItsPlannedTotalTheProteinCountdownShowsZero)
{
    auto sim = showOneReader("TEKUPRO", "QXtekuPRO");
    m_window->action(QStringLiteral("MenuItem2"))->trigger();
    sim->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 903 }, { "total", 900 }, { "elapsed", 1160 } });
    poll();
    tick();
    for (int second = 0; second < 3; ++second) {
        m_window->timerProTimer();
        EXPECT_EQ(proTab().lblRemaining->text(), Msg("rsremainingtime") + QStringLiteral(": 00:00")) << second;
        EXPECT_EQ(proTab().progressPro->value(), 0);
        EXPECT_EQ(proTab().progressPro->maximum(), 900);
        EXPECT_EQ(proTab().progressPro->format(), QStringLiteral("0"));
    }
    EXPECT_EQ(m_window->readerSelection->ProRemainingTime[1], 0);
    auto lock = ReaderLock();
    EXPECT_EQ(selected()->GetPRO(1)->fRemaining, 0);
}

TEST(StatusPanels, WidthsFollowTheTextsAndTheLongestShareWhatIsLeft)
{
    const QList<int> nominal { 300, 160, 160, 0, 160 };
    const QList<int> needed { 250, 100, 200, 0, 300 };
    const struct {
        int available;
        QList<int> yielding;
        QList<int> widths;
    } cases[] = {
        { 1400, {}, { 300, 160, 200, 0, 740 } }, // nominal or more, the last takes the rest
        { 900, {}, { 250, 100, 200, 0, 350 } }, // every panel down to its text
        { 800, {}, { 250, 100, 200, 0, 250 } }, // the longest text is cut short
        { 600, {}, { 167, 100, 166, 0, 167 } }, // the three longest share
        { 600, { 0, 4 }, { 150, 100, 200, 0, 150 } }, // the yielding ones give way first
        { 500, { 0, 4 }, { 133, 100, 133, 0, 134 } }, // too little for their floor: all share
        { 0, {}, { 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitStatusPanels(nominal, needed, c.available, c.yielding), c.widths) << c.available;
    // Panels without text keep their nominal widths while there is room, and are the first
    // to give it up.
    EXPECT_EQ(FitStatusPanels({ 1, 150, 150 }, { 0, 0, 0 }, 400), (QList<int> { 1, 150, 249 }));
    EXPECT_EQ(FitStatusPanels({ 1, 150, 150, 150 }, { 0, 180, 180, 0 }, 400), (QList<int> { 0, 180, 180, 40 }));
    EXPECT_EQ(FitStatusPanels({ 1, 150, 150, 150 }, { 0, 180, 180, 0 }, 300), (QList<int> { 0, 150, 150, 0 }));
}

// Item 6: at the smallest size the station allows, every status panel shows its text
// whole or cut short with the whole text as its tooltip, and the panels stay inside the bar.
TEST_F(StationEveryday, StatusPanelsShowWholeTextsOrTooltipsAtTheSmallestWindow)
{
    auto bio = startSim("TEKUBIO", {}, "127.0.0.2");
    auto lcd = startSim("KEx12-LCD", { "--serial-number", "8" }, "127.0.0.3", bio->port());
    openWindow();
    // The design's least size; the offscreen screen of 800 x 800 is too narrow for it, so
    // the window may be narrower still there.
    EXPECT_LE(m_window->minimumWidth(), ui::kMainWindowLeastSize.width());
    EXPECT_EQ(m_window->minimumHeight(), ui::kMainWindowLeastSize.height());
    m_window->resize(ui::kMainWindowLeastSize);
    QApplication::processEvents();
    discover("QXtekuBIO\tx\t127.0.0.2\tA1\r\nKEx12-LCD\tx\t127.0.0.3\tB1\r\n");
    poll(indexOfSerial(123));
    poll(indexOfSerial(8));

    const auto check = [&](TStatusPanels* bar, const char* what) {
        ASSERT_LE(bar->width(), m_window->width()) << what;
        const QFontMetrics metrics = bar->fontMetrics();
        int shownPanels = 0;
        for (int i = 0; i < bar->panelCount(); ++i) {
            const QRect r = bar->panelRect(i);
            EXPECT_LE(r.right(), bar->width() - 1) << what << " panel " << i;
            const QString full = i == 0 && bar->ownerDrawnText ? bar->ownerDrawnText(0) : bar->panelText(i);
            if (r.width() <= 0 || full.isEmpty())
                continue;
            ++shownPanels;
            const QString shown = bar->displayedText(i);
            if (shown == full) {
                const int lead = bar->ownerDrawn.contains(i) ? bar->ownerDrawnLead : 0;
                EXPECT_LE(metrics.horizontalAdvance(full) + TStatusPanels::kPanelPadding + lead, r.width())
                    << what << " panel " << i << " " << str(full);
                EXPECT_TRUE(bar->panelToolTip(i).isEmpty());
            } else if (bar->ownerDrawn.contains(i)) {
                // The selected reader: its model is cut short, its lote and serial stay whole.
                EXPECT_TRUE(shown.contains(QChar(0x2026))) << what << " panel " << i << " " << str(shown);
                EXPECT_TRUE(shown.endsWith(
                    QLatin1Char(' ') + ui::ActiveIncubatorLote + QLatin1Char(' ') + ui::ActiveIncubatorSerie))
                    << what << " panel " << i << " " << str(shown);
                EXPECT_EQ(bar->panelToolTip(i), full) << what << " panel " << i;
            } else {
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << what << " panel " << i << " " << str(shown);
                EXPECT_EQ(bar->panelToolTip(i), full) << what << " panel " << i;
                // The tooltip the user gets over the panel.
                QHelpEvent help(QEvent::ToolTip, r.center(), bar->mapToGlobal(r.center()));
                QApplication::sendEvent(bar, &help);
                EXPECT_EQ(QToolTip::text(), full) << what << " panel " << i;
                QToolTip::hideText();
            }
        }
        EXPECT_GT(shownPanels, 1) << what;
    };
    choose(QStringLiteral("TEKUBIO "));
    tick();
    QApplication::processEvents();
    ASSERT_TRUE(m_window->botstatusBar->panelText(3).startsWith(Msg("rsmode") + QStringLiteral(" 3: ")));
    check(m_window->botstatusBar, "TEKUBIO");
    // The short program texts stay whole; the long readout gives way first.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(m_window->botstatusBar->displayedText(i), m_window->botstatusBar->panelText(i)) << i;

    choose(QStringLiteral("KEx12-LCD "));
    tick();
    QApplication::processEvents();
    ASSERT_TRUE(m_window->botStatusBar2->isVisible());
    ASSERT_TRUE(m_window->botStatusBar2->panelText(9).startsWith(Msg("rsmode") + QStringLiteral(" 9: ")));
    check(m_window->botstatusBar, "KEx12-LCD main bar");
    check(m_window->botStatusBar2, "KEx12-LCD second bar");
}

// Item 7: the reader list opened and closed with Escape leaves the selected reader's line
// in the selector, as every refill does.
TEST_F(StationEveryday, EscapeInTheReaderListKeepsTheSelectedReadersLine)
{
    auto sim = startSim("KEx3");
    openWindow();
    activate();
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    choose(QStringLiteral("KEx3 "));
    tick();
    QComboBox* box = m_window->IncubatorsCBox;
    const QString line = box->currentText();
    ASSERT_TRUE(line.startsWith(QStringLiteral("KEx3 "))) << str(line);
    box->showPopup(); // the list is refilled as it opens
    QApplication::processEvents();
    ASSERT_TRUE(box->view()->isVisible());
    EXPECT_EQ(box->itemText(0), QStringLiteral("----"));
    EXPECT_EQ(box->currentText(), line);
    QTest::keyClick(box->view(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(box->view()->isVisible());
    EXPECT_EQ(box->currentText(), line);
    EXPECT_FALSE(ui::ActiveIncubatorModel.isEmpty());
    tick();
    EXPECT_EQ(box->currentText(), line);
    // Choosing "----" still ends the selection.
    box->showPopup();
    box->setCurrentIndex(0);
    box->hidePopup();
    m_window->readerSelection->IncubatorsCBoxChange();
    EXPECT_TRUE(ui::ActiveIncubatorModel.isEmpty());
}

// Item 9: a new installation has no threshold: the readers keep their own (the simulator
// holds 100), the log says so once, and a result is judged by the reader's threshold.
// Once the administrator sets one in the options, it reaches the reader.
TEST_F(StationEveryday, ANewSiteLeavesTheReadersThresholdAloneUntilTheOptionsSetOne)
{
    ASSERT_EQ(DataModule1->GetConfigValue(QStringLiteral("Umbral")), QString());
    ProThreshold = 0; // as the new database loads it (the reader fixture presets the simulator's)
    auto sim = startSim("TEKUPRO");
    openWindow();
    discover("QXtekuPRO\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    sim->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 904 } });
    sim->control({ { "cmd", "pro_finish" }, { "pos", 1 }, { "result", "negative" }, { "level", 3 } });
    poll();
    poll();
    EXPECT_EQ(simRegister(*sim, 17), 100);
    EXPECT_TRUE(writesTo(*sim, 17).empty());
    EXPECT_EQ(logCount("protein threshold (Umbral) is not set"), 1);
    // Archived in the background (the reader is not shown) with the reader's threshold.
    EXPECT_EQ(sql("SELECT TicketId, Umbral FROM PRO_RESULTS;"), "904|100\n");

    // The administrator fills in the site options with 5 µg.
    setModalRunner([](QDialog& dialog) -> int {
        auto* options = qobject_cast<TfrmConfig*>(&dialog);
        if (!options) {
            ADD_FAILURE() << "unexpected window " << str(dialog.objectName());
            return QDialog::Rejected;
        }
        options->show(); // as the modal run shows it: the stored values are read in
        options->txtCompany->setText(QStringLiteral("Hospital San Martin"));
        options->txtDepartment->setText(QStringLiteral("Central Sterilization"));
        options->txtSector->setText(QStringLiteral("B"));
        options->memAddress->setPlainText(QStringLiteral("Av. Rivadavia 1200"));
        options->NivelCBox->setCurrentIndex(2);
        options->fltThreshold->setValue(5.0);
        options->btnApply->click();
        options->hide();
        return options->result();
    });
    m_window->action(QStringLiteral("actOptions"))->trigger();
    EXPECT_EQ(DataModule1->GetConfigValue(QStringLiteral("Umbral")), QStringLiteral("50"));
    poll();
    EXPECT_EQ(writesTo(*sim, 17), std::vector<int> { 50 });
    EXPECT_EQ(simRegister(*sim, 17), 50);
    EXPECT_EQ(logCount("protein threshold (Umbral) is not set"), 1);
}

namespace {

class StartupLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)uitest::app();
        std::filesystem::create_directories(m_tmp.path() / "data");
        InstallationSettings settings;
        settings.set("DatabasePassPhrase", dbtest::kPassPhrase);
        settings.set("DataDir", (m_tmp.path() / "data").string());
        setInstallationForTesting(settings);
        ::unsetenv(InstallationSettings::kDataDirEnv);
        setDialogs(&m_dialogs);
    }
    void TearDown() override
    {
        logFile().close();
        setDialogs(nullptr);
        setUserNotifier(nullptr);
        QApplication::setQuitOnLastWindowClosed(true);
        setInstallationForTesting(InstallationSettings());
    }
    testsupport::TempDir m_tmp;
    uitest::ScriptedDialogs m_dialogs;
};

} // namespace

// Item 8: the station's own start-up writes the system it runs on into the log header,
// as uname(1) and os-release name it (an option error ends the run right after).
TEST_F(StartupLog, TheHeaderNamesTheSystemTheStationRunsOn)
{
    {
        TStationStartup station({});
        EXPECT_EQ(RunStation({ QStringLiteral("--bogus"), QStringLiteral("x") }, station), 0);
    }
    ASSERT_EQ(m_dialogs.exceptions.size(), 1u); // the option error, after the header
    const auto kernel = testsupport::run({ "uname", "-sr" });
    ASSERT_EQ(kernel.exitCode, 0);
    const auto pretty = testsupport::runPython(
        "import platform\ntry:\n    print(platform.freedesktop_os_release()['PRETTY_NAME'])\nexcept OSError:\n"
        "    print('')\n");
    ASSERT_EQ(pretty.exitCode, 0) << pretty.err;
    std::string expected = "Platform: " + QString::fromStdString(kernel.out).trimmed().toStdString();
    const std::string distribution = QString::fromStdString(pretty.out).trimmed().toStdString();
    if (!distribution.empty())
        expected += " (" + distribution + ")";
    const std::string log = testsupport::readFile(m_tmp.path() / "data" / "quorvel.log");
    EXPECT_NE(log.find(" " + expected + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Platform: Win"), std::string::npos);
    EXPECT_EQ(str(platform::OperatingSystemText()), expected.substr(10));
}

TEST(SystemName, PrettyNameOfOsRelease)
{
    const struct {
        const char* text;
        const char* pretty;
    } cases[] = {
        { "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
            "Debian GNU/Linux 12 (bookworm)" },
        { "PRETTY_NAME='Plain Linux'\n", "Plain Linux" },
        { "PRETTY_NAME=Bare\n", "Bare" },
        { "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n", "Say \"hi\" \\ $HOME" },
        { "NAME=Nothing\n", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(platform::OsReleasePrettyName(QByteArray(c.text))), std::string(c.pretty)) << c.text;
}
