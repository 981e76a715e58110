#include "ChemicalTestSupport.h"
#include "HostileFiles.h"

#include "app/StationWiring.h"
#include "chemical/AnalyzerPage.h"
#include "chemical/IndicadorQuimico.h"
#include "chemical/ResultsTabs.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "installation/Installation.h"
#include "platform/KeepAwake.h"
#include "ui/common/ModalRun.h"
#include "ui/mainwindow/Main.h"

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorvel;
using namespace quorvel::chemical;
using uitest::str;

namespace {

class QuietKeepAwake final : public platform::KeepAwake {
public:
    void stayAwake() override { }
};

class AnalyzerPageTest : public uitest::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        CurrentUser = QStringLiteral("admin");
        CurrentUserLevel = 0;
        MainStarted = true;
        std::filesystem::create_directories(m_app.path() / "main");
        testsupport::writeFile(m_app.path() / "main" / "main", "#!/bin/sh\n");
        ui::TfrmMain::Services services;
        services.appDir = QString::fromStdString(m_app.path().string());
        services.keepAwake = &m_keepAwake;
        services.exit = [](int) {};
        services.panels = { &ui::AttachAnalyzerPage };
        m_main = std::make_unique<ui::TfrmMain>(std::move(services));
        m_page = m_main->findChild<TAnalyzerPage*>(QStringLiteral("AnalyzerPage"));
    }
    void TearDown() override
    {
        m_main.reset();
        MainStarted = false;
        UiFixture::TearDown();
    }
    void add(const char* code)
    {
        auto lock = m_module->Lock();
        m_module->db1().execute(
            QStringLiteral("INSERT INTO IND_QUIMICOS_RESULTS (GTIN, Operator, Entity, Brand, AddID, Batch, Cycle, "
                           "Time, Temperature, Book, Sheet) VALUES ('', 'admin', '', '', ?1, '', '', '', '', '', '')"),
            QString::fromLatin1(code));
    }

    // The message of a run whose analyzer folder holds none of its settings files.
    QString missingSettingsText() const
    {
        QStringList files;
        for (const char* name : { "bin/config.ini", "bin/settings_iqs.conf", "bin/settings_mics.conf", "bin/log.conf" })
            files << QString::fromStdString((m_app.path() / "main" / name).lexically_normal().string());
        return ExpandLineBreaks(FormatMsg(Msg("rsanalyzerfilesmissing"), { files.join(QLatin1Char('#')) }));
    }

    testsupport::TempDir m_app;
    QuietKeepAwake m_keepAwake;
    std::unique_ptr<ui::TfrmMain> m_main;
    TAnalyzerPage* m_page = nullptr;
};

} // namespace

TEST_F(AnalyzerPageTest, TheMainWindowHoldsTheAnalyzePageAndBothResultPages)
{
    ASSERT_NE(m_page, nullptr);
    EXPECT_EQ(str(m_page->lblAnalyze->text()), str(Msg("rsanalyze")));
    EXPECT_EQ(m_page->SpeedButton1->size(), QSize(96, 31));
    // What a screen reader (or the package check, find_widget.py) reads the button by.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(m_page->SpeedButton1);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(str(button->text(QAccessible::Name)), str(Msg("rsanalyze")));
    EXPECT_EQ(m_page->IndQuimicos->parentWidget(), m_main->TabSheetIQ);
    EXPECT_EQ(m_page->IndLavados->parentWidget(), m_main->TabSheetIL);
    EXPECT_EQ(str(m_page->IndQuimicos->banner->text()), str(Msg("rsallresults")));

    // The toolbar's action leads to the analyze page.
    m_main->page->setCurrentIndex(ui::tabIncubationIndex);
    m_main->PageControl1->setCurrentWidget(m_main->TabSheetIL);
    m_main->action(QStringLiteral("actIndQuimicos"))->trigger();
    EXPECT_EQ(m_main->page->currentWidget(), m_main->tabPexandro);
    EXPECT_EQ(m_main->PageControl1->currentWidget(), m_main->TabSheetScan);
    EXPECT_FALSE(m_main->action(QStringLiteral("actPrintResults"))->isEnabled());
}

TEST_F(AnalyzerPageTest, ShowingAResultPageListsItsLine)
{
    add("MN26");
    add("MNHO2");
    m_main->page->setCurrentWidget(m_main->tabPexandro);
    m_main->PageControl1->setCurrentWidget(m_main->TabSheetIL);
    ASSERT_EQ(m_page->IndLavados->model->rowCount(), 1);
    EXPECT_EQ(str(m_page->IndLavados->model->value(0, QStringLiteral("AddID")).toString()), "MNHO2");
    EXPECT_TRUE(m_main->action(QStringLiteral("actPrintResults"))->isEnabled());
    m_main->PageControl1->setCurrentWidget(m_main->TabSheetIQ);
    ASSERT_EQ(m_page->IndQuimicos->model->rowCount(), 1);
    EXPECT_EQ(str(m_page->IndQuimicos->model->value(0, QStringLiteral("AddID")).toString()), "MN26");
}

TEST_F(AnalyzerPageTest, AnAnalyzeCommandThatFindsNothingReopensTheWholeList)
{
    add("MN26");
    add("MNHO2");
    AnalyzeSteps steps = m_page->steps();
    // No analyzer run here: the reading window finds no status file and is not shown; the
    // analyzer folder holds no settings, which it names.
    steps.runScanning = [] {};
    RunAnalyzeCommand(steps);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), str(missingSettingsText()));
    EXPECT_TRUE(m_page->SpeedButton1->isEnabled());
    EXPECT_EQ(m_module->qryIndQuimicosResults.rows().rowCount(), 2);
    EXPECT_EQ(chemtest::logLinesStartingWith(logTexts(), "Pexandro: Analyze").size(), 1u);
}

TEST_F(AnalyzerPageTest, TheButtonRunsTheWholeCommand)
{
    // The program folder's analyzer is a script that cannot be started and has no settings:
    // the scanning window closes at its first tick and the reading window finds no status
    // file, and says which files the analyzer lacks.
    add("MN26");
    m_page->SpeedButton1->click();
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), str(missingSettingsText()));
    EXPECT_TRUE(m_page->SpeedButton1->isEnabled());
    EXPECT_TRUE(m_page->lblAnalyze->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(m_module->qryIndQuimicosResults.rows().rowCount(), 1);
}

// A reading stored while the operator was far down the sterilization list: the list is read
// again a page at a time without a single picture, and both result pages keep the reading
// and the rows their operator was at, also when the page is shown again.
TEST_F(AnalyzerPageTest, AStoredReadingKeepsThePlaceOfTheResultPagesAndReadsNoPictures)
{
    {
        auto lock = m_module->Lock();
        m_module->db1().exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
            "INSERT INTO IND_QUIMICOS_RESULTS (GTIN, Operator, Entity, Brand, AddID, Batch, Cycle, Time, Temperature, "
            "Book, Sheet, ImageInd, ImageSave) SELECT '', 'admin', '', '', 'MN26', 'B' || i, '', '', '', '', '', "
            "'View Image', zeroblob(20000) FROM n"));
    }
    m_main->show();
    m_main->page->setCurrentWidget(m_main->tabPexandro);
    m_main->PageControl1->setCurrentWidget(m_main->TabSheetIQ);
    QCoreApplication::processEvents();
    TIndResultsTab& tab = *m_page->IndQuimicos;
    QTableView* grid = tab.grid;
    while (tab.model->rowCount() <= 700 && tab.model->canFetchMore({}))
        tab.model->fetchMore({});
    int batch = 0;
    for (int c = 0; c < tab.model->columnCount(); ++c)
        batch = tab.model->fieldName(c) == QLatin1String("Batch") ? c : batch;
    grid->setCurrentIndex(tab.model->index(700, batch));
    grid->scrollTo(grid->currentIndex(), QAbstractItemView::PositionAtCenter);
    const int scroll = grid->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    const QString current = tab.model->value(700, QStringLiteral("Batch")).toString();

    m_main->PageControl1->setCurrentWidget(m_main->TabSheetScan);
    AnalyzeSteps steps = m_page->steps();
    // The analyzer's run: what it leaves in the data folder.
    steps.runScanning = [this] {
        chemtest::RunFiles files { dataPath() };
        files.status("0");
        files.image(64, 32);
        chemtest::Indicator indicator;
        indicator.ai = { { "01", "02513486057324" }, { "11", "240115" }, { "17", "261231" }, { "10", "LOT7" },
            { "21", "S1" }, { "240", "MN26" } };
        files.result(chemtest::resultDocument({ indicator }));
    };
    qsizetype readAfterStore = -1;
    QVariant pictureInList;
    steps.runQuimico = [&] {
        TfrmQuimico::Options options;
        options.dataDir = dataDir();
        options.analyzerKey = QByteArray::fromStdString(chemtest::kKey);
        TfrmQuimico reading(options, m_main.get());
        ASSERT_TRUE(reading.ReadingLoaded)
            << (m_dialogs.boxes.empty() ? std::string() : str(m_dialogs.boxes.back().text));
        reading.btnApplyClick();
        readAfterStore = m_module->qryIndQuimicosResults.readStats().rowsRead;
        pictureInList = m_module->qryIndQuimicosResults.value(0, QStringLiteral("ImageSave"));
    };
    RunAnalyzeCommand(steps);
    EXPECT_GT(readAfterStore, 0);
    EXPECT_LE(readAfterStore, SharedQuery::kPageRows);
    EXPECT_NE(pictureInList.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(m_module->qryIndQuimicosResults.rows().rowCount(), 801);

    m_main->PageControl1->setCurrentWidget(m_main->TabSheetIQ);
    QCoreApplication::processEvents();
    ASSERT_TRUE(grid->currentIndex().isValid());
    EXPECT_EQ(tab.model->value(grid->currentIndex().row(), QStringLiteral("Batch")).toString(), current);
    EXPECT_EQ(grid->currentIndex().column(), batch);
    EXPECT_EQ(grid->verticalScrollBar()->value(), scroll);
}

// Whatever another user of the data folder leaves at a name of the analyzer's run (a FIFO,
// a link to a device, a folder, a file larger than such a file can be), the reading window
// that the analyze command builds neither waits on it nor reads it: the reading fails as
// one whose result cannot be read, the log says what lay where, and the command ends at
// once. The note of a failed run's folder is passed over the same way, for the event's own
// message.
TEST_F(AnalyzerPageTest, AFileThatNoAnalyzerLeavesIsNeitherWaitedOnNorReadButToldAsAFailedReading)
{
    namespace fs = std::filesystem;
    int shown = 0;
    ui::setModalRunner([&shown](QDialog&) {
        ++shown;
        return int(QDialog::Rejected);
    });
    const auto guard = qScopeGuard([] { ui::setModalRunner({}); });
    chemtest::Indicator indicator;
    indicator.ai = { { "01", "02513486057324" }, { "10", "LOT7" }, { "240", "MN26" } };
    const std::string document = chemtest::resultDocument({ indicator });
    const QString unreadable = Msg("rsindicatorerror");
    const char* const failed = "PEXANDRO: Excepción al abrir indicador, ";
    const struct {
        const char* name;
        qint64 bound;
        const char* status;
        QString caption; // a dialog's; empty: a message box
        QString text;
        const char* logged;
    } places[] = {
        { kStatusFile, kStatusFileMaxBytes, "0", {}, unreadable, failed },
        { kImageFile, kImageFileMaxBytes, "0", {}, unreadable, failed },
        { kResultFile, kResultFileMaxBytes, "0", {}, unreadable, failed },
        { kUnreadNoteFile, kUnreadNoteMaxBytes, "0", {}, unreadable, failed },
        { kFolderNoteFile, kFolderNoteMaxBytes, "13", QStringLiteral("Error13"), Msg("rsconfigerror"),
            "Pexandro: the note of the folder behind the event is not read: " },
    };
    for (const auto& place : places) {
        const fs::path file = dataPath() / place.name;
        for (const testsupport::Hostile kind : testsupport::kHostileKinds) {
            SCOPED_TRACE(std::string(place.name) + ", " + testsupport::hostileName(kind));
            AnalyzeSteps steps = m_page->steps();
            // The run, and what lies at one of its names when the window reads them.
            steps.runScanning = [&] {
                fs::remove_all(file); // what the case before left there
                chemtest::RunFiles files { dataPath() };
                files.status(place.status);
                files.image(64, 32);
                files.result(document, installation().analyzerResultKey());
                testsupport::writeFile(files.results() / "unread_codes.txt", "1\n412 318\n");
                testsupport::writeFile(
                    files.results() / "unwritable_folder.txt", "13\n/var/lib/quorvel\n[Paths] OUTPUT\n");
                testsupport::makeHostile(file, kind, static_cast<std::uintmax_t>(place.bound));
            };
            m_dialogs.boxes.clear();
            const std::size_t logged = chemtest::logLinesStartingWith(logTexts(), place.logged).size();
            // A reading that waits on such a file waits for ever; a whole reading on a busy
            // machine of the test command takes more than a second.
            EXPECT_TRUE(testsupport::endsWithin(5.0, [&] { RunAnalyzeCommand(steps); }, { file }));
            ASSERT_EQ(m_dialogs.boxes.size(), 1u);
            EXPECT_EQ(str(m_dialogs.boxes[0].text), str(place.text));
            if (!place.caption.isEmpty()) {
                EXPECT_EQ(str(m_dialogs.boxes[0].caption), str(place.caption));
            }
            const std::vector<std::string> lines = chemtest::logLinesStartingWith(logTexts(), place.logged);
            ASSERT_EQ(lines.size(), logged + 1);
            EXPECT_NE(lines.back().find(file.lexically_normal().string()), std::string::npos) << lines.back();
            EXPECT_EQ(shown, 0);
            EXPECT_TRUE(m_page->SpeedButton1->isEnabled());
        }
    }
}
