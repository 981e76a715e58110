// A chemical-indicator reading through the main window as the start-up builds it: its
// analyze command runs this build's analyzer, which scans a page from SANE's file device
// as a site's scanner would give it, and the reading window that the command then shows
// tells what the analyzer found on the page.
#include "ProductionWindow.h"
#include "RunFixture.h"

#include "chemical/AnalyzerPage.h"
#include "chemical/IndicadorQuimico.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "installation/Installation.h"
#include "ui/common/ModalRun.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <optional>

using namespace quorvel;
using namespace quorvel::chemical;
using quorvel::ui::TfrmMain;
using uitest::str;

namespace {

namespace fs = std::filesystem;

class ProductionReading : public uitest::ProductionWindow {
protected:
    void TearDown() override
    {
        ui::setModalRunner({});
        ProductionWindow::TearDown();
    }

    // The analyzer's installation: the station's program folder, the station's key, the
    // station's data folder as its output folder, and the build's scan program on SANE's
    // file device scanning `page`. The analyzer takes its folders from the environment
    // that the station passes on, which is set before the window starts its threads (the
    // service watch runs systemctl every few seconds) and given back only after they
    // ended: setenv beside a thread that reads the environment may crash the program.
    TfrmMain& openWithAnalyzer(const cv::Mat& page)
    {
        m_dataEnv.emplace("QUORVEL_DATA_DIR", dataPath().string());
        m_saneEnv.emplace("SANE_CONFIG_DIR", (m_inst.root / "sane").string());
        ::unsetenv("QUORVEL_SETTINGS");
        ::unsetenv("PEXANDRO_USB_DEVICES");
        m_inst.key = installation().analyzerResultKey();
        m_inst.config.set("Paths", "OUTPUT", dataPath().string());
        const fs::path file = m_inst.scans / "page.ppm";
        EXPECT_TRUE(cv::imwrite(file.string(), page));
        m_inst.useScanProgram("[Scan]\nDevice = pnm:0\nOutputFolder = C:/ProgramData/quorvel\n"
                              "LogFile = C:/ProgramData/quorvel/scan.log\n[Device options]\nfilename = "
            + file.string() + "\n");
        m_inst.moreSettings = "ScannerName = Noname PNM file reader\n";
        m_inst.write();
        return openWindow(QString::fromStdString(m_inst.root.path().string()));
    }
    std::string analyzerLog() const
    {
        const fs::path log = dataPath() / "pexandro.log";
        return fs::exists(log) ? testsupport::readFile(log) : std::string();
    }

    runfixture::Installation m_inst;
    // Given back when the fixture goes, after TearDown closed the window and its threads.
    std::optional<testsupport::ScopedEnv> m_dataEnv;
    std::optional<testsupport::ScopedEnv> m_saneEnv;
};

struct ReadingSeen {
    bool noteShown = false;
    QString note;
    int automaticResult = -1;
    QString banner;
    QColor bannerColour;
};

} // namespace

// A page with a good strip and one whose code no reader can read: the operator gets the
// good strip's reading, and the window says that one code was found but not read and asks
// for the scan again; the reading is stored as any other.
TEST_F(ProductionReading, ACodeFoundButNotReadIsToldInTheReadingWindow)
{
    cv::Mat page = runfixture::blankScan(900, 760);
    runfixture::drawStrip(page, runfixture::gs1("08470009876543"), { 140, 400 }, 0, false);
    const std::string damaged = runfixture::gs1("08470001234561", "L99");
    runfixture::drawStrip(page, damaged, { 140, 820 }, 0, true);
    runfixture::damageCode(page, damaged, { 140, 820 });
    TfrmMain& window = openWithAnalyzer(page);
    auto* analyzer = window.findChild<TAnalyzerPage*>(QStringLiteral("AnalyzerPage"));
    ASSERT_NE(analyzer, nullptr);

    // The operator agrees with the readout in the window as the command shows it.
    std::optional<ReadingSeen> seen;
    ui::setModalRunner([&seen](QDialog& dialog) {
        auto* reading = qobject_cast<TfrmQuimico*>(&dialog);
        if (!reading)
            return dialog.exec();
        reading->show();
        seen = ReadingSeen { reading->lblUnreadCodes->isVisible(), reading->lblUnreadCodes->text(),
            reading->cboResult->currentIndex(), reading->lblShowResult->text(),
            reading->lblShowResult->palette().color(QPalette::Window) };
        reading->btnApplyClick();
        return reading->result();
    });
    // An analyzer that never ends must not hold the suite.
    QTimer::singleShot(120000, &window, [] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            modal->done(99);
    });
    analyzer->SpeedButton1->click();

    ASSERT_TRUE(seen.has_value()) << analyzerLog();
    EXPECT_TRUE(seen->noteShown);
    EXPECT_EQ(str(seen->note), str(ui::DisplayedText(ExpandLineBreaks(Msg("rsunreadcode")))));
    EXPECT_EQ(seen->automaticResult, 0);
    EXPECT_EQ(str(seen->banner), str(Msg("rssafe")));
    EXPECT_EQ(seen->bannerColour, QColor(43, 168, 90));
    EXPECT_EQ(sql("SELECT GTIN, ResultInd FROM IND_QUIMICOS_RESULTS;"), "08470009876543|0\n");
    EXPECT_NE(analyzerLog().find("|WARNING|Code found but not read at ("), std::string::npos) << analyzerLog();
}
