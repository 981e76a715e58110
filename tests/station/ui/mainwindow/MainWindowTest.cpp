#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "data/lists/ProcessTypes.h"
#include "devices/tcpserver.h"
#include "installation/Installation.h"
#include "platform/KeepAwake.h"
#include "platform/gui/TrayIcon.h"
#include "ui/common/SelectedReader.h"
#include "ui/common/WindowHelpers.h"
#include "ui/incubation/IncubationPage.h"
#include "ui/mainwindow/Main.h"
#include "ui/protein/ProTab.h"

#include "DeviceTestSupport.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// Counts the requests to stay awake and does nothing else, so that a test can tell how often the
// window asked.
class CountingKeepAwake final : public platform::KeepAwake {
public:
    void stayAwake() override { ++requests; }
    int requests = 0;
};

// Reports its own destruction through a flag of the test, which shows that the window let go of
// its discovery thread. The flag is held by reference and has to outlive this object.
class FakeDaemon final : public TDiscoveryThread {
public:
    explicit FakeDaemon(bool& destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~FakeDaemon() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

// Gives each test a fresh data folder and known global state, and takes both down again. The
// members are destroyed in reverse order of declaration, so the window at the end goes before the
// services it points to, and the folder goes last.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)app();
        // These replacements are global and must be in place before a window exists, since
        // building one can already show a message box or write to the log.
        setDialogs(&m_dialogs);
        platform::setWindowAnimator(&m_animator);
        // DataDir ends with a slash, and the log opens in that folder, where logTexts() later
        // finds it.
        DataDir = QString::fromStdString(m_tmp.path().string()) + QLatin1Char('/');
        logFile().open(DataDir);
        m_noDiscovery.applyToInstallation();
        // The administrator at level 0 is the default. A test for another user changes both values
        // before it calls make().
        CurrentUser = QStringLiteral("admin");
        CurrentUserLevel = 0;
        MainStarted = true;
        ClearSelectedReader();
    }
    void TearDown() override
    {
        // The window goes first, while the dialogs, the animator, the log and the data folder it
        // may still use on its way out are in place.
        m_window.reset();
        platform::setWindowAnimator(nullptr);
        setDialogs(nullptr);
        logFile().close();
        DataDir.clear();
        MainStarted = false;
        ClearSelectedReader();
        setInstallationForTesting(InstallationSettings());
    }
    // A program folder with or without the analyzer host.
    TfrmMain& make(bool analyzer = false)
    {
        const auto appDir = m_tmp.path() / "app";
        // The folder exists in both cases, so only the file main/main inside it decides whether
        // the analyzer counts as present.
        std::filesystem::create_directories(appDir / "main");
        if (analyzer)
            testsupport::writeFile(appDir / "main" / "main", "#!/bin/sh\n");
        TfrmMain::Services services;
        services.appDir = QString::fromStdString(appDir.string());
        services.keepAwake = &m_keepAwake;
        // Records the exit code instead of ending the process, so a test can close the window and
        // go on checking.
        services.exit = [this](int code) { m_exitCodes.push_back(code); };
        services.proPage = &AttachProPage;
        services.incubationPage = &AttachIncubationPage;
        // The list is handed over here, so panels added to m_panels after this call do not reach
        // the window.
        services.panels = m_panels;
        m_window = std::make_unique<TfrmMain>(std::move(services));
        return *m_window;
    }
    // Returns the log's lines without their fixed prefix of 24 characters, so that tests can
    // compare the messages alone. Shorter lines are kept as they are, since substr would throw on
    // a start beyond the end.
    std::vector<std::string> logTexts() const
    {
        std::vector<std::string> texts;
        for (const std::string& line : dbtest::lines(testsupport::readFile(m_tmp.path() / "quorvel.log")))
            texts.push_back(line.size() >= 24 ? line.substr(24) : line);
        return texts;
    }

    testsupport::TempDir m_tmp;
    devicetest::NoDiscoveryService m_noDiscovery; // the window's watch asks for it
    ScriptedDialogs m_dialogs;
    RecordingAnimator m_animator;
    CountingKeepAwake m_keepAwake;
    std::vector<int> m_exitCodes;
    std::vector<std::function<void(TfrmMain&)>> m_panels;
    std::unique_ptr<TfrmMain> m_window;
};

} // namespace

TEST_F(MainWindow, PagesByIndexAndTheAnalyzerPageOnlyWithItsProgram)
{
    TfrmMain& w = make(false);
    w.show();
    const char* names[] = { "tabIncubation", "tabResults", "tabPro", "tabProResults", "tabPexandro" };
    const char* captions[] = { "Biological Indicators", "Results", "PRO", "PRO Results" };
    ASSERT_EQ(w.page->count(), 5);
    // The order of the pages is part of the contract, because the page commands and the tab
    // constants address them by index. All five pages exist even without the analyzer; only the
    // visibility of the last one changes.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w.page->widget(i)->objectName().toStdString(), names[i]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(str(w.page->tabText(i)), captions[i]);
        EXPECT_TRUE(w.page->isTabVisible(i));
    }
    EXPECT_EQ(w.page->currentIndex(), 0);
    EXPECT_FALSE(w.analyzerPresent());
    EXPECT_FALSE(w.page->isTabVisible(4));
    EXPECT_FALSE(w.action(QStringLiteral("actIndQuimicos"))->isVisible());
    EXPECT_FALSE(w.action(QStringLiteral("MenuItem53"))->isVisible());
    // The view command still selects page 4, which stays invisible.
    w.MenuItem53Click();
    EXPECT_EQ(w.page->currentIndex(), 4);
    EXPECT_FALSE(w.page->isTabVisible(4));
    w.MenuItem2Click();
    EXPECT_EQ(w.page->currentIndex(), 2);
    w.MenuItem48Click();
    EXPECT_EQ(w.page->currentIndex(), 3);
    w.actViewResultsExecute();
    EXPECT_EQ(w.page->currentIndex(), 1);
    // Goes through the action and not the slot, which shows that the command is connected to its
    // handler.
    w.action(QStringLiteral("actViewIncubation"))->trigger();
    EXPECT_EQ(w.page->currentIndex(), 0);

    const char* inner[] = { "TabSheetScan", "TabSheetIQ", "TabSheetIL" };
    const char* innerCaptions[] = { "Scan", "Sterilization Indicator Results", "Cleaning Indicator Results" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w.PageControl1->widget(i)->objectName().toStdString(), inner[i]);
        EXPECT_EQ(str(w.PageControl1->tabText(i)), innerCaptions[i]);
    }
}

// The counterpart of the test above: the same page and its two commands become visible once the
// program file exists. Only this page carries an icon.
TEST_F(MainWindow, AnalyzerPageAppearsWithTheAnalyzerHost)
{
    TfrmMain& w = make(true);
    w.show();
    EXPECT_TRUE(w.analyzerPresent());
    EXPECT_TRUE(w.page->isTabVisible(4));
    EXPECT_EQ(w.page->tabText(4), QStringLiteral("Pexandro"));
    EXPECT_FALSE(w.page->tabIcon(4).isNull());
    EXPECT_TRUE(w.page->tabIcon(0).isNull());
    EXPECT_TRUE(w.action(QStringLiteral("actIndQuimicos"))->isVisible());
    EXPECT_TRUE(w.action(QStringLiteral("MenuItem53"))->isVisible());
}

TEST_F(MainWindow, CaptionsOfActionsAndMenus)
{
    TfrmMain& w = make();
    w.show();
    EXPECT_EQ(str(w.windowTitle()), "QUORVEL\u00AE Software [ admin ] ");
    struct Caption {
        const char* action;
        const char* text;
    };
    const Caption texts[] = { { "actExit", "E&xit" }, { "actAbout", "About ..." }, { "actWizTolvex", "Tolvex Wizard" },
        { "actSignOut", "Sign out" }, { "actAddUser", "Add user account ..." },
        { "actManageUsers", "Manage users ..." }, { "actChangePassword", "Change password ..." },
        { "actOptions", "Options ..." }, { "actToggleDataPanel", "Show or hide form view" },
        { "actPrintCurrentRecord", "Print selected record" },
        { "actPrintCurrentRecordPDF", "Print selected record to PDF" }, { "actToggleFullscreen", "Fullscreen mode" },
        { "actClearRecord", "Clear record" }, { "actClearAllRecords", "Clear ALL records" },
        { "actArchiveRecord", "Archive record" }, { "actBackup", "Backup data ..." },
        { "actViewIncubation", "Incubation" }, { "actViewResults", "Results" }, { "MenuItem2", "PRO" },
        { "MenuItem48", "PRO Results" }, { "MenuItem53", "Pexandro" }, { "MenuItem23", "Tolvex Wizard" },
        { "MenuItem42", "Export log" }, { "actPrintResults", "Print results" },
        { "actPrintResultsPDF", "Print results to PDF" }, { "actCloneRecord1", "Position 1" },
        { "actCloneRecord12", "Position 12" } };
    for (const Caption& c : texts) {
        QAction* a = w.action(QString::fromLatin1(c.action));
        // Stops the test when a name is unknown, before the pointer is used in the next line.
        ASSERT_NE(a, nullptr) << c.action;
        EXPECT_EQ(str(a->text()), c.text) << c.action;
    }
    const Caption hints[] = { { "actPrintResults", "Print results" }, { "actPrintResultsPDF", "Print results to PDF" },
        { "actArchiveData", "Archive results" }, { "actToggleDataPanel", "Show or hide form view" },
        { "actIndQuimicos", "Pexandro" }, { "actComputeSPR", "Compute SPR" },
        { "actHistoricEeprom", "See historical results" }, { "actScreenshot", "Take screenshot" },
        { "actScanBarcode", "Scan barcodes" }, { "actSPRGraph", "Historical Sterilizer Performance" },
        { "actTempCal", "Temperature calibration" }, { "actClockSync", "Synchronize incubator clock" },
        { "actIQASGraph", "HTM01-01" } };
    for (const Caption& c : hints)
        EXPECT_EQ(str(w.action(QString::fromLatin1(c.action))->toolTip()), c.text) << c.action;
    const std::pair<QMenu*, const char*> menus[] = { { w.mnuMain, "&Quorvel" }, { w.mnuView, "&View" },
        { w.mnuHelp, "&Help" }, { w.mnuCloneData, "Copy data from" }, { w.mnuArchiveRecord, "Archive record" },
        { w.mnuClearRecord, "Clear record" }, { w.mnuWizTolvex, "Tolvex Wizard" } };
    for (const auto& [menu, title] : menus)
        EXPECT_EQ(str(menu->title()), title);
    EXPECT_TRUE(w.mnuWizTolvex->menuAction()->isVisible());
    EXPECT_FALSE(w.action(QStringLiteral("actUpdateSPR"))->isVisible());
    EXPECT_TRUE(w.action(QStringLiteral("actScanBarcode"))->isVisible());
    EXPECT_TRUE(w.action(QStringLiteral("actToggleDataPanel"))->isChecked());
    EXPECT_EQ(w.toolButtonOf(QStringLiteral("actIQASGraph"))->objectName(), QStringLiteral("ToolButton14"));
    // With no incubator known the list is not empty but holds one placeholder, which is selected.
    ASSERT_EQ(w.IncubatorsCBox->count(), 1);
    EXPECT_EQ(w.IncubatorsCBox->itemText(0), QStringLiteral("----"));
    EXPECT_EQ(w.IncubatorsCBox->currentIndex(), 0);
    // The design's least size of 900 x 600 where the screen has room for it: the offscreen
    // screen is 800 pixels wide, so the window may be as narrow as the screen less a frame.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The limits below make sense only on a screen narrower than 900 and high enough for 600 rows,
    // so the test stops if the platform offers another. With a width of 800 the least window width
    // must lie between 788 and 800.
    ASSERT_LT(screen.width(), 900);
    ASSERT_GT(screen.height(), 700);
    EXPECT_EQ(w.minimumHeight(), 600);
    EXPECT_LE(w.minimumWidth(), screen.width());
    EXPECT_GE(w.minimumWidth(), screen.width() - 12);
    EXPECT_TRUE(PollOthersFlag);
    EXPECT_EQ(ProcessList().Items().size(), 11);
}

TEST_F(MainWindow, TimersAndTheirIntervals)
{
    TfrmMain& w = make();
    // An interval of 0 in the table means that it is not checked: the notification bar's timer
    // gets its time from each ShowTopbar call.
    struct Timer {
        QTimer* timer;
        int interval;
        bool active;
    };
    const Timer timers[] = { { w.timerRead, 10000, true }, { w.timerInvalidate, 15000, true },
        { w.PreventHib, 300000, true }, { w.timerTopbar, 0, false }, { w.timerPROBlink, 1000, false },
        { w.timerBarcodeScan, 50, false }, { w.timerPro, 1000, true } };
    for (const Timer& t : timers) {
        ASSERT_NE(t.timer, nullptr);
        if (t.interval > 0) {
            EXPECT_EQ(t.timer->interval(), t.interval) << t.timer->objectName().toStdString();
        }
        EXPECT_EQ(t.timer->isActive(), t.active) << t.timer->objectName().toStdString();
    }
    // Two calls must give exactly two requests, which also shows that building the window made
    // none of its own.
    w.PreventHibTimer();
    w.PreventHibTimer();
    EXPECT_EQ(m_keepAwake.requests, 2);
    w.timerInvalidateTimer(); // repaints without a reader and without failing
    w.timerReadTimer();
}

TEST_F(MainWindow, PageChangeEnablesThePageCommands)
{
    TfrmMain& w = make(true);
    w.show();
    const auto enabled = [&w](const char* name) { return w.action(QString::fromLatin1(name))->isEnabled(); };
    // Archiving needs a selected reader; the data panel does not.
    EXPECT_FALSE(enabled("actArchiveData"));
    EXPECT_TRUE(enabled("actToggleDataPanel"));
    EXPECT_FALSE(enabled("actPrintResults"));
    EXPECT_FALSE(enabled("actPrintCurrentRecord"));
    // Without a selected reader the incubation page is disabled, and so is the label scan.
    EXPECT_FALSE(enabled("actScanBarcode"));
    EXPECT_FALSE(enabled("actHistoricEeprom"));
    // Enabling a page does not change the current index, so no page change is signalled and
    // pageChange() has to be called to work out the commands again.
    w.tabIncubation->setEnabled(true);
    w.pageChange();
    EXPECT_TRUE(enabled("actScanBarcode"));

    // From here on the tab control's own signal does the update, and the test no longer calls
    // pageChange() after a switch.
    w.page->setCurrentIndex(tabResultsIndex);
    EXPECT_FALSE(enabled("actArchiveData"));
    EXPECT_FALSE(enabled("actToggleDataPanel"));
    EXPECT_TRUE(enabled("actPrintResults"));
    EXPECT_TRUE(enabled("actPrintResultsPDF"));
    EXPECT_TRUE(enabled("actPrintCurrentRecordPDF"));
    EXPECT_TRUE(enabled("actComputeSPR"));
    EXPECT_FALSE(enabled("actScanBarcode"));

    // A page disabled before it is selected offers no barcode scan, the same rule as for the
    // incubation page above.
    w.tabPro->setEnabled(false);
    w.page->setCurrentIndex(tabProIndex);
    EXPECT_FALSE(enabled("actScanBarcode"));
    EXPECT_FALSE(enabled("actComputeSPR"));

    // The analyzer page opens on its scan sheet, which has nothing to print. Changing to the inner
    // results sheet must update the commands too, though the outer page stays the same.
    w.page->setCurrentIndex(tabPexandroIndex);
    EXPECT_FALSE(enabled("actPrintResults"));
    w.PageControl1->setCurrentIndex(TabSheetILIndex);
    EXPECT_TRUE(enabled("actPrintResults"));

    // The window takes a reader as selected once a model is set in the session. History depends on
    // that model, and it is enabled here while the analyzer page is still current.
    ActiveIncubatorModel = QStringLiteral("TEKUBIO");
    w.pageChange();
    EXPECT_TRUE(enabled("actHistoricEeprom"));
}

TEST_F(MainWindow, OnlyTheAdministratorSeesAccountsOptionsAndBackup)
{
    const char* adminOnly[] = { "actAddUser", "actManageUsers", "actOptions", "actBackup" };
    // The user has to be set before make(), because the rights are already applied while the
    // window is built.
    CurrentUserLevel = 10;
    CurrentUser = QStringLiteral("maria");
    TfrmMain& w = make();
    w.show();
    for (const char* name : adminOnly) {
        EXPECT_FALSE(w.action(QString::fromLatin1(name))->isVisible()) << name;
        EXPECT_FALSE(w.action(QString::fromLatin1(name))->isEnabled()) << name;
    }
    EXPECT_TRUE(w.action(QStringLiteral("actChangePassword"))->isVisible());
    EXPECT_TRUE(w.action(QStringLiteral("actSignOut"))->isVisible());
    // Changing the level alone does not touch an existing window; ApplyUserRights() carries it
    // over to the actions.
    CurrentUserLevel = 0;
    w.ApplyUserRights();
    for (const char* name : adminOnly)
        EXPECT_TRUE(w.action(QString::fromLatin1(name))->isVisible()) << name;
}

TEST_F(MainWindow, ClosingStopsTheDiscoveryThreadAndEndsWithZero)
{
    // A file left over from an earlier run. It must be gone as soon as the window is built, before
    // it is shown.
    testsupport::writeFile(m_tmp.path() / "nomInc.log", "QX3676WL 192.168.1.30");
    TfrmMain& w = make();
    EXPECT_FALSE(std::filesystem::exists(m_tmp.path() / "nomInc.log"));
    bool destroyed = false;
    w.setDaemon(std::make_unique<FakeDaemon>(destroyed));
    w.show();
    // Closing destroys the daemon and reports exit code 0 once. The window object itself lives on,
    // as the fixture owns it, and so it can still be asked to log the second instance below.
    w.close();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(m_exitCodes, std::vector<int> { 0 });
    const auto log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Application.Terminate"), log.end());
    w.uniqueOtherInstance();
    EXPECT_EQ(logTexts().back(), "* Warning: another instance has been launched");
}

TEST_F(MainWindow, NoticesBalloonsAndTheNotificationBar)
{
    TfrmMain& w = make();
    w.show();
    w.ShowTrayBalloon(QStringLiteral("Position 2: finished"), 0);
    EXPECT_EQ(w.TrayIcon->lastNotice().title, QStringLiteral("Quorvel"));
    EXPECT_EQ(w.TrayIcon->lastNotice().timeoutMs, 30000);
    // A timeout of 0 stands for the default of 30000 milliseconds, as the check above shows;
    // another value is passed on as it is.
    w.ShowTrayBalloon(QStringLiteral("x"), 700);
    EXPECT_EQ(w.TrayIcon->lastNotice().timeoutMs, 700);

    // ShowTopbar() is a free function that reaches the bar and its timer through these two
    // globals, so they must point to this window's parts.
    ASSERT_EQ(TopBar, w.pnlTopbar);
    ASSERT_EQ(TopBarTimer, w.timerTopbar);
    EXPECT_EQ(w.pnlTopbar->barColor(), QColor(255, 255, 225));
    ShowTopbar(QStringLiteral("The value you entered might be too high."), 6000);
    EXPECT_TRUE(w.pnlTopbar->isVisible());
    EXPECT_TRUE(w.timerTopbar->isActive());
    // The signal is emitted by hand, since no real mouse moves over the window in a test.
    emit w.pnlTopbar->hoverChanged(true);
    EXPECT_EQ(w.pnlTopbar->barColor(), QColor(214, 239, 252));
    emit w.pnlTopbar->hoverChanged(false);
    EXPECT_EQ(w.pnlTopbar->barColor(), QColor(255, 255, 225));
    // Plays the end of the display time without waiting the six seconds. The timer must stop as
    // well, or it would fire again on a hidden bar.
    w.timerTopbarTimer();
    EXPECT_FALSE(w.timerTopbar->isActive());
    EXPECT_FALSE(w.pnlTopbar->isVisible());
    ShowTopbar(QStringLiteral("again"), 6000);
    w.pnlTopbar->btnCloseTopbar->click();
    EXPECT_FALSE(w.pnlTopbar->isVisible());
}

TEST_F(MainWindow, StatusBarsAndTheSelectedReaderPanel)
{
    TfrmMain& w = make();
    w.show();
    // Without a selected reader the program panels have no width.
    const int widths[] = { 300, 0, 0, 0, 160 };
    ASSERT_EQ(w.botstatusBar->panelCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w.botstatusBar->panelWidth(i), widths[i]);
    ASSERT_EQ(w.botStatusBar2->panelCount(), 11);
    EXPECT_EQ(w.botStatusBar2->panelWidth(0), 220);
    EXPECT_EQ(w.botStatusBar2->panelWidth(10), 150);
    EXPECT_FALSE(w.botStatusBar2->isVisible());

    ActiveIncubatorModel = QStringLiteral("QX3676WL");
    ActiveIncubatorLote = QStringLiteral("0012");
    ActiveIncubatorSerie = QStringLiteral("034");
    // grab() renders the bar on the spot, so the new reader shows without a repaint request or a
    // turn of the event loop. The search starts at column 20 to pass over the picture at the left
    // edge.
    const QImage shot = w.botstatusBar->grab().toImage();
    bool green = false;
    for (int x = 20; x < 300 && !green; ++x)
        for (int y = 0; y < shot.height() && !green; ++y)
            green = shot.pixel(x, y) == qRgb(43, 168, 90);
    EXPECT_TRUE(green);
}

TEST_F(MainWindow, F11TwiceReturnsToTheWindowItWas)
{
    TfrmMain& w = make();
    const QRect bounds(40, 50, 1000, 700);
    w.setGeometry(bounds);
    w.show();
    QCoreApplication::processEvents();
    // The geometry is read back after the events have run instead of trusting the bounds asked
    // for, because the window system may adjust them. This value is what the second F11 has to
    // restore.
    const QRect normal = w.geometry();
    w.FormKeyDown(Qt::Key_F11);
    EXPECT_TRUE(w.fullscreenState().active());
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    // The monitor's bounds, and never less than the window's least size.
    const QRect monitor = w.screen()->geometry();
    EXPECT_EQ(w.geometry().topLeft(), monitor.topLeft());
    // expandedTo() takes the larger value for width and height separately, so a monitor smaller
    // than the least size still gives a window of that size.
    EXPECT_EQ(w.geometry().size(), monitor.size().expandedTo(w.minimumSize()));
    EXPECT_TRUE(w.updatesEnabled());
    w.FormKeyDown(Qt::Key_F11);
    EXPECT_FALSE(w.fullscreenState().active());
    EXPECT_FALSE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.geometry(), normal);

    // Entering fullscreen clears the maximized state and leaving must bring it back. One switch
    // goes through the action and the other through the method, so both ways are covered.
    w.showMaximized();
    QCoreApplication::processEvents();
    w.action(QStringLiteral("actToggleFullscreen"))->trigger();
    EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
    w.ToggleFullscreen();
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    // The data panel is shown again at once, at its height or, on a screen too low for it
    // and the grid's rows, at what the rows leave it.
    EXPECT_FALSE(w.dataPanelAnimating());
    // dataPanelRoom() may have no value, and then the full height applies. Otherwise the panel
    // takes the room it has, but never less than the least height and never more than the full
    // one.
    const int room = w.dataPanelRoom().value_or(kDataPanelHeight);
    EXPECT_EQ(w.pnlData->height(), std::min(kDataPanelHeight, std::max(room, kDataPanelLeastHeight)));
}

TEST_F(MainWindow, DataPanelHidesAndShowsBackAt360)
{
    TfrmMain& w = make();
    w.resize(1280, 1000); // room for the panel and every row of the grid
    w.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.pnlData->isVisible());
    EXPECT_EQ(w.pnlData->height(), 360);
    w.actToggleDataPanelExecute();
    EXPECT_TRUE(w.dataPanelAnimating());
    // The panel moves in small steps driven by the event loop, so the test has to let events run
    // until the animation is over. Only then is the panel hidden, and the splitter with it.
    EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.dataPanelAnimating(); }, 5000));
    EXPECT_FALSE(w.pnlData->isVisible());
    EXPECT_FALSE(w.splitter->isVisible());
    w.actToggleDataPanelExecute();
    // On the way back the order is reversed: the panel and the splitter are visible at once, and
    // the height grows afterwards.
    EXPECT_TRUE(w.pnlData->isVisible());
    EXPECT_TRUE(w.splitter->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.dataPanelAnimating(); }, 5000));
    EXPECT_EQ(w.pnlData->height(), 360);
    // Showing the shown panel again leaves it as it is.
    w.actShowDataPanelExecute();
    // Ends the animation at once instead of waiting, so the height read next is the final one.
    w.finishDataPanelAnimation();
    EXPECT_EQ(w.pnlData->height(), 360);
    w.ShowDataPanel(false);
    EXPECT_EQ(w.pnlData->height(), 360);
}

TEST_F(MainWindow, ScreenshotIsSavedAsPngOfTheWindowsSize)
{
    TfrmMain& w = make();
    w.resize(1000, 700);
    w.show();
    QCoreApplication::processEvents();
    // With no file scripted, the dialog acts as if it had been cancelled, but the request is still
    // recorded and can be examined.
    w.Screenshot(); // cancelled: nothing written
    ASSERT_EQ(m_dialogs.fileRequests.size(), 1u);
    const SaveFileRequest& asked = m_dialogs.fileRequests[0];
    EXPECT_EQ(asked.title, QStringLiteral("Save screenshot as ..."));
    EXPECT_EQ(asked.filter, QStringLiteral("PNG Image (*.png)"));
    EXPECT_EQ(asked.defaultSuffix, QStringLiteral("png"));
    EXPECT_EQ(asked.fileName, QStringLiteral("screenshot"));
    EXPECT_FALSE(asked.folder.isEmpty());

    const auto file = m_tmp.path() / "shot.png";
    m_dialogs.files.push_back(QString::fromStdString(file.string()));
    w.action(QStringLiteral("actScreenshot"))->trigger();
    ASSERT_TRUE(std::filesystem::exists(file));
    // OpenCV reads the file as the PNG of a picture of the window's size.
    const auto r = testsupport::runPython(
        "import sys, cv2\nimg = cv2.imread(sys.argv[1])\nprint(img.shape[1], img.shape[0])\n", { file.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(w.width()) + " " + std::to_string(w.height()) + "\n");
}

TEST_F(MainWindow, APartThatFailsToBuildIsReportedAndTheWindowStays)
{
    // The panels run in this order while the window is built. The first throws, and the second
    // proves that the remaining ones are still attached. Both must be in the list before make().
    m_panels.push_back([](TfrmMain&) { throw std::runtime_error("grid columns missing"); });
    bool later = false;
    m_panels.push_back([&later](TfrmMain&) { later = true; });
    TfrmMain& w = make();
    EXPECT_TRUE(later);
    // One failure gives exactly one message box. Its lines are separated by carriage returns, and
    // the same text goes to the log with its own prefix.
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].text),
        "Part of the main window could not be built:\rgrid columns missing\r\rThe program goes on without it.");
    const auto log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "* Warning: creating form: grid columns missing"), log.end());
    w.show();
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindow, ExceptionsOfHandlersAreShownAndTheProgramGoesOn)
{
    TfrmMain& w = make();
    w.show();
    // The timer fires inside the event loop, so the exception leaves a handler and not the test's
    // own code. It has to arrive at the dialogs as a message, with the window still open.
    QTimer::singleShot(0, &w, [] { throw std::runtime_error("Unable to open file \"x\""); });
    EXPECT_TRUE(QTest::qWaitFor([this] { return !m_dialogs.exceptions.empty(); }, 2000));
    EXPECT_EQ(m_dialogs.exceptions[0], QStringLiteral("Unable to open file \"x\""));
    EXPECT_TRUE(w.isVisible());
}
