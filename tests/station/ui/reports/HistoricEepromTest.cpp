// The stored-history window against the reader simulator, and its report.
#include "ui/reports/historiceeprom.h"

#include "ReaderTestSupport.h"
#include "UiTestSupport.h"

#include "data/base/Messages.h"
#include "data/records/WorkingBuffer.h"
#include "devices/Incubator.h"
#include "platform/gui/Desktop.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::reports;
using namespace readertest;
using nlohmann::json;

namespace {

// Twelve lines of a record, then the page count and the record count.
QStringList recordLines(const QString& ticket, const QString& type, const QString& result, const QString& level = {})
{
    // The position of a line is its meaning: 0 ticket, 1 start, 2 end, 3 program, 4 tube, 5
    // result, 6 temperature, 7 protein level, 8 type, 9 date, 10 start time, 11 end time. The
    // ticket is repeated inside several values so that a test can tell which record and which line
    // a text came from.
    return { ticket, QStringLiteral("start ") + ticket, QStringLiteral("end ") + ticket, QStringLiteral("prog"),
        QStringLiteral("3"), result, QStringLiteral("36.9"), level, type, QStringLiteral("date ") + ticket,
        QStringLiteral("st ") + ticket, QStringLiteral("et ") + ticket };
}

// One stored record as the simulator's history_add command takes it. The window shows result 1 as
// positive and 2, the default here, as negative.
json record(
    int ticket, std::uint32_t end, int result = 2, int program = 4, int tube = 1, int level = 0, int threshold = 0)
{
    return { { "ticket", ticket }, { "end", end }, { "duration", 3600 }, { "result", result }, { "program", program },
        { "tube", tube }, { "level", level }, { "threshold", threshold }, { "avg_temp", 369 } };
}

// Keeps the paths it is asked to open and reports success, so the export test can see what would
// be opened without a viewer starting.
class RecordingOpener final : public platform::DocumentOpener {
public:
    bool open(const QString& file) override
    {
        opened << file;
        return true;
    }
    QStringList opened;
};

} // namespace

TEST(HistoricTexts, ModelTitlesLayoutsAndDescriptions)
{
    // Title, layout and description vary independently: TEKUPRO is wide with the pro description,
    // QX3676WL is wide with the bio one. The last row covers an unknown model, which gets an empty
    // title, the wide layout and the bio description.
    const struct {
        const char* model;
        const char* title;
        bool narrow;
        const char* description;
    } cases[] = {
        { "MEVIBIO", "MeviBio", true, "rsdescriptionincubio" },
        { "DRAVEK", "Dravek", true, "rsdescriptionincubio" },
        { "FENRO", "Fenro", true, "rsdescriptionincubio" },
        { "TEKUPRO", "TekuPRO", false, "rsdescriptionincupro" },
        { "QX3676WLLCD", "QX36/76WLLCD", false, "rsdescriptionincubio" },
        { "QX3676WL", "QX36/76WL", false, "rsdescriptionincubio" },
        { "VLAx3", "VLAx3", false, "rsdescriptionincupro" },
        { "KEx12-LCD", "KEx12-LCD", false, "rsdescriptionincubio" },
        { "other", "", false, "rsdescriptionincubio" },
    };
    for (const auto& c : cases) {
        const QString model = QString::fromLatin1(c.model);
        EXPECT_EQ(HistoricModelTitle(model), QString::fromLatin1(c.title)) << c.model;
        EXPECT_EQ(HistoricNarrowLayout(model), c.narrow) << c.model;
        EXPECT_EQ(HistoricDescription(model), Msg(c.description)) << c.model;
    }
}

TEST(HistoricTexts, PageCountFromTheSecondToLastLineAtMostFive)
{
    // One record followed by the two trailing lines, so the text under test is the second to last
    // line and the record count stays 1.
    const auto page = [](const char* pages) {
        QStringList lines = recordLines(QStringLiteral("1"), QStringLiteral("IB"), QStringLiteral("x"));
        return lines << QString::fromLatin1(pages) << QStringLiteral("1");
    };
    // Nine is cut to the limit of five, while 3 and 0 pass unchanged. A reply without lines counts
    // as 0 pages and must not be indexed from its end.
    EXPECT_EQ(HistoryPageCount(page("9")), 5);
    EXPECT_EQ(HistoryPageCount(page("3")), 3);
    EXPECT_EQ(HistoryPageCount(page("0")), 0);
    EXPECT_EQ(HistoryPageCount({}), 0);
    EXPECT_EQ(HistoryRecords(page("1")).size(), 1U);
    // With just the two trailing lines there is no full record before them, so the result is
    // empty.
    EXPECT_TRUE(HistoryRecords({ QStringLiteral("1"), QStringLiteral("0") }).empty());
}

TEST(HistoricTexts, ResultColours)
{
    // The text carries a level after the word, so the style has to be found from part of the text
    // and not from equality.
    const ResultCellStyle negative = HistoricResultStyle(Msg("rsnegative") + QStringLiteral(" <5.5ug"));
    EXPECT_EQ(negative.background, QColor(43, 168, 90));
    EXPECT_EQ(negative.text, QColor(Qt::white));
    EXPECT_EQ(HistoricResultStyle(Msg("rspositive")).background, QColor(214, 43, 116));
    // An invalid colour means the cell gets no background of its own; the text is then black, not
    // white.
    EXPECT_FALSE(HistoricResultStyle(Msg("rscancelled")).background.isValid());
    EXPECT_EQ(HistoricResultStyle(Msg("rscancelled")).text, QColor(Qt::black));
}

TEST(HistoricTexts, ReportVariablesOfTheCheckedRecords)
{
    HistoricReportContext c;
    c.modelTitle = QStringLiteral("KEx12");
    c.description = QStringLiteral("Rapid");
    c.lote = QStringLiteral("0045");
    c.serie = QStringLiteral("123");
    c.currentPage = 2;
    c.pageCount = 5;
    // Three cases, numbered from 1 in the variable names: an IB record, a PRO record with a level,
    // and a PRO record whose level is empty.
    c.checked = { recordLines(QStringLiteral("120"), QStringLiteral("IB"), QStringLiteral("Negative")),
        recordLines(
            QStringLiteral("77"), QStringLiteral("PRO"), QStringLiteral("Positive >10ug"), QStringLiteral("4.5")),
        recordLines(QStringLiteral("76"), QStringLiteral("PRO"), QStringLiteral("Cancelled")) };
    c.now = QDateTime(QDate(2024, 3, 9), QTime(14, 5, 0));
    const QString s = QStringLiteral(": ");
    // For a PRO record the block has no start time and its later fields move up one place:
    // STARTTIME2 gives the readout time, READOUT2 the tube, SAMPLETUBE2 the result and RESULT2 the
    // protein level. A number of 0, one past the checked records, a missing number, a lower-case
    // name and an unknown name all give an empty text.
    const struct {
        const char* name;
        QString expected;
    } cases[] = {
        { "HISTORIC_REPORT", Msg("rshistoriceeprom") },
        { "PAGE", QStringLiteral("Page 2 of 5") },
        { "HEADER1", QStringLiteral("Quorvel     KEx12") },
        { "DESCRIPTION2", QStringLiteral("Rapid") },
        { "SERIAL_NUM1", Msg("rssterilserial") + QStringLiteral(": 0045 123") },
        { "ID1", Msg("rsticketnumber") + QStringLiteral(": 120") },
        { "ID2", Msg("rsticketnumber") + QStringLiteral(": 77") },
        { "PROGRAM1", QStringLiteral("Program: prog") },
        { "DATE1", Msg("rsdate") + QStringLiteral(": date 120") },
        { "STARTTIME1", QStringLiteral("Start time: st 120") },
        { "STARTTIME2", Msg("rsreadouttime") + QStringLiteral(": et 77") },
        { "READOUT1", Msg("rsreadouttime") + QStringLiteral(": et 120") },
        { "READOUT2", QStringLiteral("Sample tube: 3") },
        { "SAMPLETUBE1", QStringLiteral("Sample tube: 3") },
        { "SAMPLETUBE2", QStringLiteral("Positive >10ug") },
        { "RESULT1", QStringLiteral("Negative") },
        { "RESULT2", Msg("rsproteinlevel") + QStringLiteral(": 4.5") },
        { "RESULT3", QString() }, // a protein test without a level
        { "ID4", QString() }, // not checked
        { "ID0", QString() },
        { "id1", QString() },
        { "ID", QString() },
        { "NOPE1", QString() },
    };
    for (const auto& k : cases)
        EXPECT_EQ(HistoricReportValue(QString::fromLatin1(k.name), c), k.expected) << k.name;
    // Just the two ends of the print date are compared; the date and time between them are left
    // open.
    const QString printDate = HistoricReportValue(QStringLiteral("PRINT_DATE"), c);
    EXPECT_TRUE(printDate.startsWith(QStringLiteral("Print date: "))) << uitest::str(printDate);
    EXPECT_TRUE(printDate.endsWith(QStringLiteral(" Hs."))) << uitest::str(printDate);
    (void)s;
}

TEST(HistoricTexts, ObjectsShownForTheCheckedRecords)
{
    // The line numbers do not simply run up to the number of records: with four records LINEH13
    // and LINEV14 are shown, but LINEH14 and LINEV12 are not.
    const auto shown = HistoricVisibleObjects(4);
    for (const char* name : { "Picture1", "LINEV1", "LINEH4", "icono4", "LINEH11", "LINEH13", "LINEV11", "LINEV14" })
        EXPECT_TRUE(shown.count(QString::fromLatin1(name))) << name;
    for (const char* name : { "LINEV5", "icono5", "LINEH14", "LINEV12" })
        EXPECT_FALSE(shown.count(QString::fromLatin1(name))) << name;
    // With nothing checked the picture alone remains.
    EXPECT_EQ(HistoricVisibleObjects(0), (std::set<QString> { QStringLiteral("Picture1") }));
}

namespace {

class HistoryWindow : public ReaderFixture {
protected:
    // The dialogs, the preview function, the template folder and the document opener are set for
    // the whole process, and some of them point into this fixture. TearDown has to undo them
    // before the fixture's members are destroyed.
    void SetUp() override
    {
        (void)uitest::app();
        ReaderFixture::SetUp();
        ui::setDialogs(&m_dialogs);
        setTemplateFolder(QStringLiteral(QUORVEL_APP_DIR));
        // Keeps the report's plain text in place of showing a preview, so a test can search what
        // would have been printed.
        setPreviewFunction([this](QWidget*, const TReport& report) { m_previews << report.plainText(); });
        platform::setDocumentOpener(&m_opener);
    }
    void TearDown() override
    {
        platform::setDocumentOpener(nullptr);
        setPreviewFunction({});
        setTemplateFolder({});
        ui::setDialogs(nullptr);
        // reader() sets this global, and it would otherwise carry over into the next test.
        ActiveIncubatorModel.clear();
        ReaderFixture::TearDown();
    }
    // Starts a simulated reader with the given number of records, newest first. Tickets count down
    // from 1000, end times lie 5000 seconds apart, results alternate and tubes run from 1 to 12.
    // For k = 13 that is ticket 987, result 1 (positive) and tube 2.
    std::shared_ptr<TIncubator> reader(const std::string& model, int records)
    {
        m_sim = startSim(model);
        // Cleared first, so that the page and row counts depend on the records added below and
        // nothing else.
        m_sim->control({ { "cmd", "history_clear" } });
        json list = json::array();
        const std::uint32_t end = readerSeconds(2024, 3, 9, 14, 25, 0);
        for (int k = 0; k < records; ++k)
            list.push_back(record(1000 - k, end - 5000 * k, k % 2 ? 1 : 2, 4, k % 12 + 1));
        if (records > 0)
            m_sim->control({ { "cmd", "history_add" }, { "records", list } });
        auto r = create(*m_sim);
        EXPECT_TRUE(r);
        // EXPECT_TRUE does not end the function, so a failed connection still arrives here with a
        // null pointer.
        ActiveIncubatorModel = r ? r->Model : QString();
        return r;
    }
    // Makes the window without showing it. There is no pause between page reads and at most four
    // tries, which keeps the failing-reader test short.
    std::unique_ptr<TfrmHistoricEeprom> window(std::shared_ptr<TIncubator> r)
    {
        auto w = std::make_unique<TfrmHistoricEeprom>();
        w->Incubator = std::move(r);
        w->PageReadPauseMs = 0;
        w->MaxPageReads = 4;
        // Stopped so that a timer found running after FormShow was started by FormShow; the tests
        // then call timerTimer themselves.
        w->timer->stop();
        return w;
    }
    // Ticks a row as a user would. The row must exist, since topLevelItem returns null for an
    // index outside the list.
    void check(TfrmHistoricEeprom& w, int row) { w.ListView1->topLevelItem(row)->setCheckState(0, Qt::Checked); }
    std::unique_ptr<testdoubles::ReaderSimulator> m_sim;
    uitest::ScriptedDialogs m_dialogs;
    RecordingOpener m_opener;
    QStringList m_previews;
};

} // namespace

TEST_F(HistoryWindow, FirstPageAtOnceTheOthersAtTheFirstTickAndAtMostFive)
{
    // At ten records a page, 65 records make six full pages and one of five. Five pages are kept,
    // so tickets 1000 down to 951 can be reached.
    auto w = window(reader("KEx12", 65)); // seven pages on the reader
    w->FormShow();
    EXPECT_EQ(w->PageCount, 5);
    EXPECT_EQ(w->CurrentPage, 1);
    EXPECT_EQ(w->ListView1->topLevelItemCount(), 10);
    EXPECT_EQ(w->ListView1->topLevelItem(0)->text(0), QStringLiteral("1000"));
    EXPECT_EQ(w->Label1->text(), QStringLiteral("Page 1 of 5"));
    EXPECT_FALSE(w->btnPrev->isEnabled());
    EXPECT_TRUE(w->btnNext->isEnabled());
    EXPECT_FALSE(w->ToolButton1->isEnabled());
    // isHidden is asked because the window itself is never shown; isVisible would be false for its
    // children in either case.
    EXPECT_FALSE(w->ProgressBar1->isHidden());
    EXPECT_TRUE(w->timer->isActive());

    // The tick reads pages 2 to 5, hides the progress bar and stops the timer.
    w->timerTimer();
    EXPECT_FALSE(w->timer->isActive());
    EXPECT_TRUE(w->ProgressBar1->isHidden());
    ASSERT_EQ(w->Pages.size(), 5U);
    for (const auto& page : w->Pages)
        EXPECT_EQ(HistoryRecords(page).size(), 10U);

    w->btnNextClick();
    EXPECT_EQ(w->CurrentPage, 2);
    // The second page starts ten records further on: 1000 - 10 = 990.
    EXPECT_EQ(w->ListView1->topLevelItem(0)->text(0), QStringLiteral("990"));
    EXPECT_EQ(w->Label1->text(), QStringLiteral("Page 2 of 5"));
    EXPECT_TRUE(w->btnPrev->isEnabled());
    w->btnPrevClick();
    EXPECT_EQ(w->ListView1->topLevelItem(0)->text(0), QStringLiteral("1000"));

    // Every page was selected before it was read.
    std::vector<int> selected;
    for (const auto& request : requests(*m_sim, 16, 2))
        selected.push_back(request["values"][1].get<int>());
    // Moving forward and back above added no request, so the page buttons work from the pages
    // already kept.
    EXPECT_EQ(selected, (std::vector<int> { 1, 1, 2, 3, 4, 5 })); // the page count asks with page 1
}

TEST_F(HistoryWindow, OnePageHasNoProgressAndNoPageButtons)
{
    auto w = window(reader("KEx12", 3));
    w->FormShow();
    EXPECT_EQ(w->PageCount, 1);
    EXPECT_EQ(w->ListView1->topLevelItemCount(), 3);
    EXPECT_TRUE(w->ProgressBar1->isHidden());
    EXPECT_FALSE(w->btnPrev->isEnabled());
    EXPECT_FALSE(w->btnNext->isEnabled());
    // With one page there is nothing left to load, so CargarPages must not send anything to the
    // reader.
    const auto before = requests(*m_sim, 16, 2).size();
    w->CargarPages();
    EXPECT_EQ(requests(*m_sim, 16, 2).size(), before);
    // Rows and the result column are drawn by the rules.
    const QTreeWidgetItem* second = w->ListView1->topLevelItem(1);
    // Row 1 has the shaded background of alternate rows, but its result cell keeps the result's
    // colour. Its record has k = 1, so the result is positive; row 0 is negative.
    EXPECT_EQ(second->background(0).color(), QColor(239, 239, 239));
    EXPECT_EQ(second->text(5), Msg("rspositive"));
    EXPECT_EQ(second->background(5).color(), QColor(214, 43, 116));
    EXPECT_EQ(w->ListView1->topLevelItem(0)->background(5).color(), QColor(43, 168, 90));
    EXPECT_TRUE(second->font(5).bold());
}

TEST_F(HistoryWindow, AnEmptyReaderLeavesTheListEmptyAndPrintingOff)
{
    auto w = window(reader("KEx12", 0));
    w->FormShow();
    EXPECT_EQ(w->PageCount, 0);
    EXPECT_EQ(w->ListView1->topLevelItemCount(), 0);
    EXPECT_FALSE(w->ToolButton1->isEnabled());
    // The current page is 0 as well, not page 1 of 0.
    EXPECT_EQ(w->Label1->text(), QStringLiteral("Page 0 of 0"));
}

TEST_F(HistoryWindow, ANarrowModelHidesTheStartTime)
{
    auto w = window(reader("MEVIBIO", 2));
    // Taken before FormShow, which takes 150 off the width when it hides the column.
    const int width = w->width();
    w->FormShow();
    EXPECT_TRUE(w->ListView1->isColumnHidden(1));
    EXPECT_EQ(w->width(), width - 150);
    EXPECT_EQ(w->ModelTitle, QStringLiteral("MeviBio"));
}

TEST_F(HistoryWindow, AReaderThatKeepsFailingDoesNotHoldTheWindow)
{
    auto r = reader("KEx12", 3);
    auto w = window(r);
    // The page count is read; every page read after it gets a Modbus exception.
    m_sim->control({ { "cmd", "fault" }, { "kind", "exception" }, { "count", 50 }, { "function", 3 }, { "skip", 1 } });
    // That this call returns is part of the test: 50 faults are queued, far more than the four
    // tries window() allows.
    w->FormShow();
    EXPECT_EQ(w->ListView1->topLevelItemCount(), 0);
    // Each failed try writes a log line. The escapes are the two UTF-8 bytes of the accented o.
    EXPECT_GE(logCount("*Error conecci\xc3\xb3n con Incubadora"), 4);
}

TEST_F(HistoryWindow, CheckedRecordsAreNumberedInListOrderOnTheReport)
{
    auto w = window(reader("KEx12", 6));
    w->FormShow();
    // Rows 0 and 3 hold tickets 1000 and 997; ticket 999 in row 1 stays unchecked and must not be
    // printed.
    check(*w, 0);
    check(*w, 3);
    EXPECT_TRUE(w->ToolButton1->isEnabled());
    w->ToolButton1Click();
    ASSERT_EQ(m_previews.size(), 1);
    QString text = m_previews.front();
    // The report's text has no-break spaces, which would keep the searches below from matching.
    text.replace(QChar(0xa0), u' ');
    EXPECT_TRUE(text.contains(Msg("rsticketnumber") + QStringLiteral(": 1000"))) << uitest::str(text);
    EXPECT_TRUE(text.contains(Msg("rsticketnumber") + QStringLiteral(": 997"))) << uitest::str(text);
    EXPECT_FALSE(text.contains(QStringLiteral(": 999")));
    EXPECT_TRUE(text.contains(QStringLiteral("Quorvel     KEx12")));
    EXPECT_TRUE(text.contains(QStringLiteral("Page 1 of 1")));
    // The serial number is printed in each record's block, so two checked records give it twice.
    EXPECT_EQ(text.count(Msg("rssterilserial") + QStringLiteral(": 0045 123")), 2);

    // The box checks all six rows, including the two already checked, and clearing it unchecks
    // them all.
    w->CheckBox1->setChecked(true);
    EXPECT_EQ(w->CheckedRecords().size(), 6U);
    w->CheckBox1->setChecked(false);
    EXPECT_TRUE(w->CheckedRecords().empty());
    EXPECT_FALSE(w->ToolButton1->isEnabled());
}

TEST_F(HistoryWindow, PdfExportWritesTheCheckedRecordsAndOpensTheFile)
{
    auto w = window(reader("KEx12", 2));
    w->FormShow();
    check(*w, 1);
    // Given without an extension; the window adds .pdf to the name before writing and opening.
    const auto pdf = m_tmp.path() / "history";
    // A single answer is queued, so the second export below finds none and counts as cancelled.
    m_dialogs.files.push_back(QString::fromStdString(pdf.string()));
    w->ToolButton2Click();
    ASSERT_EQ(m_dialogs.fileRequests.size(), 1U);
    EXPECT_EQ(m_dialogs.fileRequests.front().filter, QStringLiteral("PDF File (*.pdf)"));
    EXPECT_EQ(m_dialogs.fileRequests.front().fileName, QStringLiteral("results"));
    // Written on the report's thread, then opened.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_opener.opened.isEmpty(); }, 30000));
    ASSERT_EQ(m_opener.opened.size(), 1);
    EXPECT_EQ(m_opener.opened.front(), QString::fromStdString(pdf.string()) + QStringLiteral(".pdf"));
    // The dash sends the extracted text to standard output, where it can be searched.
    const auto result = testsupport::run({ "pdftotext", pdf.string() + ".pdf", "-" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Row 1 is ticket 999. Ticket 1000 in row 0 was not checked, so it must be missing from the
    // file.
    EXPECT_NE(result.out.find("Ticket number: 999"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Ticket number: 1000"), std::string::npos) << result.out;

    // A cancelled dialog writes nothing.
    w->ToolButton2Click();
    EXPECT_EQ(m_opener.opened.size(), 1);
}
