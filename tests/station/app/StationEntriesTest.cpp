// What the operator types for a running test, as the station keeps it: through a reader
// that misses a poll and every other way of leaving the shown reader, in edits that take
// only what their fields can keep, and at an exit while results wait to be stored. The
// main window comes from the start-up's own panel list and wiring over a real database;
// the readers are simulated.

#include "ProductionWindow.h"

#include "data/lists/FieldRules.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testdoubles::ReaderSimulator;

namespace {

constexpr const char* kShownBuffer = "QuorvelvKEx30045123.dat";
constexpr const char* kShownLine = "KEx3\tx\t127.0.0.2\tA1\r\n";
constexpr const char* kOtherLine = "KEx3\tx\t127.0.0.3\tB1\r\n";

class StationEntries : public uitest::ProductionWindow {
protected:
    // The value of a field of the working buffer's row in memory.
    QString bufferValue(int slot, const char* field)
    {
        TMemDataset& ds = DataModule1->Bufds;
        auto lock = DataModule1->Lock();
        const int row = ds.locate(ds.field(bufds::kSlot), slot);
        return row < 0 || ds.isNull(row, ds.field(field)) ? QString() : ds.asString(row, ds.field(field));
    }
    // The reader list as the discovery service gives it, the readers polled once, and the
    // readers that were dropped gone from the list.
    void listReaders(const std::string& lines)
    {
        discover(lines);
        for (int i = 0; i < m_daemon->IncubatorCount(); ++i) {
            if (!m_daemon->GetIncubator(i)->ReadyToRemove)
                poll(i);
        }
        (void)m_daemon->GetIncubatorStrings();
    }
};

} // namespace

// The operator types the entries of a running test; the shown reader then misses one poll
// and is dropped until the discovery service lists it again. The entries reach the reader's
// buffer file on the way out, are shown again once the reader is back, and are stored with
// the result.
TEST_F(StationEntries, EntriesTypedBeforeAMissedPollAreStoredWithTheirTest)
{
    auto sim = showOneReader("KEx3", "KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 3102 } });
    poll();
    tick();
    clickIncubationCell(2, bufds::kBrand);
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));
    typeIntoPanel(incubation().dbeBatch, bufds::kBatch, QStringLiteral("B-77"));
    typeIntoPanel(incubation().dbeBook, bufds::kBook, QStringLiteral("bk3"));
    typeIntoPanel(incubation().dbeCycle, bufds::kCycle, QStringLiteral("42"));

    sim->control({ { "cmd", "fault" }, { "kind", "silence" }, { "on", "request" } });
    poll();
    ASSERT_TRUE(m_daemon->GetIncubator(0)->ReadyToRemove);
    tick(); // the reader is gone: no reader is shown
    EXPECT_TRUE(ui::ActiveIncubatorModel.isEmpty());
    EXPECT_EQ(bufferFileText(kShownBuffer, 2, bufds::kBrand), QStringLiteral("Vireo"));
    EXPECT_EQ(bufferFileText(kShownBuffer, 2, bufds::kCycle), QStringLiteral("42"));

    // Listed again: the window takes it up where it was.
    listReaders("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    tick();
    ASSERT_EQ(ui::ActiveIncubatorModel, QStringLiteral("KEx3"));
    EXPECT_EQ(incubationCell(2, bufds::kBrand), QStringLiteral("Vireo"));

    sim->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "negative" } });
    poll();
    poll();
    tick();
    EXPECT_EQ(
        sql("SELECT Slot, TicketId, Result, Brand, Batch, Book, Cycle FROM RESULTS;"), "2|3102|1|Vireo|B-77|bk3|42\n");
}

// Each way the window leaves its reader: what was typed, also what is still in an open
// entry list, is in the reader's buffer file before the window's rows are reset.
TEST_F(StationEntries, EveryWayOfLeavingTheShownReaderKeepsWhatWasTyped)
{
    auto shown = startSim("KEx3", {}, "127.0.0.2");
    auto other = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", shown->port());
    openWindow();
    listReaders(std::string(kShownLine) + kOtherLine);
    shown->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 71 } });

    struct Way {
        const char* name;
        std::function<void()> leave;
    };
    const std::vector<Way> ways = {
        { "the reader misses a poll",
            [&] {
                shown->control({ { "cmd", "fault" }, { "kind", "silence" }, { "on", "request" } });
                poll(indexOfSerial(123));
                tick();
            } },
        { "the reader list is empty",
            [&] {
                discover("KEx3\tx\t0.0.0.0\tZZ\r\n");
                tick();
            } },
        { "the operator chooses no reader",
            [&] {
                m_window->readerSelection->IncubatorsCBoxDropDown();
                m_window->IncubatorsCBox->setCurrentIndex(0);
                m_window->readerSelection->IncubatorsCBoxChange();
            } },
        { "the operator chooses another reader", [&] { choose(QStringLiteral("KEx3 127.0.0.3")); } },
        { "the operator leaves the program", [&] { m_window->actExitExecute(); } },
    };
    int n = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        listReaders(std::string(kShownLine) + kOtherLine);
        choose(QStringLiteral("KEx3 127.0.0.2"));
        poll(indexOfSerial(123));
        tick();
        const QString brand = QStringLiteral("Brand%1").arg(++n);
        const QString book = QStringLiteral("bk%1").arg(n);
        clickIncubationCell(1, bufds::kBook);
        typeOverPanel(incubation().dbeBook, bufds::kBook, book);
        // Still in its entry list when the window leaves the reader.
        typeOverPanel(incubation().dbeBrand, bufds::kBrand, brand);
        way.leave();
        EXPECT_EQ(bufferFileText(kShownBuffer, 1, bufds::kBrand), brand);
        EXPECT_EQ(bufferFileText(kShownBuffer, 1, bufds::kBook), book);
    }
    EXPECT_EQ(m_exitCode, 0);
}

// Every edit of the data panel takes only what its field can keep, as it is typed: the
// cycle number digits, the D-value a number with one separator and four decimals, the texts
// as many characters as their fields hold. Nothing typed is dropped later without a word.
TEST_F(StationEntries, DataPanelEditsRefuseWhatTheirFieldsCannotKeep)
{
    auto sim = showOneReader("KEx3", "KEx3");
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 5 } });
    poll();
    tick();
    // The window in front, so that the edit being typed into has the focus: the panel then
    // leaves its text as typed.
    activateWindow();
    TIncubationTab& tab = incubation();
    clickIncubationCell(1, bufds::kBook);
    // A D-value needs its process.
    ASSERT_TRUE(tab.cursor().Edit());
    ASSERT_TRUE(tab.cursor().SetValue(QString::fromLatin1(bufds::kProcess), 1));

    const QString long210 = QString(210, QLatin1Char('x'));
    struct Case {
        QLineEdit* edit;
        const char* field;
        QString typed;
        QString kept;
    };
    const std::vector<Case> cases = {
        { tab.dbeCycle, bufds::kCycle, QStringLiteral("C-101"), QStringLiteral("101") },
        { tab.dbeCycle, bufds::kCycle, QStringLiteral("12345678901"), QStringLiteral("123456789") },
        { tab.dbeDValue, bufds::kDValue, QStringLiteral("1.5a"), QStringLiteral("1.5") },
        { tab.dbeDValue, bufds::kDValue, QStringLiteral("1.2.3"), QStringLiteral("1.23") },
        { tab.dbeDValue, bufds::kDValue, QStringLiteral("12,345678"), QStringLiteral("12,3456") },
        { tab.dbeBrand, bufds::kBrand, long210, long210.left(32) },
        { tab.dbeProductCode, bufds::kProductCode, long210, long210.left(32) },
        { tab.dbeBatch, bufds::kBatch, long210, long210.left(24) },
        { tab.dbeBook, bufds::kBook, long210, long210.left(16) },
        { tab.dbeSheet, bufds::kSheet, long210, long210.left(16) },
        { tab.dbeLoad, bufds::kLoadNumber, long210, long210.left(16) },
        { tab.dbeProgram, bufds::kProgNumber, long210, long210.left(16) },
        { tab.dbeConditions, bufds::kConditions, long210, long210.left(200) },
        { tab.dbeObservations, bufds::kObservations, long210, long210.left(200) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " \"" + c.typed.toStdString() + "\"");
        QLineEdit* typedInto = typeOverPanel(c.edit, c.field, c.typed);
        EXPECT_EQ(typedInto->text(), c.kept);
        tab.PostPanelEntries();
        const QString stored = bufferValue(1, c.field);
        if (QLatin1String(c.field) == QLatin1String(bufds::kDValue))
            EXPECT_DOUBLE_EQ(stored.toDouble(), QString(c.kept).replace(QLatin1Char(','), QLatin1Char('.')).toDouble());
        else
            EXPECT_EQ(stored, c.kept);
    }
    // A letter after a valid cycle leaves it as it was, also after the next reading.
    typeOverPanel(tab.dbeCycle, bufds::kCycle, QStringLiteral("42"));
    QTest::keyClicks(tab.dbeCycle, QStringLiteral("x"));
    poll();
    tick();
    EXPECT_EQ(bufferValue(1, bufds::kCycle), QStringLiteral("42"));
    EXPECT_EQ(tab.dbeCycle->text(), QStringLiteral("42"));
    EXPECT_EQ(bufferFileText(kShownBuffer, 1, bufds::kCycle), QStringLiteral("42"));
    EXPECT_TRUE(m_dialogs.boxes.empty());

    // The grid's own cell editors take the same rules.
    const QModelIndex cycle = tab.dbgIncubation->model()->index(0, incubationColumn(bufds::kCycle));
    tab.dbgIncubation->setFocus();
    tab.dbgIncubation->setCurrentIndex(cycle);
    tab.dbgIncubation->edit(cycle);
    auto* editor = tab.dbgIncubation->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("7a7"));
    EXPECT_EQ(editor->text(), QStringLiteral("77"));
}

// Leaving while finished results wait to be stored asks first, by the menu and by the
// window's close: how many wait, and that they stay on the readers and in the state files.
// The box comes without a lock held, and "No" keeps the station running.
TEST_F(StationEntries, ExitWhileResultsWaitAsksFirst)
{
    auto sim = startSim("KEx3");
    openWindow();
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    // Nothing waits: the exit does not ask.
    m_window->actExitExecute();
    EXPECT_EQ(m_exitCode, 0);
    EXPECT_TRUE(m_dialogs.boxes.empty());
    m_exitCode = -1;
    closeWindow();
    openWindow();
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();

    testsupport::writeFile(dataPath() / "QuorvelExchange", "not a folder");
    for (int pos : { 1, 2 })
        sim->control({ { "cmd", "insert" }, { "pos", pos }, { "ticket", 40 + pos } });
    poll();
    for (int pos : { 1, 2 })
        sim->control({ { "cmd", "finish" }, { "pos", pos }, { "result", "negative" } });
    poll();
    ASSERT_EQ(DataModule1->PendingArchives().size(), 2u);

    m_dialogs.answers = { MsgNo };
    m_window->actExitExecute();
    EXPECT_EQ(m_exitCode, -1);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    const QString asked = m_dialogs.boxes[0].text;
    EXPECT_TRUE(asked.contains(QStringLiteral(": 2."))) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("stay on their readers and in the station's state files")))
        << asked.toStdString();
    EXPECT_EQ(m_dialogs.boxes[0].buttons, MsgYes | MsgNo);

    m_dialogs.answers = { MsgNo };
    EXPECT_FALSE(m_window->close());
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_exitCode, -1);
    EXPECT_EQ(m_dialogs.boxes.size(), 2u);

    m_dialogs.answers = { MsgYes };
    EXPECT_TRUE(m_window->close());
    EXPECT_EQ(m_exitCode, 0);
    EXPECT_EQ(simStatus(*sim, 1), 3); // the results stay on the reader
    EXPECT_EQ(simStatus(*sim, 2), 3);
}
