// What a new user sees and chooses in the station as the start-up builds it: the data
// panel's captions, the reader selector, the printed results report, the reader history
// and the chemical-indicator result tabs. The main window comes from the start-up's own
// panel list and wiring over a real database in a temporary data folder; the readers are
// simulated and found through the fake discovery service.

#include "ProductionWindow.h"
#include "RowFixtures.h"

#include "chemical/ResultsTabs.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"
#include "data/store/SiteSettings.h"
#include "ui/common/ModalRun.h"
#include "ui/incubation/IncubationTab.h"
#include "ui/incubation/ReaderSelection.h"
#include "ui/mainwindow/Main.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/historiceeprom.h"
#include "ui/results/ResultsTabs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using uitest::str;

namespace {

class StationDisplay : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        reports::setTemplateFolder(QStringLiteral(QUORVEL_APP_DIR)); // the templates lie beside the program
    }
    void TearDown() override
    {
        reports::setPreviewFunction({});
        reports::setTemplateFolder({});
        ProductionWindow::TearDown();
    }
    static QStringList selectorItems(const QComboBox& box)
    {
        QStringList items;
        for (int i = 0; i < box.count(); ++i)
            items << box.itemText(i);
        return items;
    }
    // pdftotext on a prepared report written as PDF: the independent reading of the print.
    std::string printedText(const reports::TReport& report)
    {
        const auto pdf = m_tmp.path() / "printed.pdf";
        EXPECT_TRUE(report.ExportPdf(QString::fromStdString(pdf.string())));
        const auto result = testsupport::run({ "pdftotext", "-layout", pdf.string(), "-" });
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
};

} // namespace

// Every label of the incubation data panel names its field; the required marks follow
// the site level, the others are fixed.
TEST_F(StationDisplay, EveryDataPanelLabelNamesItsField)
{
    RequiredFieldsLevel = 1;
    TfrmMain& w = openWindow();
    const struct {
        const char* label;
        const char* text;
    } cases[] = {
        { "lbl1", "Position:" },
        { "lbl2", "Start time:" },
        { "lbl3", "Final time:" },
        { "lbl4", "Avg. Temp.:" },
        { "lblTicketIdIB", "Ticket number:" },
        { "lbl9", "Result:" },
        { "lbl6", "Brand*:" },
        { "lbl7", "Product code*:" },
        { "lbl8", "Batch*:" },
        { "lblProcess", "Process:" },
        { "lblDValue", "D-Value [min.]:" },
        { "lbl19", "SCBI Status*:" },
        { "lbl11", "Book #:" },
        { "lbl12", "Sheet #:" },
        { "lbl14", "Load number:" },
        { "lbl15", "Program Number:" },
        { "lbl20", "Cycle*:" },
        { "lbl16", "Cycle Parameters:" },
        { "lbl17", "Observations:" },
        { "lbl13", "Sterilizer ID*:" },
        { "lbl18", "Sterilizer Brand*:" },
        { "lbl21", "Serial num.*:" },
        { "lblRequiredIB", "Required Fields(*)" },
    };
    for (const auto& c : cases) {
        const auto* label = w.pnlData->findChild<QLabel*>(QString::fromLatin1(c.label));
        ASSERT_NE(label, nullptr) << c.label;
        EXPECT_EQ(str(label->text()), c.text) << c.label;
    }
    for (const QLabel* label : w.pnlData->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().isEmpty()) << str(label->objectName());
    RequiredFieldsLevel = 0;
}

// With a reader selected the selector keeps naming it; a drop-down left open over a tick
// of the reader timer keeps its rows, and Down, Down, Return picks the second reader.
TEST_F(StationDisplay, SelectorNamesTheSelectedReaderAndAKeyboardChoiceSurvivesATick)
{
    auto first = startSim("KEx3", {}, "127.0.0.2");
    auto second = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", first->port());
    TfrmMain& w = openWindow();
    discover("KEx3\tx\t127.0.0.2\tA1\r\nKEx3\tx\t127.0.0.3\tB1\r\n");
    poll(0);
    poll(1);
    tick();
    QComboBox& box = *w.IncubatorsCBox;
    EXPECT_EQ(str(box.currentText()), "---- Incubators available: 2 ---- ");

    choose(QStringLiteral("KEx3 127.0.0.2"));
    const QString firstLine = box.currentText();
    tick();
    EXPECT_EQ(str(box.currentText()), str(firstLine));
    tick();
    EXPECT_EQ(str(box.currentText()), str(firstLine));
    EXPECT_EQ(str(box.itemText(0)), "---- Incubators available: 2 ---- ");

    // The operator opens the list; the reader timer ticks while it is open.
    box.setFocus();
    box.showPopup();
    QAbstractItemView* list = box.view();
    ASSERT_TRUE(list->isVisible());
    const QStringList dropped = selectorItems(box);
    ASSERT_EQ(dropped.size(), 3);
    EXPECT_EQ(str(dropped[0]), "----");
    tick();
    EXPECT_EQ(str(selectorItems(box).join(u'|')), str(dropped.join(u'|')));
    for (int row = 0; row < list->model()->rowCount(); ++row)
        EXPECT_FALSE(list->model()->index(row, 0).data().toString().isEmpty()) << row;
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    ASSERT_EQ(str(ui::ActiveIncubatorModel), "KEx3");
    EXPECT_EQ(str(ui::ActiveIncubatorSerie), "007");
    EXPECT_EQ(str(box.currentText()), str(dropped[2]));
    tick();
    EXPECT_EQ(str(box.currentText()), str(dropped[2]));
}

// Each result page prints every title and value it lays out, whole (pdftotext finds each
// word of the prepared report in the PDF: nothing split, nothing run off the page), and
// dates the print.
TEST_F(StationDisplay, PrintedResultsKeepEveryWordWholeAndCarryThePrintDate)
{
    const double when = DateTimeToJulianDay(QDateTimeToDateTime(QDateTime(QDate(2025, 3, 14), QTime(15, 9, 26))));
    const QString longText = QStringLiteral("Steam cycle with extended drying phase for wrapped instruments");
    {
        auto lock = DataModule1->Lock();
        db::Connection& db = DataModule1->db1();
        uitest::insertRow(db, "RESULTS",
            { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Start_time"), when },
                { QStringLiteral("Finish_time"), when }, { QStringLiteral("Operator"), QStringLiteral("admin") },
                { QStringLiteral("TicketId"), 4711 }, { QStringLiteral("Brand"), QStringLiteral("Vireo") },
                { QStringLiteral("Sterilizer"), QStringLiteral("Matachana") },
                { QStringLiteral("Steril_serial"), QStringLiteral("SN-77") },
                { QStringLiteral("Conditions"), longText }, { QStringLiteral("Observations"), longText } });
        uitest::insertRow(db, "PRO_RESULTS",
            { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Start_time"), when },
                { QStringLiteral("Finish_time"), when }, { QStringLiteral("Operator"), QStringLiteral("admin") },
                { QStringLiteral("TicketId"), 4712 }, { QStringLiteral("Observations"), longText } });
        int slot = 0;
        for (const char* code : { "MN26", "MNH1" })
            uitest::insertRow(db, "IND_QUIMICOS_RESULTS",
                { { QStringLiteral("Slot"), ++slot }, { QStringLiteral("Date"), when },
                    { QStringLiteral("ExpirationDate"), when }, { QStringLiteral("ProductionDate"), when },
                    { QStringLiteral("Operator"), QStringLiteral("admin") },
                    { QStringLiteral("AddID"), QString::fromLatin1(code) },
                    { QStringLiteral("Observations"), longText } });
    }
    TfrmMain& w = openWindowWithAnalyzer();
    std::string printed;
    QString laidOut;
    reports::setPreviewFunction([&](QWidget*, const reports::TReport& report) {
        printed = printedText(report);
        laidOut = report.plainText();
    });
    const auto splitWords = [](const QString& text) {
        std::set<std::string> out;
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("[\\s\\-]+")), Qt::SkipEmptyParts))
            out.insert(word.toStdString());
        return out;
    };
    const struct {
        const char* name;
        QWidget* page;
        QWidget* inner;
        int level;
        const char* expected; // a value the row prints
    } cases[] = {
        { "results, site level 3", w.tabResults, nullptr, 3, "4711" },
        { "results, site level 2", w.tabResults, nullptr, 2, "4711" },
        { "protein results", w.tabProResults, nullptr, 3, "4712" },
        { "sterilization indicators", w.tabPexandro, w.TabSheetIQ, 3, "Agreed" },
        { "cleaning indicators", w.tabPexandro, w.TabSheetIL, 3, "Agreed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequiredFieldsLevel = c.level;
        w.page->setCurrentWidget(c.page);
        if (c.inner)
            w.PageControl1->setCurrentWidget(c.inner);
        printed.clear();
        w.action(QStringLiteral("actPrintResults"))->trigger();
        ASSERT_FALSE(printed.empty());
        // pdftotext writes ligatures ("ﬁ") as single characters.
        const std::set<std::string> inPdf
            = splitWords(QString::fromStdString(printed).normalized(QString::NormalizationForm_KC));
        for (const std::string& word : splitWords(laidOut))
            EXPECT_TRUE(inPdf.count(word)) << word << "\n" << printed;
        EXPECT_TRUE(inPdf.count(c.expected)) << printed;
        EXPECT_TRUE(inPdf.count("admin")) << printed;
        const QString today = WorkstationDateText(QDateTimeToDateTime(QDateTime::currentDateTime()));
        EXPECT_NE(QString::fromStdString(printed).simplified().indexOf(QStringLiteral("Print date: ") + today), -1)
            << printed;
    }
    RequiredFieldsLevel = 0;
}

// The reader history lists the results its printout shows, drawn as the window's rule
// says: green or crimson with white text, any other result on the window colour.
TEST_F(StationDisplay, ReaderHistoryShowsTheResultsItsPrintoutShows)
{
    auto sim = startSim("KEx3");
    const std::uint32_t end = readertest::readerSeconds(2024, 5, 6, 9, 0, 0);
    nlohmann::json records = nlohmann::json::array();
    // Results 1 positive, 2 negative, 3 cancelled: rows 0..3, the cancelled one on an odd row.
    const int results[] = { 1, 2, 2, 3 };
    for (int k = 0; k < 4; ++k)
        records.push_back(
            { { "ticket", 900 - k }, { "end", end - 5000 * k }, { "duration", 3600 }, { "result", results[k] },
                { "program", 4 }, { "tube", k + 1 }, { "level", 0 }, { "threshold", 0 }, { "avg_temp", 369 } });
    sim->control({ { "cmd", "history_add" }, { "records", records } });
    TfrmMain& w = openWindow();
    discover("KEx3\tx\t127.0.0.1\tSIM1\r\n");
    poll();
    choose(QStringLiteral("KEx3 "));
    poll();
    tick();

    QStringList shown;
    std::vector<QColor> backgrounds;
    std::vector<QColor> cellPixels;
    std::string printout;
    QColor windowColour;
    reports::setPreviewFunction([&](QWidget*, const reports::TReport& report) { printout = printedText(report); });
    setModalRunner([&](QDialog& dialog) {
        auto* history = qobject_cast<reports::TfrmHistoricEeprom*>(&dialog);
        if (!history)
            return int(QDialog::Rejected);
        history->show();
        QElapsedTimer waited;
        waited.start();
        while (history->ListView1->topLevelItemCount() == 0 && waited.elapsed() < 20000)
            QTest::qWait(20);
        QTreeWidget* list = history->ListView1;
        windowColour = list->palette().color(QPalette::Base);
        const QImage picture = list->viewport()->grab().toImage();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            shown << item->text(5);
            backgrounds.push_back(item->background(5).color());
            // A pixel near the left edge of the Result cell, clear of its text.
            const QRect cell = list->visualItemRect(item);
            const int x = list->header()->sectionViewportPosition(5) + 3;
            cellPixels.push_back(picture.pixelColor(x, cell.center().y()));
            item->setCheckState(0, Qt::Checked);
        }
        history->ToolButton1->click();
        return int(QDialog::Accepted);
    });
    w.action(QStringLiteral("actHistoricEeprom"))->setEnabled(true);
    w.action(QStringLiteral("actHistoricEeprom"))->trigger();

    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(str(shown[0]), "Positive");
    EXPECT_EQ(str(shown[1]), "Negative");
    EXPECT_EQ(str(shown[3]), str(Msg("rscancelled")));
    const QColor crimson(214, 43, 116);
    const QColor green(43, 168, 90);
    EXPECT_EQ(backgrounds[0], crimson);
    EXPECT_EQ(backgrounds[1], green);
    EXPECT_EQ(backgrounds[3], windowColour); // an odd row, but the window colour
    // What reaches the screen, not only the item's colour.
    EXPECT_EQ(cellPixels[0], crimson);
    EXPECT_EQ(cellPixels[1], green);
    EXPECT_EQ(cellPixels[3], windowColour);
    // The printout carries the same results.
    EXPECT_NE(printout.find("Positive"), std::string::npos) << printout;
    EXPECT_NE(printout.find("Negative"), std::string::npos) << printout;
}

// The chemical-indicator result tabs show every column title whole and their dates as the
// results tab shows its own.
TEST_F(StationDisplay, ChemicalResultTabsShowWholeTitlesAndTheListsDateFormat)
{
    const QDateTime when(QDate(2025, 3, 14), QTime(15, 9, 26));
    const double julian = DateTimeToJulianDay(QDateTimeToDateTime(when));
    {
        auto lock = DataModule1->Lock();
        DataModule1->db1().execute(
            QStringLiteral("INSERT INTO IND_QUIMICOS_RESULTS (Date, GTIN, Operator, ExpirationDate, ProductionDate, "
                           "Entity, Brand, AddID, Batch, VisualResult, ResultInd, ImageInd, Cycle, Time, "
                           "Temperature, Book, Sheet) VALUES (?1, '', 'admin', ?1, ?1, '', '', 'MN26', '', 0, 0, '', "
                           "'', '', '', '', '')"),
            julian);
        uitest::insertRow(DataModule1->db1(), "RESULTS",
            { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Start_time"), julian },
                { QStringLiteral("Finish_time"), julian }, { QStringLiteral("Operator"), QStringLiteral("admin") } });
    }
    TfrmMain& w = openWindowWithAnalyzer();
    ASSERT_TRUE(w.analyzerPresent());
    auto* sterilization = w.TabSheetIQ->findChild<chemical::TIndResultsTab*>();
    auto* cleaning = w.TabSheetIL->findChild<chemical::TIndResultsTab*>();
    ASSERT_TRUE(sterilization && cleaning);
    w.page->setCurrentWidget(w.tabPexandro);
    w.PageControl1->setCurrentWidget(w.TabSheetIQ);

    for (chemical::TIndResultsTab* tab : { sterilization, cleaning }) {
        QHeaderView* header = tab->grid->horizontalHeader();
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int c = 0; c < tab->model->columnCount(); ++c) {
            if (tab->grid->isColumnHidden(c))
                continue;
            const QString title = tab->model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            QFont font = tab->model->headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>();
            const int needed = QFontMetrics(font).horizontalAdvance(title) + 2 * margin;
            EXPECT_GE(tab->grid->columnWidth(c), needed) << str(title);
        }
    }

    // The same moment as the results tab writes it.
    const TResultsPages* pages = TResultsPages::of(w);
    const QAbstractItemModel* results = pages->dbgResults->model();
    int startColumn = -1;
    for (int c = 0; c < results->columnCount(); ++c) {
        if (results->headerData(c, Qt::Horizontal).toString() == Msg("rsstarttime"))
            startColumn = c;
    }
    ASSERT_GE(startColumn, 0);
    ASSERT_GE(results->rowCount(), 1);
    const QString resultsText = results->index(0, startColumn).data().toString();
    ASSERT_FALSE(resultsText.isEmpty());
    sterilization->Reload();
    ASSERT_EQ(sterilization->model->rowCount(), 1);
    EXPECT_EQ(str(sterilization->model->index(0, 1).data().toString()), str(resultsText));
    const QString dateOnly = sterilization->model->index(0, 4).data().toString();
    EXPECT_TRUE(resultsText.startsWith(dateOnly + QLatin1Char(' '))) << str(dateOnly);
}
