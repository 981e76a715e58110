// Every window of the station on the smallest screen a department still has (1024 x 768
// device pixels, SmallScreen.cpp), at the station's font and at 1.25 times it, and with the
// desktop at 125 % (a device pixel ratio of 1.25: 819 x 614 logical pixels): each window on
// the screen, each text whole, each widget in its window and each caption beside its field. The windows are the
// start-up's own, over a real database, with simulated readers found through the fake discovery service; each is
// measured by the one shared check (WindowFit.h), and pictured when
// tools/screenshots/small_screen.sh asks for it.

#include "ChemicalTestSupport.h"
#include "ProductionWindow.h"
#include "QueryFixtures.h"
#include "RowFixtures.h"
#include "WindowFit.h"

#include "chemical/ImageVerif.h"
#include "chemical/ResultsTabs.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/MessageArgs.h"
#include "ui/accounts/config.h"
#include "ui/accounts/login.h"
#include "ui/accounts/signup.h"
#include "ui/charts/spr.h"
#include "ui/common/ResultChangesView.h"
#include "ui/mainwindow/MainShell.h"
#include "ui/mainwindow/splash.h"
#include "ui/protein/ProTab.h"
#include "ui/registers/MachineWindows.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportPreview.h"
#include "ui/reports/calreport.h"
#include "ui/reports/tempcal.h"
#include "ui/results/ResultsModel.h"
#include "ui/results/ResultsTabs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace quorvel;
using namespace quorvel::ui;

namespace {

double julianAt(const QDateTime& at)
{
    return DateTimeToJulianDay(QDateTimeToDateTime(at));
}

class StationWindowsFit : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        reports::setTemplateFolder(QStringLiteral(QUORVEL_APP_DIR));
    }
    void TearDown() override
    {
        if (reports::TfrmTempCal* cal = reports::TempCalWindow(m_window.get(), false))
            delete cal;
        reports::setTemplateFolder({});
        ProductionWindow::TearDown();
    }
    // The rows a department's lists hold: the longest texts their columns take.
    void storeUsualRows()
    {
        auto lock = DataModule1->Lock();
        const QDateTime at(QDate(2026, 9, 28), QTime(23, 58, 58));
        const QDate expiry(2027, 9, 28);
        uitest::insertRow(DataModule1->db1(), "IND_QUIMICOS_RESULTS",
            { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Date"), julianAt(at) },
                { QStringLiteral("Operator"), QStringLiteral("admin") },
                { QStringLiteral("ExpirationDate"), julianAt(QDateTime(expiry, QTime(0, 0))) },
                { QStringLiteral("ProductionDate"), julianAt(QDateTime(expiry.addYears(-1), QTime(0, 0))) },
                { QStringLiteral("Entity"), QStringLiteral("HALVESTRA") },
                { QStringLiteral("Brand"), QStringLiteral("ZINDARO") },
                { QStringLiteral("AddID"), QStringLiteral("MN26") },
                { QStringLiteral("Batch"), QStringLiteral("2026-09-A17") }, { QStringLiteral("VisualResult"), 0 },
                { QStringLiteral("ResultInd"), 0 }, { QStringLiteral("Machine_ID"), QStringLiteral("STE-4") },
                { QStringLiteral("Sterilizer"), QStringLiteral("Autoclavia") },
                { QStringLiteral("Steril_serial"), QStringLiteral("SN-0077") },
                { QStringLiteral("Cycle"), QStringLiteral("1234") }, { QStringLiteral("Time"), QStringLiteral("18,5") },
                { QStringLiteral("Temperature"), QStringLiteral("134,2") },
                { QStringLiteral("Package"), QStringLiteral("P-12") }, { QStringLiteral("Book"), QStringLiteral("12") },
                { QStringLiteral("Sheet"), QStringLiteral("34") },
                { QStringLiteral("Prog_number"), QStringLiteral("7") },
                { QStringLiteral("Observations"), QStringLiteral("dented pack") },
                { QStringLiteral("Pexandro_Serial"), QStringLiteral("PX-00012") },
                { QStringLiteral("ImageInd"), QStringLiteral("View Image") },
                { QStringLiteral("ImageSave"), chemtest::jpeg(1000, 801) } });
    }

    // Measures `window` as it shows now, named `name` in the report and its picture.
    void survey(const QWidget& window, const std::string& name, double scale)
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        uitest::PictureIfAsked(window, name, scale);
        const std::string report = uitest::MisfitReport(window);
        EXPECT_TRUE(report.empty()) << name << ":" << report;
    }

    // Each window that a command opens is measured as `command` (the windows it opens in
    // turn as `command` and their names) and closed again; a pick list opens its editor
    // first, the calibration's instructions are accepted.
    void surveyEveryWindowOpened(double scale)
    {
        setModalRunner([this, scale](QDialog& dialog) -> int {
            const std::string name = m_depth == 0 ? m_command : m_command + "-" + dialog.objectName().toStdString();
            m_opened[m_command].push_back(dialog.metaObject()->className());
            dialog.show();
            survey(dialog, name, scale);
            ++m_depth;
            if (auto* list = qobject_cast<TFormSearchGroupBase*>(&dialog))
                list->btnNew->click();
            --m_depth;
            dialog.hide();
            return qobject_cast<reports::TfrmTempCalInfo*>(&dialog) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
    }
    // Runs `command` as the window of `name`, expecting the windows of `classes` opened.
    void run(const std::string& name, const std::function<void()>& command, const std::vector<std::string>& classes)
    {
        m_command = name;
        command();
        EXPECT_EQ(m_opened[name], classes) << name;
        m_opened.erase(name);
    }

    std::string m_command;
    int m_depth = 0;
    std::map<std::string, std::vector<std::string>> m_opened;
};

} // namespace

// The screen the windows are measured on is the small one, at the ratio the desktop's
// scaling gives it: at 125 % 1024 x 768 device pixels are 819 x 614 logical ones.
TEST(SmallScreen, IsTheOneTheWindowsAreMeasuredOn)
{
    (void)uitest::app();
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    const double ratio = factor && *factor ? std::atof(factor) : 1.0;
    EXPECT_DOUBLE_EQ(screen->devicePixelRatio(), ratio);
    EXPECT_EQ(screen->geometry().size(),
        QSize(int(uitest::kSmallScreen.width() / ratio), int(uitest::kSmallScreen.height() / ratio)));
    EXPECT_EQ(screen->availableGeometry(), screen->geometry());
    if (ratio == 1.25) {
        EXPECT_EQ(screen->availableGeometry().size(), QSize(819, 614));
    }
}

TEST_F(StationWindowsFit, TheMainWindowAndEachOfItsPages)
{
    storeUsualRows();
    for (const double scale : uitest::WindowScales()) {
        SCOPED_TRACE(scale);
        uitest::ScaledFont font(scale);
        auto bi = startSim("KEx12", {}, "127.0.0.2");
        auto pro = startSim("TEKUPRO", { "--serial-number", "7" }, "127.0.0.3", bi->port());
        TfrmMain& w = openWindowWithAnalyzer();
        ShowMainWindow(w);
        discover("KEx12\tx\t127.0.0.2\tA1\r\nQXtekuPRO\tx\t127.0.0.3\tB1\r\n");
        const int biIndex = indexOfSerial(123);
        const int proIndex = indexOfSerial(7);
        poll(biIndex);
        poll(proIndex);

        choose(QStringLiteral("KEx12 "));
        bi->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 301 } });
        bi->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 302 }, { "elapsed", 1800 } });
        poll(biIndex);
        tick();
        bi->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "negative" } });
        poll(biIndex);
        poll(biIndex);
        tick();
        survey(w, "main-incubation", scale);
        {
            // The title band's texts whole: the service's notice and the user's line.
            const TTitleBand* band = w.toolbar;
            QFont bold = band->font();
            bold.setBold(true);
            const TitleBandPlaces places = PlaceTitleBandTexts(
                band->fontMetrics(), QFontMetrics(bold), band->width(), band->userText(), band->controlsRight());
            const QString shown = places.noticeText.isEmpty()
                ? places.userText
                : places.noticeText + QStringLiteral("||") + places.userText;
            EXPECT_EQ(shown.toStdString(), band->userText().toStdString());
        }

        choose(QStringLiteral("TEKUPRO "));
        pro->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 901 } });
        poll(proIndex);
        tick();
        pro->control({ { "cmd", "pro_finish" }, { "pos", 1 }, { "result", "negative" }, { "level", 5 } });
        poll(proIndex);
        tick();
        pro->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 902 }, { "total", 900 }, { "elapsed", 300 } });
        poll(proIndex);
        tick();
        m_gui->runAll();
        w.page->setCurrentWidget(w.tabPro);
        w.timerProTimer();
        survey(w, "main-pro", scale);

        // Each list with its filters, and with the second row of filters that "Show more" adds.
        const auto surveyFilters = [&](QWidget* page, const std::string& name) {
            survey(w, name, scale);
            for (QToolButton* more : page->findChildren<QToolButton*>()) {
                if (!more->objectName().startsWith(QLatin1String("btnFilterMore")))
                    continue;
                more->click();
                survey(w, name + "-more", scale);
                more->click();
            }
        };
        w.page->setCurrentWidget(w.tabResults);
        surveyFilters(w.tabResults, "main-results");
        w.page->setCurrentWidget(w.tabProResults);
        surveyFilters(w.tabProResults, "main-pro-results");
        w.page->setCurrentWidget(w.tabPexandro);
        w.PageControl1->setCurrentWidget(w.TabSheetScan);
        survey(w, "pexandro-scan", scale);
        w.PageControl1->setCurrentWidget(w.TabSheetIQ);
        surveyFilters(w.TabSheetIQ, "pexandro-sterilization");
        w.PageControl1->setCurrentWidget(w.TabSheetIL);
        surveyFilters(w.TabSheetIL, "pexandro-cleaning");
        closeWindow();
        bi.reset();
        pro.reset();
    }
}

// The windows of the start and each window that a command of the main window opens, as
// the station opens them: with a reader chosen, a stored result and a department's rows.
// The windows of a fixed size are as large as their contents and no larger, so that no
// window manager offers a resize handle.
TEST_F(StationWindowsFit, EveryWindowTheStationOpens)
{
    storeUsualRows();
    (void)sql(dbtest::resultsInsertSql({ .slot = 1, .op = "admin", .ticket = 11 })
        + dbtest::proInsertSql({ .op = "admin", .washer = "Lavamatic", .washerSerial = "LM-2041" }));
    {
        // The operators the user manager lists.
        TUserAccounts accounts(*DataModule1);
        accounts.AddAccount(QStringLiteral("m.fernandez"), QStringLiteral("Ster1l-Room"));
        accounts.AddAccount(QStringLiteral("supervisor.central"), QStringLiteral("Ster1l-Room"));
    }
    auto sim = startSim("KEx12");
    // A temperature chosen on the reader's panel: the calibration can start.
    sim->control({ { "cmd", "set" }, { "unit", 1 }, { "reg", 12 }, { "value", 60 << 8 } });
    for (const double scale : uitest::WindowScales()) {
        SCOPED_TRACE(scale);
        uitest::ScaledFont font(scale);
        {
            // As the start-up makes them.
            TUserAccounts accounts(*DataModule1);
            TfrmSplash splash;
            splash.show();
            survey(splash, "splash", scale);
            splash.ShowWork(Msg("rsupgradetitle"));
            splash.ShowProgress(
                FormatMsg(Msg("rsupgradeindexing"), { QStringLiteral("4"), QStringLiteral("12") }), 0.4);
            survey(splash, "splash-work", scale);
            TfrmSignUp password(accounts);
            password.Mode = TfrmSignUp::ModeFirstAdminPassword;
            password.PresetUserName = QStringLiteral("admin");
            TfrmLogin login(accounts);
            TfrmConfig options(*DataModule1);
            password.show();
            survey(password, "first-password", scale);
            password.hide();
            for (const auto& [window, name] :
                { std::pair<QDialog*, const char*> { &login, "sign-in" }, { &options, "options" } }) {
                window->show();
                survey(*window, name, scale);
                EXPECT_EQ(window->minimumSize(), window->maximumSize()) << name;
                EXPECT_EQ(window->size(), window->sizeHint()) << name;
                window->hide();
            }
        }

        TfrmMain& w = openWindowWithAnalyzer();
        ShowMainWindow(w);
        discover("KEx12\tx\t127.0.0.1\tSIM1\r\n");
        poll();
        choose(QStringLiteral("KEx12 "));
        poll();
        tick();
        surveyEveryWindowOpened(scale);
        const auto action = [&w](const char* name) {
            return [&w, name] {
                QAction* a = w.action(QString::fromLatin1(name));
                ASSERT_TRUE(a->isEnabled()) << name;
                a->trigger();
            };
        };
        run("add-user", action("actAddUser"), { "quorvel::ui::TfrmSignUp" });
        run("change-password", action("actChangePassword"), { "quorvel::ui::TfrmSignUp" });
        run("manage-users", action("actManageUsers"), { "quorvel::ui::TfrmManageUsers" });
        run("options-menu", action("actOptions"), { "quorvel::ui::TfrmConfig" });
        run("about", action("actAbout"), { "quorvel::ui::TfrmAbout" });
        run("control-charts", action("actIQASGraph"), { "quorvel::ui::TTIQASfrm" });
        run("risk-chart", action("actSPRGraph"), { "quorvel::ui::TfrmSprGraph" });
        run("history", action("actHistoricEeprom"), { "quorvel::reports::TfrmHistoricEeprom" });
        run("scan-labels", action("actScanBarcode"), { "quorvel::ui::TfrmScanBarcode" });
        run("sterilizer-pick-list", [&] { incubation().btnSearchGroupSte->click(); },
            { "quorvel::ui::TFormSearchGroupSte", "quorvel::ui::TfrmABMsterilizer" });
        run("washer-pick-list", [&] { w.ProTab->btnSearchGroupClick(); },
            { "quorvel::ui::TFormSearchGroup", "quorvel::ui::TfrmABMwasher" });
        run("calibration", action("actTempCal"), {}); // its confirmation answered OK
        reports::TfrmTempCal* calibration = reports::TempCalWindow(&w, false);
        ASSERT_NE(calibration, nullptr);
        ASSERT_TRUE(calibration->isVisible());
        survey(*calibration, "calibration", scale);
        run("calibration-instructions", [&] { calibration->showInfo(calibration); },
            { "quorvel::reports::TfrmTempCalInfo" });
        {
            // The certificate, as the calibration makes it at its end (it shows it itself).
            reports::TfrmCalReport certificate(calibration);
            certificate.ReaderModel = QStringLiteral("KEx12");
            certificate.ReaderLote = QStringLiteral("0045");
            certificate.ReaderSerie = QStringLiteral("123");
            certificate.SensorLow = 36.8;
            certificate.RealLow = 37.0;
            certificate.SensorHigh = 60.3;
            certificate.RealHigh = 60.0;
            certificate.show();
            survey(certificate, "calibration-certificate", scale);
        }
        delete calibration;

        // The results: the risk score of the current one, and the changes of a changed one.
        w.action(QStringLiteral("actViewResults"))->trigger();
        TResultsPages& pages = *TResultsPages::of(w);
        QTableView* grid = pages.dbgResults;
        QAbstractItemModel* model = grid->model();
        grid->setCurrentIndex(model->index(0, 1));
        run("risk-score", action("actComputeSPR"), { "quorvel::ui::TfrmComputeSPR" });
        const int observations = pages.resultsModel->columnOfField(QStringLiteral("Observations"));
        ASSERT_TRUE(model->setData(model->index(0, observations), QStringLiteral("dented pack"), Qt::EditRole));
        grid->setCurrentIndex(model->index(0, 1));
        grid->findChild<QAction*>(QStringLiteral("actShowChanges"))->trigger();
        TChangesWindow* changes = ChangesWindowOf(grid);
        ASSERT_NE(changes, nullptr);
        survey(*changes, "result-changes", scale);
        changes->close();

        // The picture of a stored reading, from its cell in the list, at half and full size.
        w.page->setCurrentWidget(w.tabPexandro);
        w.PageControl1->setCurrentWidget(w.TabSheetIQ);
        auto* readings = w.TabSheetIQ->findChild<chemical::TIndResultsTab*>();
        ASSERT_NE(readings, nullptr);
        readings->Reload();
        int pictureColumn = -1;
        for (int c = 0; c < readings->model->columnCount(); ++c) {
            if (readings->model->fieldName(c) == QLatin1String("ImageInd"))
                pictureColumn = c;
        }
        ASSERT_GE(pictureColumn, 0);
        readings->cellClick(readings->model->index(0, pictureColumn));
        QPointer<chemical::TfmImageVerif> picture = chemical::fmImageVerif();
        ASSERT_FALSE(picture.isNull());
        picture->FormActivate();
        survey(*picture, "reading-picture", scale);
        picture->imgVerifQuimicoClick();
        survey(*picture, "reading-picture-zoomed", scale);
        delete picture.data();

        // The report preview of the results and of the current one, its pages laid out.
        for (const auto& [command, name] : { std::pair { "actPrintResults", "preview-results" },
                 std::pair { "actPrintCurrentRecord", "preview-current-result" } }) {
            w.action(QString::fromLatin1(command))->trigger();
            QPointer<reports::TReportPreview> preview = w.findChild<reports::TReportPreview*>();
            ASSERT_FALSE(preview.isNull()) << name;
            ASSERT_TRUE(QTest::qWaitFor([&] { return preview->pages()->isClosed(); }, 60000)) << name;
            survey(*preview, name, scale);
            preview->close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return preview.isNull(); }, 5000)) << name;
        }
        setModalRunner({});
        closeWindow();
    }
}
