// The station and the analyzer together: the real analyzer host (or the run-sequence
// tests' host with its stand-in scanner device), the scan program stand-in, and our
// calibration fetcher stand-in, started by the scanning window; then the reading window
// reads what they left.
#include "ChemicalTestSupport.h"
#include "RunFixture.h"

#include "chemical/IndicadorQuimico.h"
#include "chemical/ResultsTabs.h"
#include "chemical/scanning.h"
#include "data/base/DataFiles.h"
#include "data/base/Messages.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "setup/AnalyzerFiles.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>

using namespace quorvel;
using namespace quorvel::chemical;
using uitest::str;

namespace {

namespace fs = std::filesystem;

using testsupport::ScopedEnv;

// A USB device list as the kernel shows it, with the one scanner.
void fakeUsb(const fs::path& root, const std::string& serial)
{
    const fs::path device = root / "1-1";
    fs::create_directories(device);
    testsupport::writeFile(device / "idVendor", "1a2b\n");
    testsupport::writeFile(device / "idProduct", "3c4d\n");
    testsupport::writeFile(device / "product", "Pexandro Scanner\n");
    testsupport::writeFile(device / "manufacturer", "Halvestra\n");
    testsupport::writeFile(device / "serial", serial + "\n");
}

void replaceHost(const runfixture::Installation& inst, const fs::path& with)
{
    fs::remove(inst.app / "main");
    fs::copy_file(with, inst.app / "main");
}

void runScanning(const runfixture::Installation& inst)
{
    TfrmScanning window(AnalyzerPrograms { QString::fromStdString(inst.root.path().string()) });
    QTimer::singleShot(120000, &window, [&window] { window.done(99); });
    ASSERT_NE(window.exec(), 99) << "the analyzer did not end";
}

class EndToEnd : public uitest::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        CurrentUser = QStringLiteral("admin");
        CurrentUserLevel = 0;
        m_inst.write();
        cv::Mat scan = runfixture::blankScan(520, 620);
        runfixture::drawStrip(scan, runfixture::gs1("08470001234561"), { 140, 420 }, 30, true);
        m_inst.setScan(scan);
        // The analyzer's output folder is the station's data folder.
        m_savedDataDir = DataDir;
        DataDir = QString::fromStdString(m_inst.data.string()) + QLatin1Char('/');
    }
    void TearDown() override
    {
        DataDir = m_savedDataDir;
        UiFixture::TearDown();
    }
    std::unique_ptr<TfrmQuimico> readingWindow()
    {
        TfrmQuimico::Options o;
        o.dataDir = DataDir;
        o.analyzerKey = QByteArray::fromStdString(runfixture::kKey);
        return std::make_unique<TfrmQuimico>(o, nullptr);
    }
    // A production run of the run-sequence tests' host, its stand-in scanner connected.
    void runTestHost()
    {
        replaceHost(m_inst, TEST_HOST);
        testsupport::TempDir usb;
        fakeUsb(usb.path(), runfixture::kSerial);
        ScopedEnv devices("PEXANDRO_USB_DEVICES", usb.path().string());
        ScopedEnv scanner("PEXANDRO_TEST_SCANNER", runfixture::kSerial);
        ScopedEnv data("QUORVEL_DATA_DIR", m_inst.data.string());
        ::unsetenv("QUORVEL_SETTINGS");
        ::unsetenv("PEXANDRO_TEST_VIEWER");
        runScanning(m_inst);
    }
    // SANE with no backend, whatever this machine has installed or plugged in: the machine's
    // backends are not this project's to vouch for in the sanitizer build.
    fs::path saneWithoutBackends()
    {
        const fs::path noBackend = m_inst.root / "no-sane";
        fs::create_directories(noBackend);
        testsupport::writeFile(noBackend / "dll.conf", "");
        return noBackend;
    }

    runfixture::Installation m_inst;
    QString m_savedDataDir;
};

} // namespace

TEST_F(EndToEnd, AProductionRunIsReadAndStored)
{
    // The fetcher finds the scanner and leaves its calibration for the host.
    const fs::path calibration = m_inst.data / (runfixture::kSerial + "_calibration_file.txt");
    fs::remove(calibration);
    runTestHost();
    EXPECT_EQ(testsupport::readFile(calibration), "[[0.0], [0.0], [0.0]]");
    ASSERT_EQ(m_inst.status(), "0") << m_inst.log();

    auto w = readingWindow();
    ASSERT_TRUE(w->ReadingLoaded) << m_inst.log();
    EXPECT_EQ(str(w->AnalyzerSerial), runfixture::kSerial);
    EXPECT_EQ(str(w->txtGtinQ->text()), "08470001234561");
    EXPECT_EQ(str(w->txtBatch->text()), "L24010721");
    EXPECT_EQ(w->cboResult->currentIndex(), 1); // the magenta ink: rejected
    EXPECT_EQ(w->line(), ProductLine::Sterilization);

    // Disagreeing keeps the run's archive beside the stored row.
    w->btnApply1Click();
    EXPECT_EQ(dbtest::sqlcipherOk(databasePath(),
                  "SELECT Slot, ResultInd, VisualResult, Pexandro_Serial, length(ImageSave) > 0 FROM "
                  "IND_QUIMICOS_RESULTS;"),
        "1|1|0|" + runfixture::kSerial + "|1\n");
    EXPECT_EQ(testsupport::readFile(m_inst.data / "different_results" / "00001_bak_file.kvz"),
        testsupport::readFile(m_inst.data / "to_export" / "bak_file.kvz"));
}

// The demonstration that quorvel-setup --demo-models installs, end to end: its washer strip
// is a cleaning indicator of the maker's table, which the reading window shows in the
// cleaning line with the table's maker, brand and product code, and which is listed with
// the cleaning indicators alone once stored.
TEST_F(EndToEnd, TheDemonstrationsWasherStripIsListedWithTheCleaningIndicators)
{
    const runfixture::Json demo = setup::DemoModels();
    ASSERT_EQ(demo.size(), 1U);
    const std::string gtin = demo.begin().value()["GTIN"][0].get<std::string>();
    m_inst.settings_iqs = demo;
    m_inst.write();
    cv::Mat scan = runfixture::blankScan(520, 620);
    runfixture::drawStrip(scan, runfixture::gs1(gtin), { 140, 420 }, 30, true);
    m_inst.setScan(scan);
    runTestHost();
    ASSERT_EQ(m_inst.status(), "0") << m_inst.log();
    auto w = readingWindow();
    ASSERT_TRUE(w->ReadingLoaded) << m_inst.log();
    EXPECT_EQ(w->line(), ProductLine::Cleaning);
    EXPECT_EQ(str(w->txtEntity->text()), "HALVESTRA");
    EXPECT_EQ(str(w->txtBrand->text()), "ZINDARO");
    EXPECT_EQ(str(w->txtAddID->text()), "MNHU");
    w->btnApplyClick(); // the operator agrees

    for (const ResultsTab page : { ResultsTab::Sterilization, ResultsTab::Cleaning }) {
        TIndResultsTab tab(page, nullptr);
        tab.applyTexts();
        m_module->LoadIndQuimicosResults();
        tab.InitGrid();
        tab.Reload();
        if (page == ResultsTab::Sterilization) {
            EXPECT_EQ(tab.model->rowCount(), 0);
            continue;
        }
        ASSERT_EQ(tab.model->rowCount(), 1);
        EXPECT_EQ(str(tab.model->value(0, QStringLiteral("AddID")).toString()), "MNHU");
    }
}

// Everything real: the calibration fetcher and the analyzer find SANE's file-reading
// virtual device by the installation's scanner name, and this build's scan program scans
// the prepared page from it.
TEST_F(EndToEnd, TheScanProgramOnASaneDeviceGivesAReading)
{
    cv::Mat scan = runfixture::blankScan(520, 620);
    runfixture::drawStrip(scan, runfixture::gs1("08470001234561"), { 140, 420 }, 30, true);
    ASSERT_TRUE(cv::imwrite((m_inst.scans / "page.ppm").string(), scan));
    m_inst.useScanProgram("[Scan]\nDevice = pnm:0\nOutputFolder = C:/ProgramData/quorvel\n"
                          "LogFile = C:/ProgramData/quorvel/scan.log\n[Device options]\nfilename = "
        + (m_inst.scans / "page.ppm").string() + "\n");
    m_inst.moreSettings = "ScannerName = Noname PNM file reader\n";
    m_inst.write();
    ScopedEnv data("QUORVEL_DATA_DIR", m_inst.data.string());
    ScopedEnv sane("SANE_CONFIG_DIR", (m_inst.root / "sane").string());
    ::unsetenv("QUORVEL_SETTINGS");
    ::unsetenv("PEXANDRO_USB_DEVICES");

    runScanning(m_inst);
    EXPECT_EQ(testsupport::readFile(m_inst.data / "pnm-0_calibration_file.txt"), "[[0.0], [0.0], [0.0]]");
    ASSERT_EQ(m_inst.status(), "0") << m_inst.log();
    EXPECT_NE(testsupport::readFile(m_inst.data / "scan.log").find("scanned pnm:0"), std::string::npos);

    auto w = readingWindow();
    ASSERT_TRUE(w->ReadingLoaded) << m_inst.log();
    EXPECT_EQ(str(w->AnalyzerSerial), "pnm-0");
    EXPECT_EQ(str(w->txtGtinQ->text()), "08470001234561");
    EXPECT_EQ(w->cboResult->currentIndex(), 1);
}

TEST_F(EndToEnd, TheRealHostWithoutAScannerReportsIt)
{
    ScopedEnv sane("SANE_CONFIG_DIR", saneWithoutBackends().string());
    ScopedEnv data("QUORVEL_DATA_DIR", m_inst.data.string());
    ::unsetenv("QUORVEL_SETTINGS");
    ::unsetenv("PEXANDRO_USB_DEVICES");
    runScanning(m_inst);
    ASSERT_EQ(m_inst.status(), "21");

    auto w = readingWindow();
    EXPECT_FALSE(w->ReadingLoaded);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].caption), "Error21");
    EXPECT_EQ(str(m_dialogs.boxes[0].text), str(Msg("rserrorscan")));
}

// The real host on an installation that lacks one of its settings files ends before the
// scan, leaving no status file: the reading window names that file, not the scanner, in
// the folder where it must be put (an installation's "bin" is a link to its settings
// folder).
TEST_F(EndToEnd, TheRealHostWithoutItsConfigurationNamesTheMissingFile)
{
    ScopedEnv sane("SANE_CONFIG_DIR", saneWithoutBackends().string());
    ScopedEnv data("QUORVEL_DATA_DIR", m_inst.data.string());
    ::unsetenv("QUORVEL_SETTINGS");
    ::unsetenv("PEXANDRO_USB_DEVICES");
    const fs::path site = m_inst.root / "etc" / "analyzer";
    fs::create_directories(site.parent_path());
    fs::rename(m_inst.bin, site);
    fs::create_directory_symlink(site, m_inst.bin);
    fs::remove(site / "config.ini");
    const fs::path missing = fs::canonical(site) / "config.ini";
    runScanning(m_inst);
    ASSERT_FALSE(m_inst.status().has_value());

    TfrmQuimico::Options o;
    o.dataDir = DataDir;
    o.analyzerKey = QByteArray::fromStdString(runfixture::kKey);
    o.analyzerDir = QString::fromStdString(m_inst.app.string());
    TfrmQuimico w(o, nullptr);
    EXPECT_FALSE(w.ReadingLoaded);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    const std::string text = str(m_dialogs.boxes[0].text);
    EXPECT_NE(text.find(missing.string()), std::string::npos) << text;
    EXPECT_EQ(text.find((m_inst.bin / "config.ini").string()), std::string::npos) << text;
    EXPECT_EQ(text.find(str(Msg("rserrorscan"))), std::string::npos);
}

// The analyzer's configuration names the scan program's folder beside the analyzer,
// which this user may not write into (an installation's program folder): the operator is
// told that folder and what to change, not to reinstall the software.
TEST_F(EndToEnd, AScanProgramFolderThatMayNotBeWrittenIsNamed)
{
    cv::Mat scan = runfixture::blankScan(520, 620);
    runfixture::drawStrip(scan, runfixture::gs1("08470001234561"), { 140, 420 }, 30, true);
    ASSERT_TRUE(cv::imwrite((m_inst.scans / "page.ppm").string(), scan));
    m_inst.useScanProgram("[Scan]\nDevice = pnm:0\nOutputFolder = C:/ProgramData/quorvel\n[Device options]\nfilename = "
        + (m_inst.scans / "page.ppm").string() + "\n");
    m_inst.moreSettings = "ScannerName = Noname PNM file reader\n";
    m_inst.write();
    ScopedEnv data("QUORVEL_DATA_DIR", m_inst.data.string());
    ScopedEnv sane("SANE_CONFIG_DIR", (m_inst.root / "sane").string());
    ::unsetenv("QUORVEL_SETTINGS");
    ::unsetenv("PEXANDRO_USB_DEVICES");
    {
        testsupport::RefusingFolder refusing(m_inst.driver);
        runScanning(m_inst);
    }
    ASSERT_EQ(m_inst.status(), "24") << m_inst.log();

    auto w = readingWindow();
    EXPECT_FALSE(w->ReadingLoaded);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].caption), "Error24");
    const std::string text = str(m_dialogs.boxes[0].text);
    EXPECT_NE(text.find(fs::canonical(m_inst.driver).string()), std::string::npos) << text;
    EXPECT_NE(text.find("[Paths] SCANNER_DRIVER"), std::string::npos) << text;
    EXPECT_EQ(text.find(str(Msg("rsconfigerror"))), std::string::npos) << text;
}

// A result folder this user may not write into (left by another user without the
// group's right to write) keeps the analyzer from leaving even its status: the operator
// is told that folder, not that the scanner is missing.
TEST_F(EndToEnd, AResultFolderThatMayNotBeWrittenIsNamed)
{
    ScopedEnv sane("SANE_CONFIG_DIR", saneWithoutBackends().string());
    ScopedEnv data("QUORVEL_DATA_DIR", m_inst.data.string());
    ::unsetenv("QUORVEL_SETTINGS");
    ::unsetenv("PEXANDRO_USB_DEVICES");
    fs::create_directories(m_inst.results());
    testsupport::writeFile(m_inst.results() / "IndicadorQuimico_0.jpg", "an earlier reading's");
    testsupport::RefusingFolder refusing(m_inst.results());
    runScanning(m_inst);
    ASSERT_FALSE(m_inst.status().has_value()) << m_inst.log();

    auto w = readingWindow();
    EXPECT_FALSE(w->ReadingLoaded);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    const std::string text = str(m_dialogs.boxes[0].text);
    EXPECT_NE(text.find(fs::canonical(m_inst.results()).string()), std::string::npos) << text;
    EXPECT_NE(text.find("[Export] EXPORT_FOLDER"), std::string::npos) << text;
    EXPECT_EQ(text.find(str(Msg("rserrorscan"))), std::string::npos) << text;
}

TEST(CalibrationFetcher, KeepsAnExistingFileAndNeedsAScanner)
{
    testsupport::TempDir root;
    const fs::path main = root / "main";
    fs::create_directories(main);
    fs::create_directories(root / "data");
    testsupport::TempDir usb;
    fakeUsb(usb.path(), "SN7");
    // Without the USB scanner the fetcher looks among SANE's devices: a SANE with no backend.
    fs::create_directories(root / "sane");
    testsupport::writeFile(root / "sane" / "dll.conf", "");
    const std::string fetcher = CALIB_FETCHER;
    const auto run = [&](const std::string& devices) {
        return testsupport::run(
            { "/usr/bin/env", "-u", "QUORVEL_SETTINGS", "QUORVEL_DATA_DIR=" + (root / "data").string(),
                "PEXANDRO_USB_DEVICES=" + devices, "SANE_CONFIG_DIR=" + (root / "sane").string(), fetcher });
    };
    EXPECT_EQ(run(usb.path().string()).exitCode, 0);
    EXPECT_EQ(testsupport::readFile(root / "data" / "SN7_calibration_file.txt"), "[[0.0], [0.0], [0.0]]");
    testsupport::writeFile(root / "data" / "SN7_calibration_file.txt", "[[1.0], [0.0], [0.0]]");
    EXPECT_EQ(run(usb.path().string()).exitCode, 0);
    EXPECT_EQ(testsupport::readFile(root / "data" / "SN7_calibration_file.txt"), "[[1.0], [0.0], [0.0]]");
    EXPECT_EQ(run((root / "no-usb").string()).exitCode, 1);
}
