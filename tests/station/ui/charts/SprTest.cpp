/*
 * Checks how the incubation times of a cycle's indicators become one score, and how the window and
 * the bulk recompute select rows and store that score. The pure functions come first: minutes give
 * a time score, a D-value may raise it, the counted samples are averaged, and the average picks a
 * level with its text and colours. The window tests then insert rows, fill the form through
 * `Preset`, compute, and apply. Results are read back from the table itself, so rows that must
 * stay untouched are checked too.
 */
#include "ui/charts/spr.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"
#include "data/base/Palette.h"
#include "data/datamodule.h"
#include "data/store/SharedQuery.h"

#include "QueryFixtures.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// One biological indicator of a cycle, finished `minutes` after its start.
struct SprRow {
    // The tests set fields by name in designated initialisers, which C++ accepts only in
    // declaration order, so moving a field breaks those calls. The defaults agree with `preset()`:
    // an untouched row is selected by an untouched preset, and a test changes just the field it is
    // about.
    int slot = 1;
    std::string op = "ana";
    std::string start = "2021-03-01 08:00:00";
    int minutes = 60;
    // The other values used here are 1 for negative and 2 for cancelled.
    int result = 0; // positive
    // 0 marks a positive control, which is listed in the trace but not scored.
    int scbi = 1; // exposed
    int cycle = 5;
    // Stored in the Mode column, which the preset and the recompute read as the incubation program
    // and so as the choice of time limits.
    int mode = 1;
    int process = 1;
    // Stored in thousandths: 1500 means 1.5, which is under the 2.0 where process 1 starts to
    // raise scores, so the default leaves the time score alone.
    int dValue = 1500;
    // An unset optional is stored as NULL and an empty string as empty text; the selection has to
    // treat both alike.
    std::optional<std::string> sterilizer = "Steamy";
    std::optional<std::string> serial = "S-1";
    std::optional<std::string> group = "G1";
    // -1 stands for not computed, so a row that still holds it was not written to.
    int spRisk = -1;
};

// The NULL keyword must stay unquoted, or the column would hold the four letters as text.
std::string optText(const std::optional<std::string>& text)
{
    return text ? dbtest::sqlText(*text) : std::string("NULL");
}

// Values are joined by position, so a column added to the list needs its value at the same place
// below. SQLite works out the finish itself from the start and a modifier such as '+60 minutes'.
std::string insertSql(const SprRow& r)
{
    return "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, "
           "Result, Visual_result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, "
           "Process, DValue, Sync_status, Archive_time, Lote, Nivel, Group_ID, TicketId) VALUES ("
        + std::to_string(r.slot) + ", 7, " + dbtest::sqlText(r.op) + ", julianday(" + dbtest::sqlText(r.start)
        + "), julianday(" + dbtest::sqlText(r.start) + ", '+" + std::to_string(r.minutes) + " minutes'), 'Vireo', "
        + "'KF48', 'B1', " + std::to_string(r.mode) + ", " + std::to_string(r.result) + ", -1, "
        + std::to_string(r.scbi) + ", " + std::to_string(r.spRisk) + ", 605, '', '', " + std::to_string(r.cycle) + ", "
        + optText(r.sterilizer) + ", " + optText(r.serial) + ", " + std::to_string(r.process) + ", "
        + std::to_string(r.dValue) + ", 0, julianday('now'), 'QX3676WL0007', 3, " + optText(r.group) + ", 0);";
}

double julian(const char* text)
{
    return DateTimeToJulianDay(QDateTimeToDateTime(QDateTime::fromString(QLatin1String(text), Qt::ISODate)));
}

// Builds a sample without the database. Times are Julian days, so minutes are divided by the 1440
// in a day; the sum is a rounded double, which the minute count has to tolerate. The D-value is a
// `QVariant` so that a test can pass a missing one.
SprSample sample(int result, int scbi, int minutes, int process = 1, QVariant dValue = 0, int slot = 1)
{
    SprSample s;
    s.slot = slot;
    s.result = result;
    s.scbiStatus = scbi;
    s.start = julian("2021-03-01T08:00:00");
    s.finish = s.start + minutes / 1440.0;
    s.process = process;
    s.dValue = dValue;
    return s;
}

} // namespace

TEST(SprScore, TimeScoreByProgramLimits)
{
    // Each limit belongs to the band below it. Program 1 has limits 60, 120 and 180: 60 minutes
    // still scores 10, 61 scores 30, 121 scores 60, and 181 is past the last limit and scores 101.
    struct Case {
        int program;
        int minutes;
        int score;
    } cases[] = {
        { 1, 0, 10 },
        { 1, 60, 10 },
        { 1, 61, 30 },
        { 1, 120, 30 },
        { 1, 121, 60 },
        { 1, 180, 60 },
        { 1, 181, 101 },
        { 2, 120, 10 },
        { 2, 240, 60 },
        { 2, 241, 101 },
        { 3, 45, 30 },
        { 4, 11, 30 },
        { 5, 90, 30 },
        { 5, 91, 60 },
        { 6, 15, 30 },
        { 6, 21, 101 },
    };
    for (const Case& c : cases) {
        const auto limits = SprTimeLimitsOf(c.program);
        ASSERT_TRUE(limits);
        EXPECT_EQ(SprTimeScore(c.minutes, *limits), c.score) << c.program << " " << c.minutes;
    }
    // Programs without limits return an empty optional, which callers must test before they use
    // it.
    EXPECT_FALSE(SprTimeLimitsOf(0));
    EXPECT_FALSE(SprTimeLimitsOf(7));
    EXPECT_FALSE(SprTimeLimitsOf(14));
}

TEST(SprScore, DValueMakesShortTimesWorse)
{
    // Each process has two thresholds, and a value equal to one is still below it. For process 1,
    // 2.0 changes nothing, 2.001 lifts 10 to 30, and 3.5 lifts 10 straight to 60. A raise stops at
    // 60, and 101 is left as it is. Processes 0, 2 and 6 ignore even a D-value of 99.
    struct Case {
        int score;
        double d;
        int process;
        int adjusted;
    } cases[] = {
        { 10, 2.0, 1, 10 },
        { 10, 2.001, 1, 30 },
        { 10, 3.0, 1, 30 },
        { 10, 3.5, 1, 60 },
        { 30, 2.5, 1, 60 },
        { 30, 3.5, 1, 60 },
        { 60, 99, 1, 60 },
        { 101, 99, 1, 101 },
        { 10, 0.25, 3, 10 },
        { 10, 0.35, 3, 30 },
        { 10, 0.351, 3, 60 },
        { 10, 0.3, 4, 30 },
        { 30, 0.21, 5, 60 },
        { 10, 4, 7, 10 },
        { 10, 6, 7, 30 },
        { 10, 15.5, 8, 60 },
        { 10, 0.3, 10, 30 },
        { 10, 99, 2, 10 },
        { 30, 99, 6, 30 },
        { 10, 99, 0, 10 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SprDValueAdjusted(c.score, c.d, c.process), c.adjusted) << c.score << " " << c.d << " " << c.process;
}

TEST(SprScore, LevelsTextsColoursAndChartValues)
{
    // The pairs sit on both sides of each boundary: 33 and 34, 66 and 67, 100 and 101. A low score
    // is the High level, and only 101, the score of a negative, gives the text "Null", which is a
    // level and not a missing value.
    struct Case {
        int score;
        const char* text;
        int chartValue;
        Rgb colour;
    } cases[] = {
        { 0, "High", -6, ColorCrimson },
        { 33, "High", -6, ColorCrimson },
        { 34, "Medium", -4, ColorOrange },
        { 66, "Medium", -4, ColorOrange },
        { 67, "Low", -2, ColorAmber },
        { 100, "Low", -2, ColorAmber },
        { 101, "Null", 2, ColorGreen },
    };
    for (const Case& c : cases) {
        const SprLevel level = SprLevelOf(c.score);
        EXPECT_EQ(str(level.text), c.text) << c.score;
        EXPECT_EQ(level.chartValue, c.chartValue) << c.score;
        EXPECT_EQ(level.colour, c.colour) << c.score;
    }
    // The text colour varies with the background: black on amber, white on orange.
    EXPECT_EQ(SprLevelOf(80).textColour, (Rgb { 0, 0, 0 }));
    EXPECT_EQ(SprLevelOf(50).textColour, (Rgb { 255, 255, 255 }));
}

TEST(SprScore, WholeMinutesAndCycleNumbers)
{
    const double start = julian("2021-03-01T08:00:00");
    // Seconds are cut off, not rounded: 60 minutes 59 seconds counts as 60. This matters at the
    // limits, where 61 would already score 30 instead of 10 in program 1.
    EXPECT_EQ(SprWholeMinutes(start, julian("2021-03-01T09:00:59")), 60);
    EXPECT_EQ(SprWholeMinutes(start, julian("2021-03-01T09:01:00")), 61);
    EXPECT_EQ(SprWholeMinutes(julian("2021-03-01T09:01:00"), start), 61); // finish before start
    EXPECT_EQ(SprWholeMinutes(start, julian("2021-03-02T08:00:00")), 1440);
    // A finish stored a hair (below half a millisecond) short of the minute still makes it.
    EXPECT_EQ(SprWholeMinutes(start, start + (60.0 * 60000 - 0.4) / 86400000.0), 60);

    EXPECT_EQ(SprCycleNumber(QStringLiteral("12")), 12);
    EXPECT_EQ(SprCycleNumber(QStringLiteral("-3")), -3);
    EXPECT_EQ(SprCycleNumber(QStringLiteral("abc")), 0);
    // The whole text has to be an integer; a leading 1 is not enough.
    EXPECT_EQ(SprCycleNumber(QStringLiteral("1.5")), 0);
    EXPECT_EQ(SprCycleNumber(QString()), 0);
}

TEST(SprScore, AveragesCountedSamplesOnly)
{
    // The average is an integer division that drops the remainder: 10 + 30 + 60 = 100 over 3 gives
    // 33, and 111 over 2 gives 55. In the D-value case 2001 means 2.001, so 10 becomes 30, while
    // the missing value leaves the other 10 alone: 40 / 2 = 20. With no counted sample the score
    // is 0 and no division by zero may happen.
    struct Case {
        const char* what;
        QList<SprSample> samples;
        int count;
        int sum;
        int score;
    } cases[] = {
        { "10, 30 and 60 average to 33", { sample(0, 1, 50), sample(0, 1, 100), sample(0, 1, 150) }, 3, 100, 33 },
        { "10 and 101 average to 55", { sample(0, 1, 50), sample(1, 1, 50) }, 2, 111, 55 },
        { "a negative scores 101 whatever its time", { sample(1, 1, 5), sample(1, 1, 300, 1, 5000) }, 2, 202, 101 },
        { "positive control and cancelled do not count", { sample(0, 1, 50), sample(0, 0, 200), sample(2, 1, 200) }, 1,
            10, 10 },
        { "D-value of the row's process", { sample(0, 1, 50, 1, 2001), sample(0, 1, 50, 1, QVariant()) }, 2, 40, 20 },
        { "nothing counted", { sample(0, 0, 50) }, 0, 0, 0 },
        { "no rows", {}, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        const SprComputation result = ComputeSprScore(c.samples, 1);
        EXPECT_EQ(result.count, c.count) << c.what;
        EXPECT_EQ(result.sum, c.sum) << c.what;
        EXPECT_EQ(result.score, c.score) << c.what;
    }
    // Without a program there are no time limits: nothing counts.
    const SprComputation none = ComputeSprScore({ sample(0, 1, 50), sample(1, 1, 50) }, 0);
    // The second sample is a negative, which needs no time limits for its 101, yet it is not
    // counted either.
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.score, 0);
}

TEST(SprScore, TraceLists)
{
    // The three samples are one counted positive, one cancelled and one negative that was not
    // exposed. The slots have one and two digits to check the column's alignment.
    const SprComputation result
        = ComputeSprScore({ sample(0, 1, 61, 1, 0, 3), sample(2, 1, 90, 1, 0, 11), sample(1, 0, 5, 1, 0, 12) }, 1);
    // Lines are compared character by character, so column widths are part of the result. A
    // counted row gets "+" with its minutes and score; an uncounted one gets "x", blank minutes
    // and "--", though its finish time is still printed. The letters P, N and C come from results
    // 0, 1 and 2, and dates are day first.
    const QStringList expected {
        QStringLiteral("Incubation Prog.: 3h / 60°C (t1=60 / t2=120 / t3=180)"),
        QString(),
        QStringLiteral("+-+-----+---+----------------+--------+-----+-------+"),
        QStringLiteral("| | Pos | R | Start          | Finish | Min | Score |"),
        QStringLiteral("+-+-----+---+----------------+--------+-----+-------+"),
        QStringLiteral("|+|   3 | P | 01/03/21 08:00 |  09:01 |  61 |   30  |"),
        QStringLiteral("|x|  11 | C | 01/03/21 08:00 |  09:30 |     |   --  |"),
        QStringLiteral("|x|  12 | N | 01/03/21 08:00 |  08:05 |     |   --  |"),
        QStringLiteral("+-+-----+---+----------------+--------+-----+-------+"),
        QString(),
        QStringLiteral("Tot: 30 | Samples: 1 | SPR: 30"),
    };
    EXPECT_EQ(result.trace, expected);
}

class SprWindow : public UiFixture {
protected:
    void insert(const SprRow& row) { dbtest::execSql(*m_module, insertSql(row)); }

    // Reads the table directly, without the window's filters or the signed-in operator's limits,
    // so it also sees rows a window would hide. Slots are the map's keys, so a test must give each
    // row its own slot.
    std::map<int, int> scoresBySlot()
    {
        // Held until the function returns, so the read through `db1()` happens entirely under the
        // module's lock.
        auto lock = m_module->Lock();
        const RowSet rows = FetchRows(m_module->db1(), QStringLiteral("SELECT Slot, SP_risk FROM RESULTS"), {});
        std::map<int, int> scores;
        for (qsizetype r = 0; r < rows.rowCount(); ++r)
            scores[rows.value(r, 0).toInt()] = rows.value(r, 1).toInt();
        return scores;
    }

    // The start time carries 08:00, but selection goes by the whole day, so rows from other hours
    // of 1 March match too.
    SprPreset preset(int cycle = 5, const QString& group = QStringLiteral("G1"))
    {
        SprPreset p;
        p.cycle = cycle;
        p.program = 1;
        p.startTime = EncodeDateTime(2021, 3, 1, 8, 0);
        p.group = group;
        p.brand = QStringLiteral("Steamy");
        p.serial = QStringLiteral("S-1");
        return p;
    }
};

TEST_F(SprWindow, SelectsTheCycleOfTheDayAndStoresItsScore)
{
    // Slots 1 and 2 start on the first and last second of the day, and both must be selected.
    // Slots 6 to 11 each miss the preset in one respect only, so a dropped condition in the
    // selection shows up as a wrong count.
    insert({ .slot = 1, .start = "2021-03-01 00:00:00", .minutes = 50 }); // 10
    insert({ .slot = 2, .start = "2021-03-01 23:59:59", .minutes = 100 }); // 30
    insert({ .slot = 3, .minutes = 150 }); // 60
    insert({ .slot = 4, .minutes = 20, .scbi = 0 }); // positive control: listed, not scored
    insert({ .slot = 5, .result = 2 }); // cancelled
    insert({ .slot = 6, .start = "2021-03-02 00:00:00" }); // next day
    insert({ .slot = 7, .cycle = 6 });
    insert({ .slot = 8, .sterilizer = "Other" });
    insert({ .slot = 9, .serial = "S-2" });
    insert({ .slot = 10, .group = "G2" });
    insert({ .slot = 11, .start = "2021-02-28 23:59:59" });

    TfrmComputeSPR window;
    window.Preset(preset());
    EXPECT_EQ(window.Program(), 1);
    EXPECT_EQ(window.dateFrom->date(), QDate(2021, 3, 1));
    // (10 + 30 + 60) / 3, cut to a whole number.
    EXPECT_EQ(window.ComputeSPR(), 33);
    EXPECT_EQ(window.Samples(), 3);
    // Only slots 4 and 5 are listed as uncounted. Rows that fail the selection do not appear in
    // the trace at all.
    EXPECT_EQ(window.memDebug->toPlainText().count(QStringLiteral("|x|")), 2);

    window.btnComputeSPRClick();
    EXPECT_TRUE(window.lblSamples->isVisibleTo(&window));
    EXPECT_EQ(str(window.lblSamples->text()), "Matching samples: 3");
    EXPECT_EQ(str(window.lblSPR->text()), " SPR: High (33)");
    EXPECT_TRUE(window.lblSPR->styleSheet().contains(QStringLiteral("rgb(214, 43, 116)")));
    EXPECT_TRUE(window.btnApply->isEnabled());
    EXPECT_TRUE(m_dialogs.boxes.empty());

    window.btnApplyClick();
    // Apply writes the average to the three counted rows. The control and the cancelled row keep
    // -1 although they belong to the same cycle.
    const std::map<int, int> expected { { 1, 33 }, { 2, 33 }, { 3, 33 }, { 4, -1 }, { 5, -1 }, { 6, -1 }, { 7, -1 },
        { 8, -1 }, { 9, -1 }, { 10, -1 }, { 11, -1 } };
    EXPECT_EQ(scoresBySlot(), expected);
}

TEST_F(SprWindow, NoMatchingSamplesLeavesApplyOff)
{
    insert({ .slot = 1, .scbi = 0 });
    TfrmComputeSPR window;
    window.Preset(preset());
    // Set after `Preset`, which fills this field itself and would overwrite the text.
    window.txtCycle->setText(QStringLiteral("five")); // no integer: cycle 0
    window.btnComputeSPRClick();
    EXPECT_EQ(window.Samples(), 0);
    EXPECT_FALSE(window.btnApply->isEnabled());
    EXPECT_FALSE(window.lblSPR->isVisibleTo(&window));
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), "There are no matching samples.");
    EXPECT_EQ(str(m_dialogs.boxes[0].caption), str(Msg("defaultcaption")));
}

TEST_F(SprWindow, AllNegativeCycleReadsNullAndOperatorsSeeTheirOwnRows)
{
    insert({ .slot = 1, .op = "ana", .result = 1 });
    insert({ .slot = 2, .op = "luis", .minutes = 50 });
    {
        // As ana, only slot 1 is seen. It is a negative, so the average is 101, and Apply must
        // leave luis's row of the same cycle alone.
        dbtest::SignedInAs user(QStringLiteral("ana"), 10);
        TfrmComputeSPR window;
        window.Preset(preset());
        window.btnComputeSPRClick();
        EXPECT_EQ(window.Samples(), 1);
        EXPECT_EQ(str(window.lblSPR->text()), " SPR: Null (101)");
        window.btnApplyClick();
    }
    EXPECT_EQ(scoresBySlot(), (std::map<int, int> { { 1, 101 }, { 2, -1 } }));
    {
        dbtest::SignedInAs admin(QStringLiteral("admin"), 0);
        TfrmComputeSPR window;
        window.Preset(preset());
        // The admin sees both rows: 111 / 2 = 55. The 101 stored by the earlier Apply plays no
        // part, because scores are computed afresh from results and times.
        EXPECT_EQ(window.ComputeSPR(), 55); // 101 and 10
    }
}

TEST_F(SprWindow, MissingTextsMatchEmptyTexts)
{
    // Rows stored before the sterilizer group existed hold no group at all.
    insert({ .slot = 1, .group = std::nullopt });
    insert({ .slot = 2, .group = "" });
    TfrmComputeSPR window;
    window.Preset(preset(5, QString()));
    EXPECT_EQ(window.ComputeSPR(), 10);
    EXPECT_EQ(window.Samples(), 2);
}

TEST_F(SprWindow, SearchButtonTakesThePickListsChoice)
{
    TfrmComputeSPR window;
    window.Preset(preset());
    QString asked;
    // The pick list is a replaceable callback, so the test can answer it without opening a dialog.
    // `asked` is captured by reference and must still exist when the button handler runs.
    window.ShowSearchGroupSte = [&asked](QWidget*, const QString& caption) {
        asked = caption;
        // The order is serial, brand, group, which differs from the order of the fields in the
        // preset.
        return SterilizerPick { QStringLiteral("S-9"), QStringLiteral("Autoclavo"), QStringLiteral("G9") };
    };
    window.btnSearchGroupSteClick();
    EXPECT_EQ(str(asked), "Search sterilizer");
    // The choice replaces the list's contents; it is not added to the serial that the preset put
    // there.
    EXPECT_EQ(window.cboSterilSerial->count(), 1);
    EXPECT_EQ(str(window.cboSterilSerial->currentText()), "S-9");
    EXPECT_EQ(str(window.cboSterilizer->currentText()), "Autoclavo");
    EXPECT_EQ(str(window.txtIdentificationcboSTE->currentText()), "G9");

    // Closed without a choice: the three become empty.
    window.ShowSearchGroupSte = [](QWidget*, const QString&) { return SterilizerPick {}; };
    window.btnSearchGroupSteClick();
    // The list keeps one entry whose text is empty, so it is not cleared to zero items.
    EXPECT_EQ(window.cboSterilizer->count(), 1);
    EXPECT_TRUE(window.cboSterilizer->currentText().isEmpty());
}

TEST_F(SprWindow, PresetFromAResultsRow)
{
    insert({ .slot = 4, .start = "2021-03-01 08:30:00", .cycle = 12, .mode = 3, .group = "G7" });
    // The row was inserted behind the module's back, so the results must be loaded before row 0
    // can be read.
    m_module->LoadResults();
    const SprPreset p = SprPresetFromRow(m_module->qryResults.rows(), 0);
    EXPECT_EQ(p.cycle, 12);
    EXPECT_EQ(p.program, 3);
    EXPECT_EQ(str(p.group), "G7");
    EXPECT_EQ(str(p.brand), "Steamy");
    EXPECT_EQ(str(p.serial), "S-1");
    TfrmComputeSPR window;
    window.Preset(p);
    // The list counts from 0 and programs from 1, so program 3 sits at index 2.
    EXPECT_EQ(window.cboProgram->currentIndex(), 2);
    EXPECT_EQ(str(window.txtCycle->text()), "12");
    EXPECT_EQ(window.dateFrom->date(), QDate(2021, 3, 1));
    // A program outside the list leaves none chosen, and nothing can be scored.
    window.Preset({ .cycle = 12,
        .program = 14,
        .startTime = p.startTime,
        .group = p.group,
        .brand = p.brand,
        .serial = p.serial });
    // With no entry chosen the program reads as 0, which has no time limits, so the matching row
    // is not counted and the score stays 0.
    EXPECT_EQ(window.Program(), 0);
    EXPECT_EQ(window.ComputeSPR(), 0);
    EXPECT_EQ(window.Samples(), 0);
}

TEST_F(SprWindow, RecomputeScoresEveryCycleWithItsProgram)
{
    // The two rows of cycle 1 belong to different operators, and they must be averaged together:
    // (10 + 101) / 2 = 55.
    insert({ .slot = 1, .op = "ana", .minutes = 50, .cycle = 1, .mode = 1 }); // 10
    insert({ .slot = 2, .op = "luis", .minutes = 50, .result = 1, .cycle = 1, .mode = 1 }); // 101 -> 55
    insert({ .slot = 3, .minutes = 50, .cycle = 2, .mode = 3 }); // program 3: 50 > 45 -> 60
    insert({ .slot = 4, .minutes = 50, .cycle = 3, .mode = 14 }); // no time limits: kept
    // A cycle with no counted sample must keep its stored 77 and not be reset to 0.
    insert({ .slot = 5, .minutes = 50, .scbi = 0, .cycle = 4, .mode = 1, .spRisk = 77 }); // nothing counted
    dbtest::SignedInAs user(QStringLiteral("ana"), 10); // the recompute covers every operator's rows
    // Counts the cycles that got a score, 1 and 2, and not the three rows written.
    EXPECT_EQ(RecomputeAllSPR(*m_module), 2);
    EXPECT_EQ(scoresBySlot(), (std::map<int, int> { { 1, 55 }, { 2, 55 }, { 3, 60 }, { 4, -1 }, { 5, 77 } }));
}
