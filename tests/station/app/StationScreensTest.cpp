// Pictures of the main window at work for tools/screenshots/capture.sh: the window the
// start-up builds, simulated readers found through the fake discovery service. Skipped
// unless QUORVEL_SCREENSHOT_DIR names the folder to write them to.

#include "ProductionWindow.h"
#include "QueryFixtures.h"

#include "ui/common/ModalRun.h"
#include "ui/common/ResultChangesView.h"
#include "ui/protein/ProTab.h"
#include "ui/registers/GroupSearchSte.h"
#include "ui/registers/MachineWindows.h"
#include "ui/reports/ReportEngine.h"
#include "ui/results/ResultsModel.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

using namespace quorvel;
using namespace quorvel::ui;

namespace {

class StationScreens : public uitest::ProductionWindow {
protected:
    void shoot(const QString& folder, const char* name)
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        shootWidget(*m_window, folder, name);
    }
    static void shootWidget(QWidget& widget, const QString& folder, const char* name)
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QString file = QDir(folder).filePath(QString::fromLatin1(name));
        ASSERT_TRUE(widget.grab().save(file)) << file.toStdString();
        std::printf("captured %s\n", file.toLocal8Bit().constData());
    }
    void TearDown() override
    {
        setModalRunner({});
        ProductionWindow::TearDown();
    }
    // The windows the sterilizer pick list leads to: New makes a machine of these names
    // (group, brand, serial), the list is shot as `file` and the machine selected.
    void pickListMaking(const QString& folder, const char* file, const std::array<QString, 3>& machine)
    {
        setModalRunner([this, folder, file, machine](QDialog& dialog) -> int {
            if (auto* pick = qobject_cast<TFormSearchGroupSte*>(&dialog)) {
                pick->btnNew->click();
                pick->show();
                shootWidget(*pick, folder, file);
                pick->btnSelect->click();
                pick->hide();
                return pick->result();
            }
            if (auto* editor = qobject_cast<TfrmABMBase*>(&dialog)) {
                editor->edtGroup->setText(machine[0]);
                editor->edtBrand->setText(machine[1]);
                editor->edtSerial->setText(machine[2]);
                editor->btnCreate->click();
                return editor->result();
            }
            return QDialog::Rejected;
        });
    }
};

} // namespace

TEST_F(StationScreens, ReaderRunningTestsResultsAfterArchiveAndProteinCountdown)
{
    const char* out = std::getenv("QUORVEL_SCREENSHOT_DIR");
    if (!out || !*out)
        GTEST_SKIP() << "QUORVEL_SCREENSHOT_DIR is not set";
    const QString folder = QString::fromLocal8Bit(out);

    auto bi = startSim("KEx12", {}, "127.0.0.2");
    auto pro = startSim("TEKUPRO", { "--serial-number", "7" }, "127.0.0.3", bi->port());
    openWindow();
    m_window->resize(1280, 800);
    discover("KEx12\tx\t127.0.0.2\tA1\r\nQXtekuPRO\tx\t127.0.0.3\tB1\r\n");
    const int biIndex = indexOfSerial(123);
    const int proIndex = indexOfSerial(7);
    ASSERT_GE(biIndex, 0);
    ASSERT_GE(proIndex, 0);
    poll(biIndex);
    poll(proIndex);

    // A reader with two tests running, one of them described by the operator.
    choose(QStringLiteral("KEx12 "));
    bi->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 301 } });
    bi->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 302 }, { "elapsed", 1800 } });
    poll(biIndex);
    tick();
    clickIncubationCell(1, bufds::kBrand);
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));
    typeIntoPanel(incubation().dbeBatch, bufds::kBatch, QStringLiteral("B-42"));
    typeIntoPanel(incubation().dbeBook, bufds::kBook, QStringLiteral("bk7"));
    tick();
    shoot(folder, "main-reader-running.png");

    // The second test ends: archived at once, listed on the Results tab.
    bi->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "negative" } });
    poll(biIndex);
    poll(biIndex);
    tick();
    m_gui->runAll();
    m_window->action(QStringLiteral("actViewResults"))->trigger();
    shoot(folder, "results-after-archive.png");

    // The protein-test reader counting down its test.
    choose(QStringLiteral("TEKUPRO "));
    pro->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 901 }, { "total", 900 }, { "elapsed", 300 } });
    poll(proIndex);
    tick();
    m_window->action(QStringLiteral("MenuItem2"))->trigger();
    m_window->timerProTimer();
    shoot(folder, "pro-countdown.png");
}

TEST_F(StationScreens, DataPanelAfterTabsPickListProteinPastTotalAndSmallestStatusBar)
{
    const char* out = std::getenv("QUORVEL_SCREENSHOT_DIR");
    if (!out || !*out)
        GTEST_SKIP() << "QUORVEL_SCREENSHOT_DIR is not set";
    const QString folder = QString::fromLocal8Bit(out);

    auto bi = startSim("KEx12", {}, "127.0.0.2");
    auto pro = startSim("TEKUPRO", { "--serial-number", "7" }, "127.0.0.3", bi->port());
    auto bio = startSim("TEKUBIO", { "--serial-number", "9" }, "127.0.0.4", bi->port());
    auto lcd = startSim("KEx12-LCD", { "--serial-number", "8" }, "127.0.0.5", bi->port());
    openWindow();
    m_window->resize(1280, 800);
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    discover("KEx12\tx\t127.0.0.2\tA1\r\nQXtekuPRO\tx\t127.0.0.3\tB1\r\nQXtekuBIO\tx\t127.0.0.4\tC1\r\n"
             "KEx12-LCD\tx\t127.0.0.5\tD1\r\n");
    for (int serial : { 123, 7, 9, 8 }) {
        ASSERT_GE(indexOfSerial(serial), 0) << serial;
        poll(indexOfSerial(serial));
    }

    // The data panel walked with Tab from the brand on, a value typed into each field.
    choose(QStringLiteral("KEx12 "));
    bi->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 401 } });
    poll(indexOfSerial(123));
    tick();
    clickIncubationCell(1, bufds::kTicketId);
    incubation().dbeBrand->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    const QString typed[] = { QStringLiteral("Helix"), QStringLiteral("L-9"), QStringLiteral("B-42"),
        QStringLiteral("S"), QStringLiteral("2"), QStringLiteral("E"), QStringLiteral("bk7"), QStringLiteral("sh3") };
    for (std::size_t i = 0; i < std::size(typed); ++i) {
        QTest::keyClicks(QApplication::focusWidget(), typed[i]);
        QApplication::processEvents();
        if (i + 1 < std::size(typed))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
    }
    shoot(folder, "data-panel-tab-walk.png");

    // The sterilizer pick list of the incubation tab, with the machine just made with New.
    pickListMaking(folder, "sterilizer-pick-list.png",
        { QStringLiteral("STE-7"), QStringLiteral("Autoclavia"), QStringLiteral("SN-77") });
    incubation().btnSearchGroupSte->click();
    setModalRunner({});

    // A protein test past its planned total of 15 minutes.
    choose(QStringLiteral("TEKUPRO "));
    pro->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 905 }, { "total", 900 }, { "elapsed", 1160 } });
    poll(indexOfSerial(7));
    tick();
    m_window->action(QStringLiteral("MenuItem2"))->trigger();
    m_window->timerProTimer();
    shoot(folder, "pro-past-total.png");

    // The status bars at the smallest window the station allows.
    m_window->action(QStringLiteral("actViewIncubation"))->trigger();
    m_window->resize(m_window->minimumSize());
    choose(QStringLiteral("TEKUBIO "));
    tick();
    shoot(folder, "status-bar-smallest.png");
    choose(QStringLiteral("KEx12-LCD "));
    tick();
    shoot(folder, "status-bar-smallest-lcd.png");
}

TEST_F(StationScreens, WaitingResultsLostReaderSmallestWindowWithTwoOfOneModelAndLongNames)
{
    const char* out = std::getenv("QUORVEL_SCREENSHOT_DIR");
    if (!out || !*out)
        GTEST_SKIP() << "QUORVEL_SCREENSHOT_DIR is not set";
    const QString folder = QString::fromLocal8Bit(out);

    auto first = startSim("QX3676WL", {}, "127.0.0.2");
    auto second = startSim("QX3676WL", { "--serial-number", "124" }, "127.0.0.3", first->port());
    openWindow();
    m_window->resize(1280, 800);
    discover("QX3676WLLC\tx\t127.0.0.2\tA1\r\nQX3676WLLC\tx\t127.0.0.3\tB1\r\n");
    poll(indexOfSerial(123));
    poll(indexOfSerial(124));

    // Three results that cannot be stored: a file takes the exchange folder's name.
    choose(QStringLiteral("QX3676WL 127.0.0.2"));
    testsupport::writeFile(dataPath() / "QuorvelExchange", "not a folder");
    for (int pos : { 1, 2, 3 })
        first->control({ { "cmd", "insert" }, { "pos", pos }, { "ticket", 700 + pos } });
    poll(indexOfSerial(123));
    tick();
    for (int pos : { 1, 2, 3 })
        first->control({ { "cmd", "finish" }, { "pos", pos }, { "result", "negative" } });
    poll(indexOfSerial(123));
    tick();
    m_gui->runAll();
    shoot(folder, "notice-three-waiting.png");
    std::filesystem::remove(dataPath() / "QuorvelExchange");
    poll(indexOfSerial(123));
    tick();
    m_gui->runAll();

    // The smallest window, each of the two readers of one model selected in turn.
    m_window->resize(m_window->minimumSize());
    choose(QStringLiteral("QX3676WL 127.0.0.3"));
    second->control({ { "cmd", "insert" }, { "pos", 4 }, { "ticket", 804 } });
    poll(indexOfSerial(124));
    tick();
    shoot(folder, "smallest-two-of-one-model-124.png");
    choose(QStringLiteral("QX3676WL 127.0.0.2"));
    tick();
    shoot(folder, "smallest-two-of-one-model-123.png");

    // The sterilizer pick list with long names, and the data panel's lists after it.
    clickIncubationCell(1, bufds::kBrand);
    pickListMaking(folder, "pick-list-long-names.png",
        { QStringLiteral("STE-CENTRAL-QUIROFANO-2"), QStringLiteral("Matachana S1000 Series 2"),
            QStringLiteral("SN-2024-000123-B") });
    incubation().btnSearchGroupSte->click();
    setModalRunner({});
    m_window->resize(1280, 800);
    shoot(folder, "data-panel-long-names.png");

    // The shown reader stops answering.
    first->stop();
    poll(indexOfSerial(123));
    tick();
    shoot(folder, "lost-reader-named.png");
}

TEST_F(StationScreens, AChangedResultItsMarkItsChangesAndItsReport)
{
    const char* out = std::getenv("QUORVEL_SCREENSHOT_DIR");
    if (!out || !*out)
        GTEST_SKIP() << "QUORVEL_SCREENSHOT_DIR is not set";
    const QString folder = QString::fromLocal8Bit(out);

    (void)sql(dbtest::resultsInsertSql({ .slot = 1, .op = "admin", .ticket = 11 })
        + dbtest::resultsInsertSql({ .slot = 2, .op = "admin", .start = "2021-03-01 08:30:00", .ticket = 12 }));
    openWindow();
    m_window->resize(1280, 800);
    m_window->action(QStringLiteral("actViewResults"))->trigger();
    TResultsPages& pages = *TResultsPages::of(*m_window);
    QTableView* grid = pages.dbgResults;
    QAbstractItemModel* model = grid->model();
    const auto column
        = [&](const char* field) { return pages.resultsModel->columnOfField(QString::fromLatin1(field)); };
    ASSERT_TRUE(model->setData(model->index(0, column("Visual_result")), Msg("rsnegative"), Qt::EditRole));
    ASSERT_TRUE(model->setData(model->index(0, column("Observations")), QStringLiteral("dented pack"), Qt::EditRole));
    // The unchanged row current, so that the changed one shows its mark on the grid's colours.
    grid->setCurrentIndex(model->index(1, 1));
    shoot(folder, "results-changed-result.png");
    grid->setCurrentIndex(model->index(0, 1));

    grid->findChild<QAction*>(QStringLiteral("actShowChanges"))->trigger();
    TChangesWindow* changes = ChangesWindowOf(grid);
    ASSERT_NE(changes, nullptr);
    shootWidget(*changes, folder, "results-changes-window.png");
    changes->close();

    // The selected result's report, as PDF and its first page as a picture.
    reports::setTemplateFolder(QStringLiteral(QUORVEL_SOURCE_DIR "/resources/reports"));
    const QString pdf = QDir(folder).filePath(QStringLiteral("results-changed-report.pdf"));
    m_dialogs.files.push_back(pdf);
    m_window->action(QStringLiteral("actPrintCurrentRecordPDF"))->trigger();
    reports::setTemplateFolder(QString());
    const auto r = testsupport::run({ "pdftoppm", "-png", "-r", "80", "-singlefile", pdf.toStdString(),
        QDir(folder).filePath(QStringLiteral("results-changed-report")).toStdString() });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::printf("captured %s and its picture\n", pdf.toLocal8Bit().constData());
}
