// The main window's commands, hooks and notices as the station wires them: every path is
// driven the way a user takes it, on the window the start-up builds.

#include "ProductionWindow.h"

#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "platform/SoundPlayer.h"
#include "sounds/NotificationSound.h"
#include "ui/accounts/config.h"
#include "ui/accounts/login.h"
#include "ui/charts/IQAS.h"
#include "ui/common/Sounds.h"
#include "ui/protein/ProTab.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportPreview.h"
#include "ui/reports/tempcal.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testdoubles::ReaderSimulator;

namespace {

class StationWiring : public uitest::ProductionWindow {
protected:
    void TearDown() override
    {
        reports::setTemplateFolder(QString());
        ProductionWindow::TearDown();
    }
    // While the log export of the help menu runs.
    [[nodiscard]] bool exportingLog() const
    {
        return m_window->findChild<QObject*>(QStringLiteral("LogExportRun")) != nullptr;
    }
    // Modal windows are not shown: the test notes each one's class and plays the user.
    void interceptModals(std::function<int(QDialog&)> user = {})
    {
        setModalRunner([this, user](QDialog& dialog) {
            m_opened.push_back(QString::fromLatin1(dialog.metaObject()->className()));
            return user ? user(dialog) : int(QDialog::Rejected);
        });
    }
    QAction* act(const char* name) { return m_window->action(QString::fromLatin1(name)); }
    QStringList m_opened;
};

// A stand-in for the platform's sound player on the PATH: it writes down what it was
// asked to play.
class FakePlayerOnPath {
public:
    FakePlayerOnPath()
    {
        const auto script = m_dir.path() / "pw-play";
        testsupport::writeFile(script, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/played\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        ::setenv("PATH", (m_dir.path().string() + ":" + m_oldPath).c_str(), 1);
    }
    ~FakePlayerOnPath() { ::setenv("PATH", m_oldPath.c_str(), 1); }
    [[nodiscard]] std::string played() const
    {
        readertest::waitFor([this] { return std::filesystem::exists(m_dir.path() / "played"); }, 5000);
        const auto file = m_dir.path() / "played";
        return std::filesystem::exists(file) ? testsupport::readFile(file) : std::string();
    }

private:
    testsupport::TempDir m_dir;
    std::string m_oldPath;
};

} // namespace

// HTM01-01 opens the control charts; the options window's new level reaches the asterisks
// of the incubation tab and of the protein-test tab.
TEST_F(StationWiring, ControlChartsOpenAndTheOptionsLevelReachesTheLabels)
{
    openWindow();
    interceptModals([](QDialog& dialog) {
        if (auto* options = qobject_cast<TfrmConfig*>(&dialog)) {
            options->show();
            options->txtCompany->setText(QStringLiteral("Hospital San Martin"));
            options->txtDepartment->setText(QStringLiteral("Central Sterilization"));
            options->txtSector->setText(QStringLiteral("Sector B"));
            options->memAddress->setPlainText(QStringLiteral("Av. Rivadavia 1200"));
            options->NivelCBox->setCurrentIndex(0); // level 1: nothing but the process data required
            options->btnApply->click();
        }
        return int(QDialog::Rejected);
    });
    ASSERT_NE(m_window->toolButtonOf(QStringLiteral("actIQASGraph")), nullptr);
    m_window->toolButtonOf(QStringLiteral("actIQASGraph"))->click();
    EXPECT_EQ(m_opened, QStringList { QStringLiteral("quorvel::ui::TTIQASfrm") });

    TIncubationTab& tab = incubation();
    EXPECT_EQ(tab.lbl11->text(), Msg("rsbooknum") + QStringLiteral("*:"));
    act("actOptions")->trigger();
    EXPECT_EQ(m_opened.last(), QStringLiteral("quorvel::ui::TfrmConfig"));
    EXPECT_EQ(tab.lbl11->text(), Msg("rsbooknum") + QStringLiteral(":"));
    EXPECT_EQ(tab.lblProcess->text(), Msg("rsprocess") + QStringLiteral(":"));
    EXPECT_EQ(
        m_window->findChild<QLabel*>(QStringLiteral("lblSheet"))->text(), Msg("rssheetnum") + QStringLiteral(":"));
    EXPECT_EQ(sql("SELECT Value FROM CONFIG WHERE Option = 'Nivel';"), "1\n");
}

// The countdown of a running protein test fills the PRO tab's label and progress bar, and
// a pen label typed by a keyboard-wedge scanner into its grid lands in the shown row.
TEST_F(StationWiring, ProteinCountdownAndPenLabelReachTheProTab)
{
    auto sim = startSim("TEKUPRO");
    sim->control({ { "cmd", "clock" }, { "set", readertest::readerSeconds(2024, 5, 6, 9, 0, 0) }, { "freeze", true } });
    openWindow();
    discover("QXtekuPRO\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    choose(QStringLiteral("TEKUPRO "));
    sim->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 77 }, { "total", 900 }, { "elapsed", 100 } });
    poll();
    tick();
    m_window->page->setCurrentWidget(m_window->tabPro);
    TProTab& pro = *m_window->ProTab;
    ASSERT_EQ(pro.SelectedProPosition(), 1);

    QDateTime now = QDateTime::currentDateTime();
    m_window->readerSelection->clock = [&now] { return now; };
    m_window->timerProTimer();
    EXPECT_EQ(pro.lblRemaining->text(), Msg("rsremainingtime") + QStringLiteral(": 13:20"));
    EXPECT_EQ(pro.progressPro->maximum(), 900);
    EXPECT_EQ(pro.progressPro->value(), 800);
    now = now.addSecs(65);
    m_window->timerProTimer();
    EXPECT_EQ(pro.lblRemaining->text(), Msg("rsremainingtime") + QStringLiteral(": 12:15"));
    EXPECT_EQ(pro.progressPro->value(), 735);

    // The scanner types into the grid; the label is complete once the keys pause.
    QDateTime keys = QDateTime::currentDateTime();
    incubation().clock = [&keys] { return keys; };
    pro.DBGridPro->setFocus();
    QTest::keyClicks(pro.DBGridPro, QStringLiteral("010251348605418710P-9"));
    keys = keys.addMSecs(150);
    incubation().timerBarcodeScanTimer();
    QApplication::processEvents(); // the panel follows its row
    EXPECT_EQ(pro.cboBrand1->currentText(), QStringLiteral("Zindaro"));
    {
        TMemDataset& rows = DataModule1->ProGrid->ProDataset;
        auto lock = DataModule1->Lock();
        EXPECT_EQ(rows.asString(rows.currentRow(), rows.field("Brand")), QStringLiteral("Zindaro"));
        EXPECT_EQ(rows.asString(rows.currentRow(), rows.field("Batch")), QStringLiteral("P9"));
    }
    EXPECT_EQ(pro.cboBatchPro->currentText(), QStringLiteral("P9"));
    // Nothing of it went to the incubation buffer.
    EXPECT_TRUE(incubationCell(1, bufds::kBrand).isEmpty());

    // Leaving the reader empties the countdown: an empty bar, not a busy one.
    m_window->IncubatorsCBox->setCurrentIndex(0);
    m_window->readerSelection->IncubatorsCBoxChange();
    EXPECT_EQ(pro.lblRemaining->text(), Msg("rsremainingtime") + QStringLiteral(":"));
    EXPECT_EQ(pro.progressPro->value(), 0);
    EXPECT_GT(pro.progressPro->maximum(), 0);
}

// A reader that is not shown finishes a test: the discovery thread archives it and the
// about window's tray icon tells the user.
TEST_F(StationWiring, FinishOfAReaderNotShownShowsTheBalloon)
{
    auto shown = startSim("KEx3", {}, "127.0.0.2");
    auto other = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", shown->port());
    openWindow();
    discover("KEx3\tx\t127.0.0.2\tA1\r\nKEx3\tx\t127.0.0.3\tB1\r\n");
    poll(0);
    poll(1);
    const int b = indexOfSerial(7);
    ASSERT_GE(b, 0);
    choose(QStringLiteral("KEx3 127.0.0.2"));
    other->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 4202 } });
    poll(b);
    other->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "negative" } });
    poll(b);
    m_gui->runAll();
    EXPECT_EQ(aboutBalloonText(),
        FormatMsg(Msg("rsbganalysisdone"), { QStringLiteral("KEx3"), QStringLiteral("0045"), QStringLiteral("007") }));
    EXPECT_EQ(sql("SELECT Serial, Slot, TicketId, Result FROM RESULTS;"), "7|2|4202|1\n");
    EXPECT_EQ(listedRows(false), 1);
}

// The alert of a finished protein test is our own WAV, played through the platform's
// player; without any player it is logged once and nothing is shown.
TEST_F(StationWiring, TheAlertSoundIsPlayedThroughThePlatformPlayer)
{
    // The program's folder of the test program holds the sound as the build's does.
    const QString wav = NotificationSoundFile();
    ASSERT_TRUE(WriteNotificationSound(QFileInfo(wav).absolutePath()));
    const auto bytes = sounds::NotificationWav();
    EXPECT_EQ(testsupport::readFile(QUORVEL_APP_DIR "/notification.wav"),
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // An outside reader of the file: Python's wave module.
    QProcess python;
    python.start(QStringLiteral(QUORVEL_SYSTEM_PYTHON),
        { QStringLiteral("-c"),
            QStringLiteral("import wave,sys; w=wave.open(sys.argv[1]); "
                           "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                           "round(w.getnframes()/w.getframerate(), 2))"),
            QStringLiteral(QUORVEL_APP_DIR "/notification.wav") });
    ASSERT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(), "1 2 22050 0.4");
    // The calibration window writes the program's copy to the temporary folder.
    const std::filesystem::path temporary = QDir::tempPath().toStdString();
    std::filesystem::remove(temporary / "notification.wav");
    {
        reports::TfrmTempCal calibration;
    }
    EXPECT_EQ(testsupport::readFile(temporary / "notification.wav"),
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    {
        // The main window's alert of a protein test that it could not store at once.
        FakePlayerOnPath player;
        openWindow();
        m_window->readerSelection->NotifyWithSound();
        EXPECT_EQ(player.played(), wav.toStdString() + "\n");
        // Closed before the player gives PATH back: setenv beside the window's threads,
        // which read the environment, may crash the program.
        closeWindow();
    }

    platform::ProcessSoundPlayer none({ QStringLiteral("no-such-player-here") });
    EXPECT_FALSE(PlayNotificationSound(&none));
    EXPECT_FALSE(PlayNotificationSound(&none));
    EXPECT_EQ(logCount("no sound player could play"), 1);
    EXPECT_TRUE(m_dialogs.boxes.empty());
}

// Compute SPR goes back to the row it was started on; the PDF variant of the print
// command writes the file the user chose, without the preview.
TEST_F(StationWiring, ComputeSprReturnsToItsRowAndPrintToPdfWritesTheFile)
{
    const auto store = [this](int slot, const char* brand, int minute) {
        const std::string start = "julianday('2024-05-06 09:" + std::to_string(10 + minute) + ":00')";
        (void)sql("INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, "
                  "Mode, Result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Process, DValue, Sync_status, "
                  "Archive_time, Lote, Nivel) VALUES ("
            + std::to_string(slot) + ", 123, 'admin', " + start + ", " + start + " + 0.05, '" + brand
            + "', 'PC', 'B1', 1, 1, 1, -1, 600, 'bk', 'sh', 4, 1, 0, 0, " + start + ", '0045', 3);");
    };
    // Short brands: the printed column is narrow.
    store(1, "Ax1", 0);
    store(2, "Bx2", 5);
    store(3, "Cx3", 9);
    openWindow();
    act("actViewResults")->trigger();
    TResultsPages& pages = *TResultsPages::of(*m_window);
    pages.ReloadResults();
    ASSERT_EQ(listedRows(false), 3);
    pages.dbgResults->setCurrentIndex(pages.dbgResults->model()->index(2, 1));
    interceptModals();
    act("actComputeSPR")->trigger();
    EXPECT_EQ(m_opened, QStringList { QStringLiteral("quorvel::ui::TfrmComputeSPR") });
    EXPECT_EQ(pages.dbgResults->currentIndex().row(), 2);

    reports::setTemplateFolder(QStringLiteral(QUORVEL_SOURCE_DIR "/resources/reports"));
    bool previewed = false;
    reports::setPreviewFunction([&previewed](QWidget*, const reports::TReport&) { previewed = true; });
    const std::string pdf = (m_tmp.path() / "results.pdf").string();
    m_dialogs.files.push_back(QString::fromStdString(pdf));
    ASSERT_TRUE(act("actPrintResultsPDF")->isEnabled());
    act("actPrintResultsPDF")->trigger();
    // Written on the report's thread while the window goes on.
    EXPECT_TRUE(QTest::qWaitFor([] { return reports::ReportsRunning() == 0; }, 30000));
    reports::setPreviewFunction({});
    EXPECT_FALSE(previewed);
    ASSERT_EQ(m_dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(m_dialogs.fileRequests[0].defaultSuffix, QStringLiteral("pdf"));
    ASSERT_TRUE(std::filesystem::exists(pdf));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), { QString::fromStdString(pdf), QStringLiteral("-") });
    ASSERT_TRUE(text.waitForFinished(10000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    for (const char* brand : { "Ax1", "Bx2", "Cx3" })
        EXPECT_TRUE(printed.contains(QLatin1String(brand))) << brand << "\n" << printed.toStdString();
}

// Every command of the main window, triggered by a signed-in administrator before any
// reader is chosen, does what its menu or button promises, or is disabled or hidden.
TEST_F(StationWiring, EveryCommandOpensItsWindowRunsOrIsDisabled)
{
    openWindow();
    m_dialogs.answers.clear();
    interceptModals([](QDialog& dialog) {
        if (auto* login = qobject_cast<TfrmLogin*>(&dialog)) {
            login->txtUsername->setText(QStringLiteral("admin"));
            login->Level = 0;
            return int(QDialog::Accepted);
        }
        return int(QDialog::Rejected);
    });
    const std::string folder = (m_tmp.path() / "chosen").string();
    std::filesystem::create_directories(folder);

    enum class Kind { Opens, Box, Page, Disabled, Hidden, Effect };
    struct Row {
        const char* action;
        Kind kind;
        QString expected; // window class, box text, page index
        std::function<bool()> effect = {};
    };
    const auto opens = [](const char* name, const char* cls) {
        return Row { name, Kind::Opens, QString::fromLatin1(cls) };
    };
    const auto page = [](const char* name, int index) { return Row { name, Kind::Page, QString::number(index) }; };
    bool fullscreen = false;
    const std::vector<Row> rows = {
        opens("actAbout", "quorvel::ui::TfrmAbout"),
        opens("MenuItem3", "quorvel::ui::TfrmAbout"),
        opens("actAddUser", "quorvel::ui::TfrmSignUp"),
        opens("actChangePassword", "quorvel::ui::TfrmSignUp"),
        opens("actManageUsers", "quorvel::ui::TfrmManageUsers"),
        opens("actOptions", "quorvel::ui::TfrmConfig"),
        opens("actIQASGraph", "quorvel::ui::TTIQASfrm"),
        opens("actSPRGraph", "quorvel::ui::TfrmSprGraph"),
        page("actViewResults", tabResultsIndex),
        page("MenuItem2", tabProIndex),
        page("MenuItem48", tabProResultsIndex),
        page("actViewIncubation", tabIncubationIndex),
        { "actBackup", Kind::Effect, {}, [folder] { return std::filesystem::exists(folder + "/quorvbackup.zip"); } },
        // The log export runs on a thread of its own: its effect comes once it has ended.
        { "actExportLog", Kind::Effect, {},
            [this, folder] { return std::filesystem::exists(folder + "/quorvelLog.log") && !exportingLog(); } },
        { "MenuItem42", Kind::Effect, {}, [this] { return m_dialogs.folderTitles.size() == 3 && !exportingLog(); } },
        { "actHideDataPanel", Kind::Effect, {}, [this] { return !m_window->pnlData->isVisible(); } },
        { "actShowDataPanel", Kind::Effect, {}, [this] { return m_window->pnlData->isVisible(); } },
        { "actToggleDataPanel", Kind::Effect, {}, [this] { return !m_window->pnlData->isVisible(); } },
        { "actToggleFullscreen", Kind::Effect, {},
            [this, &fullscreen] { return m_window->fullscreenState().active() != fullscreen; } },
        { "actScreenshot", Kind::Effect, {}, [this] { return m_dialogs.fileRequests.size() == 1; } },
        { "MenuItem23", Kind::Disabled, {} }, // no wizard beside the test program
        { "actClockSync", Kind::Disabled, {} }, // and its button hidden, below
        { "actUpdateSPR", Kind::Hidden, {} },
        { "actIndQuimicos", Kind::Hidden, {} }, // no analyzer beside the test program
        { "MenuItem53", Kind::Hidden, {} },
        { "actArchiveData", Kind::Disabled, {} },
        { "actScanBarcode", Kind::Disabled, {} },
        { "actHistoricEeprom", Kind::Disabled, {} },
        { "actTempCal", Kind::Disabled, {} },
        { "actComputeSPR", Kind::Disabled, {} }, // enabled on the results page, above
        { "actPrintResults", Kind::Disabled, {} },
        { "actPrintResultsPDF", Kind::Disabled, {} },
        { "actPrintCurrentRecord", Kind::Disabled, {} },
        { "actPrintCurrentRecordPDF", Kind::Disabled, {} },
        { "actSignOut", Kind::Effect, {},
            [this] { return m_opened.last() == QLatin1String("quorvel::ui::TfrmLogin") && m_window->isVisible(); } },
        { "actExit", Kind::Effect, {}, [this] { return m_exitCode == 0; } },
    };
    // Commands that are not run from the table: the incubation grid's popup entries, out
    // of reach while the tab is disabled without a reader (they are offered on popGrid;
    // ReaderCommandsReachTheirWindows runs them), and the wizard's action, whose own
    // handler does nothing (its menu entry MenuItem23 starts the wizard).
    QStringList popup;
    for (int n = 1; n <= 12; ++n)
        popup << QStringLiteral("actCloneRecord") + QString::number(n);
    popup << QStringLiteral("actArchiveRecord") << QStringLiteral("actClearRecord")
          << QStringLiteral("actClearAllRecords");
    EXPECT_FALSE(m_window->tabIncubation->isEnabled());
    EXPECT_FALSE(m_window->toolButtonOf(QStringLiteral("actClockSync"))->isVisible());

    QStringList covered;
    for (const Row& row : rows) {
        const QString name = QString::fromLatin1(row.action);
        covered << name;
        QAction* a = m_window->action(name);
        ASSERT_NE(a, nullptr) << row.action;
        SCOPED_TRACE(row.action);
        switch (row.kind) {
        case Kind::Hidden:
            EXPECT_FALSE(a->isVisible());
            if (QToolButton* button = m_window->toolButtonOf(name)) {
                EXPECT_FALSE(button->isVisible());
            }
            continue;
        case Kind::Disabled:
            EXPECT_FALSE(a->isEnabled());
            continue;
        default:
            break;
        }
        ASSERT_TRUE(a->isEnabled());
        ASSERT_TRUE(a->isVisible());
        const qsizetype opened = m_opened.size();
        const std::size_t boxes = m_dialogs.boxes.size();
        if (name == QLatin1String("actBackup") || name == QLatin1String("actExportLog")
            || name == QLatin1String("MenuItem42"))
            m_dialogs.folders.push_back(QString::fromStdString(folder));
        if (row.kind == Kind::Box)
            m_dialogs.answers.push_back(MsgNo);
        fullscreen = m_window->fullscreenState().active();
        if (QToolButton* button = m_window->toolButtonOf(name))
            button->click(); // what the user presses
        else
            a->trigger();
        switch (row.kind) {
        case Kind::Opens:
            ASSERT_EQ(m_opened.size(), opened + 1);
            EXPECT_EQ(m_opened.last(), row.expected);
            break;
        case Kind::Box:
            ASSERT_EQ(m_dialogs.boxes.size(), boxes + 1);
            EXPECT_EQ(m_dialogs.boxes.back().text, row.expected);
            break;
        case Kind::Page:
            EXPECT_EQ(m_window->page->currentIndex(), row.expected.toInt());
            if (row.expected.toInt() == tabResultsIndex) {
                EXPECT_TRUE(act("actComputeSPR")->isEnabled());
                EXPECT_TRUE(act("actPrintResultsPDF")->isEnabled());
            }
            if (row.expected.toInt() == tabProIndex) {
                EXPECT_FALSE(act("actScanBarcode")->isEnabled());
            }
            break;
        case Kind::Effect:
            m_window->finishDataPanelAnimation();
            EXPECT_TRUE(QTest::qWaitFor(row.effect, 60000));
            break;
        default:
            break;
        }
        if (name == QLatin1String("actToggleFullscreen"))
            m_window->ToggleFullscreen(); // back
    }
    for (const QString& name : popup) {
        QAction* a = m_window->action(name);
        bool offered = false;
        for (const QObject* owner : a->associatedObjects())
            offered = offered || qobject_cast<const QMenu*>(owner) != nullptr;
        EXPECT_TRUE(offered) << name.toStdString();
    }
    // The print buttons drop down the selected-record variants.
    for (const auto& [button, record] : { std::pair { "actPrintResults", "actPrintCurrentRecord" },
             std::pair { "actPrintResultsPDF", "actPrintCurrentRecordPDF" } }) {
        const QMenu* menu = m_window->toolButtonOf(QString::fromLatin1(button))->menu();
        ASSERT_NE(menu, nullptr) << button;
        EXPECT_TRUE(menu->actions().contains(act(record))) << button;
    }
    // Every action of the window is in one of the lists.
    for (const QString& name : m_window->actionNames()) {
        if (name == QLatin1String("actWizTolvex"))
            continue;
        EXPECT_TRUE(covered.contains(name) || popup.contains(name)) << name.toStdString();
    }
}

// With a reader chosen, the commands on it reach their windows and boxes; the grid's popup
// entries act on the current row.
TEST_F(StationWiring, ReaderCommandsReachTheirWindows)
{
    auto sim = showOneReader("KEx12", "KEx12");
    sim->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 41 } });
    poll();
    tick();
    interceptModals();
    ASSERT_TRUE(m_window->tabIncubation->isEnabled());

    act("actHistoricEeprom")->trigger();
    act("actScanBarcode")->trigger();
    EXPECT_EQ(m_opened,
        (QStringList {
            QStringLiteral("quorvel::reports::TfrmHistoricEeprom"), QStringLiteral("quorvel::ui::TfrmScanBarcode") }));

    // No temperature chosen on the reader's panel: the calibration says so.
    ASSERT_TRUE(act("actTempCal")->isEnabled());
    act("actTempCal")->trigger();
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].text, ExpandLineBreaks(Msg("rsselecttemperature")));
    // The clock-sync command is enabled with the reader, though its button never shows.
    ASSERT_TRUE(act("actClockSync")->isEnabled());
    EXPECT_FALSE(m_window->toolButtonOf(QStringLiteral("actClockSync"))->isVisible());
    EXPECT_TRUE(m_window->toolbar->actions().contains(act("actClockSync")) == false);
    act("actClockSync")->trigger();
    ASSERT_EQ(m_dialogs.boxes.size(), 2u);
    EXPECT_EQ(m_dialogs.boxes[1].text, ExpandLineBreaks(Msg("rsclocksyncdisabled")));

    // The popup: copy position 1's entries to position 3, then the clear questions.
    clickIncubationCell(1, bufds::kBrand);
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));
    clickIncubationCell(3, bufds::kBrand);
    act("actCloneRecord1")->trigger();
    EXPECT_EQ(incubationCell(3, bufds::kBrand), QStringLiteral("Vireo"));
    m_dialogs.answers = { MsgNo, MsgNo };
    act("actClearRecord")->trigger();
    act("actClearAllRecords")->trigger();
    ASSERT_EQ(m_dialogs.boxes.size(), 4u);
    EXPECT_EQ(m_dialogs.boxes[2].text, FormatMsg(Msg("rsclearrecconfirm"), { QStringLiteral("3") }));
    EXPECT_EQ(m_dialogs.boxes[3].text, Msg("rsclearallrecconfirm"));
    EXPECT_EQ(incubationCell(1, bufds::kTicketId), QStringLiteral("41"));

    // Archiving needs a reader; choosing "----" disables it again.
    EXPECT_TRUE(act("actArchiveData")->isEnabled());
    m_window->IncubatorsCBox->setCurrentIndex(0);
    m_window->readerSelection->IncubatorsCBoxChange();
    for (const char* name : { "actArchiveData", "actScanBarcode", "actHistoricEeprom", "actTempCal", "actClockSync" })
        EXPECT_FALSE(act(name)->isEnabled()) << name;
}
