// D-value entry in the main window as the start-up builds it: the same rules on the grid
// and on the data panel, run when the entry is finished, and their boxes shown only once
// the data-module lock is free, while the discovery thread and the reader timer go on.

#include "ProductionWindow.h"
#include "ReaderTestSupport.h"
#include "UiTestSupport.h"

#include "app/StationStartup.h"
#include "data/accounts/Users.h"
#include "data/base/Clock.h"
#include "data/base/Messages.h"
#include "data/lists/ProcessTypes.h"
#include "data/records/BufferFields.h"
#include "data/records/WorkingBuffer.h"
#include "devices/ReaderLock.h"
#include "devices/tcpserver.h"
#include "platform/KeepAwake.h"
#include "ui/common/MessageBoxNotifier.h"
#include "ui/common/SelectedReader.h"
#include "ui/common/WindowHelpers.h"
#include "ui/incubation/IncubationTab.h"
#include "ui/incubation/ReaderSelection.h"
#include "ui/mainwindow/Main.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testdoubles::FakeDiscovery;

namespace {

// Ends the test program when a test does not finish in time: a station frozen on its
// locks would otherwise hang the run instead of failing.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                std::fprintf(stderr, "The station froze: the test did not finish within %lld s\n",
                    static_cast<long long>(limit.count()));
                std::_Exit(3);
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

class StationLocks : public uitest::ProductionWindow {
protected:
    void TearDown() override
    {
        closeWindow();
        if (m_locker.joinable())
            m_locker.join();
        ProductionWindow::TearDown();
    }

    // The window as the start-up builds it. With a discovery port, its discovery thread
    // runs on its own against that service, with short pauses.
    TfrmMain& openWindow(int discoveryPort = 0)
    {
        TTCPEchoDaemon::Options options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = QString::number(discoveryPort);
        options.pauseMs = 100;
        options.replyTimeoutMs = 500;
        options.start = discoveryPort != 0;
        return ProductionWindow::openWindow({}, options);
    }

    // The operator selects the simulated reader; its first position runs a test.
    void showReaderWithATest(testdoubles::ReaderSimulator& sim)
    {
        readertest::discoverOnce(*m_daemon, m_discovery, "KEx3\tx\t127.0.0.1\tSIM1\r\n");
        readertest::pollListed(*m_daemon, 0);
        TReaderSelection& rs = *m_window->readerSelection;
        rs.IncubatorsCBoxDropDown();
        ASSERT_GE(m_window->IncubatorsCBox->count(), 2);
        m_window->IncubatorsCBox->setCurrentIndex(1);
        rs.IncubatorsCBoxChange();
        sim.control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 77 } });
        readertest::pollListed(*m_daemon, 0);
        m_window->timerReadTimer();
        ASSERT_TRUE(incubation().dbeDValue->isEnabled());
    }

    // The operator picks a cell of the first row and types into it.
    bool typeIntoGrid(const char* field, const QString& text)
    {
        QTableView* grid = incubation().dbgIncubation;
        const QModelIndex cell = grid->model()->index(0, incubationColumn(field));
        grid->setCurrentIndex(cell);
        return grid->model()->setData(cell, text, Qt::EditRole);
    }
    void chooseProcess(int code) { ASSERT_TRUE(typeIntoGrid(bufds::kProcess, ProcessList().GetName(code))); }
    // Keys into the data panel's D-value edit, which has the focus; the entry is not
    // finished yet.
    void typeIntoPanel(const QString& text)
    {
        QLineEdit* edit = incubation().dbeDValue;
        QApplication::setActiveWindow(m_window.get());
        edit->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(edit->hasFocus());
        // The earlier value goes first: a separator is refused while the text has one.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // The focus moves on to the next edit: the entry is finished.
    void leavePanelEdit()
    {
        incubation().dbeBook->setFocus(Qt::TabFocusReason);
        ASSERT_FALSE(incubation().dbeDValue->hasFocus());
    }
    QVariant storedDValue() { return incubation().cursor().Value(QString::fromLatin1(bufds::kDValue)); }
    QString topbar() const { return m_window->pnlTopbar->caption(); }

    std::thread m_locker;
};

} // namespace

TEST_F(StationLocks, TheDValueRulesRunWhenTheEntryIsFinishedOnTheGridAndOnThePanel)
{
    auto sim = startSim("KEx3");
    openWindow();
    showReaderWithATest(*sim);
    struct Case {
        int process;
        const char* typed;
        const char* notice; // message id shown in the bar, or nothing
        bool box; // the conversion warning
        QVariant stored;
    };
    const Case cases[] = {
        { 7, "2,5", nullptr, false, 2.5 },
        { 7, "2.4", "rsdvaluetoolow", false, 2.4 },
        { 7, "6.5", "rsdvaluetoohigh", false, 6.5 },
        { 1, "1.5", nullptr, false, 1.5 }, // the bounds pass
        { 1, "3,1", "rsdvaluetoohigh", false, 3.1 },
        { 8, "12", nullptr, false, 12.0 },
        { 8, "5.9", "rsdvaluetoolow", false, 5.9 },
        { 7, ".", nullptr, true, QVariant() },
    };
    for (const bool panel : { false, true }) {
        for (const Case& c : cases) {
            const std::string what = std::string(panel ? "panel " : "grid ") + c.typed;
            chooseProcess(c.process);
            m_window->pnlTopbar->setCaption(QString());
            m_dialogs.boxes.clear();
            if (panel) {
                typeIntoPanel(QString::fromLatin1(c.typed));
                // Nothing while the value is being typed, whatever it is so far.
                EXPECT_TRUE(topbar().isEmpty()) << what;
                EXPECT_TRUE(m_dialogs.boxes.empty()) << what;
                leavePanelEdit();
            } else {
                EXPECT_TRUE(typeIntoGrid(bufds::kDValue, QString::fromLatin1(c.typed))) << what;
            }
            EXPECT_EQ(topbar(), c.notice ? Msg(c.notice) : QString()) << what;
            ASSERT_EQ(m_dialogs.boxes.size(), c.box ? 1u : 0u) << what;
            if (c.box) {
                EXPECT_EQ(m_dialogs.boxes[0].icon, MsgIcon::Warning);
                EXPECT_EQ(m_dialogs.boxes[0].text, QStringLiteral("\".\" is an invalid float"));
            }
            const QVariant stored = storedDValue();
            if (c.stored.isValid())
                EXPECT_DOUBLE_EQ(stored.toDouble(), c.stored.toDouble()) << what;
            else
                EXPECT_TRUE(stored.isNull() || !stored.isValid()) << what;
        }
    }

    // A lone "." on the way to ".5" raises nothing; the finished value is checked once.
    chooseProcess(8);
    m_window->pnlTopbar->setCaption(QString());
    m_dialogs.boxes.clear();
    typeIntoPanel(QStringLiteral("."));
    EXPECT_TRUE(m_dialogs.boxes.empty());
    QTest::keyClicks(incubation().dbeDValue, QStringLiteral("5"));
    EXPECT_TRUE(m_dialogs.boxes.empty());
    EXPECT_TRUE(topbar().isEmpty());
    QTest::keyClick(incubation().dbeDValue, Qt::Key_Return);
    EXPECT_TRUE(m_dialogs.boxes.empty());
    EXPECT_EQ(topbar(), Msg("rsdvaluetoolow"));
    EXPECT_DOUBLE_EQ(storedDValue().toDouble(), 0.5);
    // Leaving the edit afterwards does not check the same entry again.
    m_window->pnlTopbar->setCaption(QString());
    leavePanelEdit();
    EXPECT_TRUE(topbar().isEmpty());
}

TEST_F(StationLocks, AnotherThreadTakesTheDataModuleLockWhileTheWarningIsUp)
{
    openWindow();
    chooseProcess(1);
    std::atomic<bool> taken { false };
    bool whileUp = false;
    m_dialogs.whileShown = [&](const uitest::ScriptedDialogs::Box&) {
        m_locker = std::thread([&taken] {
            auto lock = DataModule1->Lock();
            taken = true;
        });
        // The 100 ms, with slack for a loaded machine.
        whileUp = readertest::waitFor([&taken] { return taken.load(); }, 2000);
    };
    EXPECT_TRUE(typeIntoGrid(bufds::kDValue, QStringLiteral(".")));
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_TRUE(whileUp) << "the data-module lock was held under the box";
    m_dialogs.whileShown = nullptr;
}

TEST_F(StationLocks, DiscoveryThreadAndReaderTimerGoOnWhileTheWarningIsUp)
{
    const Watchdog watchdog(std::chrono::seconds(120));
    // Two readers: the shown one, whose state the reader timer reads under the reader lock,
    // and one that is not shown, which the discovery thread archives in the background
    // under the reader lock and then the data-module lock.
    auto shown = startSim("KEx3", {}, "127.0.0.2");
    auto other = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", shown->port());
    FakeDiscovery service;
    service.control({ { "cmd", "reply" }, { "text", "KEx3\tx\t127.0.0.2\tA1\r\nKEx3\tx\t127.0.0.3\tB1\r\n" } });
    openWindow(service.port());
    ASSERT_TRUE(
        readertest::waitFor([&] { return !requests(*shown, 3).empty() && !requests(*other, 3).empty(); }, 60000));
    TReaderSelection& rs = *m_window->readerSelection;
    rs.IncubatorsCBoxDropDown();
    int item = 0;
    for (int i = 1; i < m_window->IncubatorsCBox->count(); ++i) {
        if (m_window->IncubatorsCBox->itemText(i).startsWith(QStringLiteral("KEx3 127.0.0.2")))
            item = i;
    }
    ASSERT_NE(item, 0);
    m_window->IncubatorsCBox->setCurrentIndex(item);
    rs.IncubatorsCBoxChange();
    m_window->timerReadTimer();
    chooseProcess(1);

    std::size_t readsDuring = 0;
    int ticks = 0;
    m_dialogs.whileShown = [&](const uitest::ScriptedDialogs::Box&) {
        // The box stays up for a while: the reader timer fires, the thread polls.
        const std::size_t before = requests(*other, 3).size();
        QElapsedTimer up;
        up.start();
        while (up.elapsed() < 30000 && requests(*other, 3).size() < before + 3) {
            QTest::qWait(200);
            m_window->timerReadTimer();
            ++ticks;
        }
        readsDuring = requests(*other, 3).size() - before;
    };
    EXPECT_TRUE(typeIntoGrid(bufds::kDValue, QStringLiteral(",")));
    m_dialogs.whileShown = nullptr;
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_GE(readsDuring, 3u) << "the discovery thread stood still under the box";
    EXPECT_GE(ticks, 1);
}

TEST_F(StationLocks, AClockSetBackWhileRunningStopsTheReaderTimer)
{
    auto sim = startSim("KEx3");
    openWindow();
    showReaderWithATest(*sim);
    m_dialogs.boxes.clear();
    m_window->timerReadTimer();
    EXPECT_TRUE(m_dialogs.boxes.empty());
    EXPECT_TRUE(m_window->isVisible());

    // Results carry wall-clock times: a system date set back an hour is caught.
    SetWallClock([] { return ProgramStartUtc().addSecs(-3600).toLocalTime(); });
    m_window->timerReadTimer();
    SetWallClock({});
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].icon, MsgIcon::Error);
    EXPECT_TRUE(m_dialogs.boxes[0].text.startsWith(QStringLiteral("Invalid Date : ")))
        << uitest::str(m_dialogs.boxes[0].text);
    EXPECT_FALSE(m_window->timerRead->isActive());
    EXPECT_FALSE(m_window->isVisible()); // the program ends
}
