/*
 * Checks how stored risk scores become chart points, axis letters and a scroll range, first on the
 * helper functions alone and then through the real window. The window tests write result rows to
 * the database before they build `TfrmSprGraph`, because the sterilizer list is already filled
 * when the constructor returns. A sterilizer is then chosen, the button handler is called
 * directly, and the series, axes, scroll bar and recorded message boxes are read back.
 */
#include "ui/charts/sprgraph.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/WorkstationFormat.h"
#include "data/datamodule.h"
#include "data/store/SharedQuery.h"

#include "QueryFixtures.h"
#include "UiTestSupport.h"

#include <QCategoryAxis>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollBar>
#include <QValueAxis>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

TEST(SprChart, PointsFollowTheLevelOfEachStoredScore)
{
    // The last score, 33, has a higher cycle number than the first but the same level. It shows
    // that x is the row's position, counted from 1, and that y and colour come from the level and
    // not from the score itself.
    RowSet rows(QStringList { QStringLiteral("Cycle"), QStringLiteral("SP_risk"), QStringLiteral("Finish_time") });
    const double finish = DateTimeToJulianDay(EncodeDateTime(2021, 3, 4, 10, 0));
    for (const int score : { 1, 34, 67, 101, 33 })
        rows.appendRow({ QVariant(qint64 { score + 1000 }), QVariant(qint64 { score }), QVariant(finish) });
    const QList<SprChartPoint> points = SprChartPoints(rows);
    ASSERT_EQ(points.size(), 5);
    const double ys[] = { -6, -4, -2, 2, -6 };
    const QColor colours[] = { QColor(214, 43, 116), QColor(232, 111, 47), QColor(255, 208, 79), QColor(43, 168, 90),
        QColor(214, 43, 116) };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(points[i].x, i + 1);
        EXPECT_EQ(points[i].y, ys[i]);
        EXPECT_EQ(points[i].colour, colours[i]);
    }
    // The finish was stored at 10:00, yet the expected text is built from midnight, so the time of
    // day must not reach the label. A lone carriage return separates the two parts.
    EXPECT_EQ(str(points[0].label), "Cycle: 1001\r" + str(WorkstationDateText(EncodeDateTime(2021, 3, 4))));
}

TEST(SprChart, AxisLettersEntriesAndScrollRange)
{
    EXPECT_EQ(str(SprAxisLabel(-6)), "H");
    EXPECT_EQ(str(SprAxisLabel(-4)), "M");
    EXPECT_EQ(str(SprAxisLabel(-2)), "L");
    EXPECT_EQ(str(SprAxisLabel(2)), "N");
    // Values between or beside the four levels give a blank, so the axis carries letters only
    // where a level lies.
    EXPECT_EQ(str(SprAxisLabel(0)), " ");
    EXPECT_EQ(str(SprAxisLabel(-5)), " ");
    EXPECT_EQ(str(SprSterilizerEntry(QStringLiteral("Steamy"), QStringLiteral("S-1"))), "Steamy [ S-1 ]");

    EXPECT_FALSE(SprScrollRangeFor(0));
    EXPECT_FALSE(SprScrollRangeFor(39));
    // The expected numbers fit a page size of 4000 / (points + 1), rounded, and a maximum of
    // points - 39 + page size. For 41 points that is 4000 / 42 = 95 and 2 + 95 = 97. Below 40
    // points there is no range at all.
    struct Case {
        int points, pageSize, maximum;
    } cases[] = { { 40, 98, 99 }, { 41, 95, 97 }, { 99, 40, 100 }, { 199, 20, 180 } };
    for (const Case& c : cases) {
        const auto range = SprScrollRangeFor(c.points);
        ASSERT_TRUE(range) << c.points;
        EXPECT_EQ(range->minimum, 0);
        EXPECT_EQ(range->pageSize, c.pageSize) << c.points;
        EXPECT_EQ(range->maximum, c.maximum) << c.points;
        EXPECT_EQ(range->largeStep, 40);
    }
}

class SprGraphWindow : public UiFixture {
protected:
    void insert(int slot, int cycle, int score, const std::string& op = "ana", const std::string& brand = "Steamy",
        const std::string& serial = "S-1")
    {
        dbtest::ResultRow row;
        row.slot = slot;
        row.op = op;
        row.cycle = cycle;
        row.spRisk = score;
        row.sterilizer = brand;
        row.sterilSerial = serial;
        // Maps the slot to a day from 01 to 28, so the date exists for whatever positive slot a
        // test passes: slot 8 gives 09, slot 9 gives 10 and slot 28 wraps to 01. The zero is added
        // by hand because `to_string` does not pad.
        row.start = "2021-03-" + std::string(slot % 28 < 9 ? "0" : "") + std::to_string(slot % 28 + 1) + " 08:00:00";
        row.ticket = slot;
        dbtest::execSql(*m_module, dbtest::resultsInsertSql(row));
    }
};

TEST_F(SprGraphWindow, ListsSterilizersWithABrand)
{
    insert(1, 1, 50, "ana", "Steamy", "S-2");
    insert(2, 1, 50, "ana", "Autoclavo", "A-1");
    insert(3, 1, 50, "luis", "Steamy", "S-1");
    // A row with an empty brand must not produce an entry, even though it has a serial.
    insert(4, 1, 50, "ana", "", "X-1");
    {
        TfrmSprGraph window;
        ASSERT_EQ(window.cboSterilizer->count(), 3);
        EXPECT_EQ(str(window.cboSterilizer->itemText(0)), "Autoclavo [ A-1 ]");
        EXPECT_EQ(str(window.cboSterilizer->itemText(1)), "Steamy [ S-1 ]");
        EXPECT_EQ(str(window.cboSterilizer->itemText(2)), "Steamy [ S-2 ]");
        EXPECT_EQ(window.cboSterilizer->currentIndex(), 0);
        EXPECT_EQ(str(window.windowTitle()), "Historical Sterilizer Performance");
        EXPECT_EQ(str(window.lblXAxis->text()), "Performance Evolution\n(Cycle number / Date)");
    }
    // The first window is gone by now, and the new one fills its list for this operator, who owns
    // just slot 3.
    dbtest::SignedInAs user(QStringLiteral("luis"), 10);
    TfrmSprGraph window;
    ASSERT_EQ(window.cboSterilizer->count(), 1);
    EXPECT_EQ(str(window.cboSterilizer->itemText(0)), "Steamy [ S-1 ]");
}

TEST_F(SprGraphWindow, DrawsOnePointPerScoredCycle)
{
    insert(1, 7, 20);
    insert(2, 7, 20); // the same cycle
    insert(3, 3, 101);
    insert(4, 9, 70);
    insert(5, 8, -1); // not computed
    insert(6, 10, 0); // not above 0
    insert(7, 11, 50, "ana", "Steamy", "S-2");
    TfrmSprGraph window;
    window.cboSterilizer->setCurrentIndex(0);
    window.btnShowChartClick();
    EXPECT_FALSE(window.btnShowChart->isEnabled());
    ASSERT_EQ(window.lstSPRData->count(), 3);
    // x is the rank in cycle order, not the cycle number or the slot. Scores 101, 20 and 70 become
    // 2, -6 and -2.
    const QList<QPointF> expected { { 1, 2 }, { 2, -6 }, { 3, -2 } }; // cycles 3, 7, 9
    EXPECT_EQ(window.lstSPRData->points(), expected);
    EXPECT_EQ(window.lstSPRData->pointConfiguration(1).value(QXYSeries::PointConfiguration::Color).value<QColor>(),
        QColor(214, 43, 116));
    EXPECT_TRUE(window.Points()[0].label.startsWith(QStringLiteral("Cycle: 3\r")));
    EXPECT_EQ(str(window.lblSterilMachine->text()), "Steamy S-1");
    // Three points still get a full page of 40, so a short history is not stretched over the
    // width.
    EXPECT_EQ(window.bottomAxis->max(), 40);
    EXPECT_EQ(window.leftAxis->min(), -7);
    EXPECT_EQ(window.leftAxis->max(), 5);
    EXPECT_EQ(window.leftAxis->categoriesLabels(), (QStringList { "H", "M", "L", "N" }));
    // The window is never shown, so `isVisible` would be false for every child. `isVisibleTo`
    // tells whether the widget would appear along with its window.
    EXPECT_FALSE(window.scroll->isVisibleTo(&window));
    EXPECT_TRUE(m_dialogs.boxes.empty());

    // Showing the chart switched the button off; choosing another sterilizer has to switch it on
    // again.
    window.cboSterilizer->setCurrentIndex(1);
    EXPECT_TRUE(window.btnShowChart->isEnabled());
}

TEST_F(SprGraphWindow, NoScoresShowsTheNoDataBox)
{
    insert(1, 1, -1);
    TfrmSprGraph window;
    window.btnShowChartClick();
    EXPECT_EQ(window.lstSPRData->count(), 0);
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), "There is no data to show");
    EXPECT_EQ(str(m_dialogs.boxes[0].caption), "Quorvel");
}

TEST_F(SprGraphWindow, FortyOneCyclesScroll)
{
    // One cycle more than the 40 that fit on a page, each with its own number so that none are
    // merged.
    for (int cycle = 1; cycle <= 41; ++cycle)
        insert(cycle, cycle, 50);
    TfrmSprGraph window;
    window.btnShowChartClick();
    EXPECT_EQ(window.lstSPRData->count(), 41);
    EXPECT_TRUE(window.scroll->isVisibleTo(&window));
    EXPECT_EQ(window.bottomAxis->min(), 0);
    EXPECT_EQ(window.bottomAxis->max(), 40);
    EXPECT_EQ(window.scroll->minimum(), 0);
    // Equals maximum minus page size from the helper's range for 41 points: 97 - 95 = 2.
    EXPECT_EQ(window.scroll->maximum(), 2);
    EXPECT_EQ(window.scroll->pageStep(), 40);
    window.scroll->setValue(2);
    // Both ends move by the scroll value, so the page keeps its width of 40 and the last point, at
    // x = 41, comes into view.
    EXPECT_EQ(window.bottomAxis->min(), 2);
    EXPECT_EQ(window.bottomAxis->max(), 42);
}
