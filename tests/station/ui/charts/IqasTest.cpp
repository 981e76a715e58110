#include "ui/charts/IQAS.h"

#include "data/base/DateTimeUtil.h"
#include "data/datamodule.h"
#include "data/store/SharedQuery.h"

#include "QueryFixtures.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QSpinBox>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

QList<long double> ld(std::initializer_list<double> values)
{
    QList<long double> out;
    for (const double v : values)
        out.append(v);
    return out;
}

// Qt compares lists of plain values bytewise, padding of long doubles included: compare values.
std::vector<double> dbl(const QList<long double>& values)
{
    return { values.begin(), values.end() };
}

QList<qsizetype> positions(const QList<IqasPatternPoint>& pattern)
{
    QList<qsizetype> out;
    for (const IqasPatternPoint& p : pattern)
        out.append(p.position);
    return out;
}

QList<qsizetype> range(qsizetype from, qsizetype to)
{
    QList<qsizetype> out;
    for (qsizetype i = from; i <= to; ++i)
        out.append(i);
    return out;
}

QList<long double> valuesOf(const QList<int>& levels)
{
    QList<long double> values;
    for (const int level : levels)
        values.append(IqasReadingValue(QVariant(qint64 { level })));
    return values;
}

// numpy's figures for the four charts of the levels, one "name centre lcl ucl count" line each.
std::map<std::string, std::array<double, 4>> numpyCharts(const QList<int>& levels, int n)
{
    std::string input = std::to_string(n);
    for (const int level : levels)
        input += " " + std::to_string(level);
    const char* script = R"(
import sys
import numpy as np
data = [int(x) for x in sys.stdin.read().split()]
n, levels = data[0], np.array(data[1:], dtype=float)
v = np.log10(np.where(levels <= 0, 1.0, levels) / 10.0)
A2 = {2: 1.88, 3: 1.023, 4: 0.729, 5: 0.577, 6: 0.483, 7: 0.419, 8: 0.373, 9: 0.337, 10: 0.308}
D3 = {2: 0, 3: 0, 4: 0, 5: 0, 6: 0, 7: 0.076, 8: 0.136, 9: 0.184, 10: 0.223}
D4 = {2: 3.267, 3: 2.575, 4: 2.282, 5: 2.115, 6: 2.004, 7: 1.924, 8: 1.864, 9: 1.816, 10: 1.777}
base = v[:20]
c = base.mean()
mr = np.abs(np.diff(base)).mean()
print("I %r %r %r %d" % (c, c - abs(2.66 * mr), c + abs(2.66 * mr), len(v)))
mrs = np.abs(np.diff(v))
m = mrs[:19].mean()
print("MR %r %r %r %d" % (m, 0.0, 3.267 * m, len(mrs)))
g = len(v) // n
groups = v[:g * n].reshape(g, n)
means = groups.mean(axis=1)
ranges = groups.max(axis=1) - groups.min(axis=1)
x, r = means.mean(), ranges.mean()
print("XBAR %r %r %r %d" % (x, x - abs(A2[n] * r), x + abs(A2[n] * r), g))
print("R %r %r %r %d" % (r, D3[n] * r, D4[n] * r, g))
)";
    const testsupport::CommandResult result = testsupport::runPython(script, {}, input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::array<double, 4>> charts;
    std::istringstream lines(result.out);
    std::string name;
    std::array<double, 4> figures {};
    while (lines >> name >> figures[0] >> figures[1] >> figures[2] >> figures[3])
        charts[name] = figures;
    return charts;
}

void expectChart(const IqasChart& chart, const std::array<double, 4>& oracle, const char* what)
{
    ASSERT_TRUE(chart.enough) << what;
    EXPECT_NEAR(static_cast<double>(chart.centre), oracle[0], 1e-12) << what;
    EXPECT_NEAR(static_cast<double>(chart.lcl), oracle[1], 1e-12) << what;
    EXPECT_NEAR(static_cast<double>(chart.ucl), oracle[2], 1e-12) << what;
    EXPECT_EQ(chart.plotted.Count(), static_cast<qsizetype>(oracle[3])) << what;
}

const QList<int> kLevels { 12, 15, 0, 20, 14, 13, 18, 9, 16, 12, 19, 10, 15, 17, 11, 14, 22, 13, 12, 16, 101, 7, 30, 10,
    12, 5, 14, 18, 11, 13, 25, 9, 100, 15, 12, 16, 11 };

} // namespace

TEST(IqasValues, ReadingValuesAndPointLists)
{
    EXPECT_EQ(IqasReadingValue(QVariant(qint64 { 0 })), -1.0L);
    EXPECT_EQ(IqasReadingValue(QVariant()), -1.0L);
    EXPECT_EQ(IqasReadingValue(QVariant(qint64 { -4 })), -1.0L);
    EXPECT_EQ(IqasReadingValue(QVariant(qint64 { 10 })), 0.0L);
    EXPECT_NEAR(static_cast<double>(IqasReadingValue(QVariant(qint64 { 100 }))), 1.0, 1e-15);
    EXPECT_NEAR(static_cast<double>(IqasReadingValue(QVariant(qint64 { 5 }))), std::log10(0.5), 1e-15);

    TIqasPoints points;
    for (int i = 0; i < 4; ++i)
        points.Add(i, i * 10, i * 100);
    EXPECT_EQ(dbl(points.CopyFirst(1).Y()), dbl(ld({ 0, 10 })));
    EXPECT_EQ(points.CopyFirst(3).Count(), 4);
    EXPECT_TRUE(points.CopyFirst(4).IsEmpty());
    EXPECT_TRUE(points.CopyFirst(-1).IsEmpty());
    EXPECT_EQ(dbl(points.ReversedY()), dbl(ld({ 30, 20, 10, 0 })));
    EXPECT_EQ(dbl(points.ReversedZ()), dbl(ld({ 300, 200, 100, 0 })));

    // Groups of 3 from 7 readings: two groups, the seventh reading left out.
    const TIqasPoints groups = IqasGroupedReadings(valuesOf({ 5, 8, 3, 10, 100, 1, 1000 }), 3);
    ASSERT_EQ(groups.Count(), 2);
    // Three below a microgram: the range is the largest minus the smallest, both negative.
    EXPECT_NEAR(static_cast<double>(groups.At(0).z), std::log10(0.8) - std::log10(0.3), 1e-15);
    EXPECT_NEAR(static_cast<double>(groups.At(1).y), (0 + 1 - 1) / 3.0, 1e-15);
    EXPECT_EQ(groups.At(1).x, 0.0L);
}

TEST(IqasValues, FactorsOfGroupedCharts)
{
    EXPECT_EQ(getA2(2), 1.88);
    EXPECT_EQ(getD4(3), 2.575);
    EXPECT_EQ(getD4(5), 2.115);
    EXPECT_EQ(getD3(6), 0);
    EXPECT_EQ(getD3(7), 0.076);
    EXPECT_EQ(getA2(10), 0.308);
    EXPECT_EQ(getD4(10), 1.777);
    EXPECT_EQ(getA2(1), 0);
    EXPECT_EQ(getD4(11), 0);
}

TEST(IqasCharts, LimitsAgreeWithNumpy)
{
    const QList<long double> values = valuesOf(kLevels);
    for (const int n : { 2, 5, 10 }) {
        const auto oracle = numpyCharts(kLevels, n);
        ASSERT_EQ(oracle.size(), 4U);
        if (n == 2) {
            expectChart(CalculateIchart(values), oracle.at("I"), "I");
            expectChart(CalculateMRchart(values), oracle.at("MR"), "MR");
        }
        if (n == 10)
            continue; // 3 groups of 10 = 30: enough
        expectChart(CalculateXBARchart(values, n), oracle.at("XBAR"), "XBAR");
        expectChart(CalculateRchart(values, n), oracle.at("R"), "R");
    }
    const auto ten = numpyCharts(kLevels, 10);
    expectChart(CalculateXBARchart(values, 10), ten.at("XBAR"), "XBAR 10");
    expectChart(CalculateRchart(values, 10), ten.at("R"), "R 10");

    const IqasChart chart = CalculateIchart(values);
    EXPECT_EQ(str(chart.name), "I Chart");
    EXPECT_EQ(chart.plotted.Count(), kLevels.size()); // every reading plotted, the baseline is 20
    EXPECT_EQ(chart.plotted.At(0).x, 1.0L);
}

TEST(IqasCharts, TooFewReadingsTellHowManyAreMissing)
{
    struct Case {
        const char* what;
        IqasChart chart;
        bool enough;
        int missing;
    } cases[] = {
        { "I with 20", CalculateIchart(valuesOf(kLevels.first(20))), true, 0 },
        { "I with 19", CalculateIchart(valuesOf(kLevels.first(19))), false, 1 },
        { "I with none", CalculateIchart({}), false, 20 },
        { "MR with 19", CalculateMRchart(valuesOf(kLevels.first(19))), false, 1 },
        { "XBAR 4 with 25", CalculateXBARchart(valuesOf(kLevels.first(25)), 4), false, 7 },
        { "R 4 with 31", CalculateRchart(valuesOf(kLevels.first(31)), 4), false, 1 },
        { "XBAR 4 with 32", CalculateXBARchart(valuesOf(kLevels.first(32)), 4), true, 0 },
        { "XBAR 3 with none", CalculateXBARchart({}, 3), false, 30 },
        { "R 7 with none", CalculateRchart({}, 7), false, 35 },
        { "XBAR 5 with 30", CalculateXBARchart(valuesOf(kLevels.first(30)), 5), true, 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.chart.enough, c.enough) << c.what;
        if (!c.enough) {
            EXPECT_EQ(c.chart.missing, c.missing) << c.what;
        }
    }
    const IqasChart mr = CalculateMRchart(valuesOf(kLevels.first(20)));
    EXPECT_EQ(mr.plotted.Count(), 19);
    EXPECT_EQ(mr.lcl, 0.0L);
}

TEST(IqasRules, RunOnOneSideOfTheCentre)
{
    // Eight above and one more: fires before the ninth, the run marked.
    IqasRule rule = UpOrDown(ld({ 1, 2, 1, 3, 1, 2, 1, 4, -1 }), 0);
    EXPECT_TRUE(rule.fired);
    EXPECT_EQ(rule.cut, 8);
    EXPECT_EQ(positions(rule.pattern), range(0, 7));
    // The same eight at the very end do not fire.
    EXPECT_FALSE(UpOrDown(ld({ -1, 1, 2, 1, 3, 1, 2, 1, 4 }), 0).fired);
    // A side change restarts the run; values on the centre count for neither side.
    rule = UpOrDown(ld({ 1, 1, -1, -2, 0, -1, -1, -3, -1, -2, -5, 7 }), 0);
    EXPECT_TRUE(rule.fired);
    EXPECT_EQ(rule.cut, 11);
    EXPECT_EQ(positions(rule.pattern), range(2, 10));
    EXPECT_FALSE(UpOrDown(ld({ 1, 1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1 }), 0).fired);
}

TEST(IqasRules, Trend)
{
    IqasRule rule = Monotonic(ld({ 0, 1, 2, 3, 4, 5, 6, 0 }));
    EXPECT_TRUE(rule.fired);
    EXPECT_EQ(rule.cut, 7);
    EXPECT_EQ(positions(rule.pattern), range(1, 6));
    EXPECT_TRUE(Monotonic(ld({ 9, 8, 7, 6, 5, 4, 3, 9 })).fired);
    EXPECT_FALSE(Monotonic(ld({ 0, 1, 2, 3, 4, 5, 6 })).fired); // the run ends on the last value
    // A repeated value ends the rise and counts as the first fall.
    EXPECT_FALSE(Monotonic(ld({ 0, 1, 2, 2, 3, 4, 5, 6, 7 })).fired);
    rule = Monotonic(ld({ 5, 5, 4, 3, 2, 1, 0, 9 }));
    EXPECT_TRUE(rule.fired);
    EXPECT_EQ(rule.cut, 7);
}

TEST(IqasRules, Alternation)
{
    QList<long double> zigzag;
    for (int i = 0; i < 16; ++i)
        zigzag.append(i % 2);
    EXPECT_FALSE(AlternatePattern(zigzag).fired); // fifteen steps, ending on the last value
    zigzag.append(5);
    IqasRule rule = AlternatePattern(zigzag);
    EXPECT_TRUE(rule.fired);
    EXPECT_EQ(rule.cut, 16);
    EXPECT_EQ(positions(rule.pattern), range(1, 15));
    // A repeated value neither counts nor breaks the alternation.
    QList<long double> repeated = zigzag.first(16);
    repeated.insert(5, repeated.at(4));
    EXPECT_FALSE(AlternatePattern(repeated).fired);
    repeated.append(7);
    EXPECT_TRUE(AlternatePattern(repeated).fired);
    // Two steps the same way start the count again.
    QList<long double> broken = zigzag.first(10);
    broken << 2 << 3 << 0 << 1 << 0 << 1 << 0;
    EXPECT_FALSE(AlternatePattern(broken).fired);
}

TEST(IqasRules, BeyondTheLimits)
{
    const IqasRule rule = OffLimits(ld({ 0, 2, 2.5, -1, -1.5, 1 }), -1, 2);
    EXPECT_TRUE(rule.fired);
    EXPECT_EQ(rule.marked, (QList<qsizetype> { 2, 4 }));
    EXPECT_FALSE(OffLimits(ld({ 2, -1, 0 }), -1, 2).fired); // on a limit is not beyond it
}

TEST(IqasRules, EachCutShortensWhatTheLaterRulesSee)
{
    IqasChart chart;
    chart.enough = true;
    chart.centre = 0;
    chart.lcl = -10;
    chart.ucl = 6.5;
    chart.plotted = IqasIndividualReadings(ld({ 1, 2, 3, 4, 5, 6, 7, 8, -1, 20, 30 }));
    const IqasDrawing d = IqasDraw(chart);
    // Run of eight cut at 8; the rising run then cuts at 7; 7 lies above UCL.
    EXPECT_EQ(d.fired, (std::array<bool, 4> { true, true, false, true }));
    EXPECT_EQ(dbl(d.measurements), dbl(ld({ 1, 2, 3, 4, 5, 6, 7 })));
    EXPECT_EQ(d.offLimits, (QList<qsizetype> { 6 }));
    EXPECT_EQ(d.warnings,
        (QStringList { QStringLiteral("Inestability Pattern"), QStringLiteral("Monotonic Pattern"),
            QStringLiteral("The following measurements fall outside the Control Limits.#6") }));
    // The first run's highest point lay past the second cut and was taken off.
    EXPECT_EQ(positions(d.patterns[0]), range(0, 6));
    EXPECT_EQ(positions(d.patterns[1]), range(1, 6));
    EXPECT_TRUE(d.patterns[2].isEmpty());
    EXPECT_EQ(d.uclLine.size(), 7);
    EXPECT_EQ(d.centreLine.at(6), 0.0L);
}

class IqasWindow : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        dbtest::execSql(*m_module,
            "INSERT INTO WASHER (serial, brand, Start_time, Period, measurements, CantInstr, iqasgroup) VALUES "
            "('W-1', 'Acme', julianday('2021-03-01 10:30:00'), 30, 1, 0, 'G1'),"
            "('W-2', 'Lavex', julianday('2021-02-01'), 30, 4, 0, 'G2');");
    }

    // Readings of washer W-1 one hour apart from 2021-03-01 00:00, levels in order.
    void readings(const QList<int>& levels, const std::string& washer = "Acme", int mode = 1, int firstHour = 0)
    {
        std::string sql;
        for (qsizetype i = 0; i < levels.size(); ++i) {
            dbtest::ProRow row;
            row.slot = static_cast<int>(i % 3 + 1);
            const int hour = firstHour + static_cast<int>(i);
            char finish[32];
            std::snprintf(finish, sizeof finish, "2021-03-%02d %02d:30:00", 1 + hour / 24, hour % 24);
            row.start = finish;
            row.finish = finish;
            row.level = levels.at(i);
            row.result = i % 2 ? 3 : 1;
            row.washer = washer;
            row.mode = mode;
            sql += dbtest::proInsertSql(row);
        }
        dbtest::execSql(*m_module, sql);
    }

    std::unique_ptr<TTIQASfrm> window(QDate today = QDate(2021, 3, 3))
    {
        return std::make_unique<TTIQASfrm>(nullptr, [today] { return today; });
    }

    int storedGroupSize(const char* group)
    {
        auto lock = m_module->Lock();
        return m_module->db1()
            .queryValue(
                QStringLiteral("SELECT measurements FROM WASHER WHERE iqasgroup = ?1"), QString::fromLatin1(group))
            ->toInt();
    }
};

TEST_F(IqasWindow, ChoosingAGroupLoadsItsWasherAndPeriod)
{
    auto w = window();
    EXPECT_EQ(str(w->windowTitle()), "HTM01-01");
    EXPECT_EQ(w->pickerUntilDate->date(), QDate(2021, 3, 3));
    EXPECT_FALSE(w->pickerUntilDateChecked->isChecked());
    ASSERT_EQ(w->cboGroup->count(), 2);
    EXPECT_EQ(w->cboGroup->currentIndex(), -1);

    w->cboGroup->setCurrentIndex(1);
    EXPECT_EQ(str(w->cboBrand->currentText()), "Lavex");
    EXPECT_EQ(str(w->cboSerial->currentText()), "W-2");
    EXPECT_EQ(w->pickerFromDate->date(), QDate(2021, 2, 1));
    EXPECT_EQ(w->pickerUntilDate->minimumDate(), QDate(2021, 2, 1));
    EXPECT_EQ(w->spinnerGroupSize->value(), 4);
    EXPECT_EQ(w->graphType->count(), 2);
    EXPECT_EQ(str(w->graphType->itemText(0)), "XBARChart");
    EXPECT_EQ(w->graphType->currentIndex(), -1);
    EXPECT_FALSE(w->PeriodChanged());

    w->cboGroup->setCurrentIndex(0);
    EXPECT_EQ(str(w->cboBrand->currentText()), "Acme");
    EXPECT_EQ(w->spinnerGroupSize->value(), 1);
    EXPECT_EQ(str(w->graphType->itemText(1)), "MRChart");
    EXPECT_FALSE(w->PeriodChanged());
}

TEST_F(IqasWindow, IndividualsChartDrawsReadingsAndLimits)
{
    readings(kLevels.first(20));
    readings({ 50, 50 }, "Other", 1, 30); // another washer
    readings({ 50 }, "Acme", 0, 40); // a quantitative reading
    auto w = window();
    w->cboGroup->setCurrentIndex(0);
    w->graphType->setCurrentIndex(0); // IChart
    EXPECT_EQ(str(w->chartLbl->text()), "I Chart");

    const IqasChart expected = CalculateIchart(valuesOf(kLevels.first(20)));
    const IqasDrawing drawing = IqasDraw(expected);
    ASSERT_EQ(w->iqasChartLineSeries1->count(), drawing.measurements.size());
    for (qsizetype i = 0; i < drawing.measurements.size(); ++i) {
        EXPECT_EQ(w->iqasChartLineSeries1->at(i).x(), i);
        EXPECT_DOUBLE_EQ(w->iqasChartLineSeries1->at(i).y(), static_cast<double>(drawing.measurements.at(i)));
        EXPECT_DOUBLE_EQ(w->UCL->at(i).y(), static_cast<double>(expected.ucl));
        EXPECT_DOUBLE_EQ(w->LCL->at(i).y(), static_cast<double>(expected.lcl));
        EXPECT_DOUBLE_EQ(w->Cero->at(i).y(), static_cast<double>(expected.centre));
    }
    EXPECT_EQ(w->UCL->count(), w->iqasChartLineSeries1->count());
    EXPECT_EQ(w->Centre(), expected.centre);
    EXPECT_EQ(w->UCL->pen().color(), QColor(Qt::red));
    EXPECT_EQ(w->UCL->pen().width(), 4);
    EXPECT_EQ(w->iqasChartLineSeries2->pen().width(), 7);
    EXPECT_EQ(str(w->iqasChartLineSeries1->name()), "Pro Level");
    w->show(); // legend markers are visible only in a shown chart
    EXPECT_FALSE(w->iqasChart->legend()->markers(w->iqasChartLineSeries2).first()->isVisible());
    EXPECT_TRUE(w->iqasChart->legend()->markers(w->Cero).first()->isVisible());
    EXPECT_EQ(w->bottomAxis->tickCount(), static_cast<int>(drawing.measurements.size()) + 1);

    // Today's readings count while the end date is not ticked; a ticked end day is left out.
    w->pickerUntilDateChecked->setChecked(true);
    w->pickerUntilDate->setDate(QDate(2021, 3, 1));
    EXPECT_TRUE(w->getWasherPeriodData().isEmpty());
    w->pickerUntilDate->setDate(QDate(2021, 3, 2));
    EXPECT_EQ(w->getWasherPeriodData().size(), 20);
}

TEST_F(IqasWindow, TooFewReadingsAskForMoreAndSaveNothing)
{
    readings(kLevels.first(19));
    auto w = window();
    w->cboGroup->setCurrentIndex(0);
    w->pickerFromDate->setDate(QDate(2021, 2, 20));
    EXPECT_TRUE(w->PeriodChanged());
    w->graphType->setCurrentIndex(0);
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), "There is not enough data. 1 more measurements are needed.");
    EXPECT_EQ(w->graphType->count(), 2);
    EXPECT_EQ(w->graphType->currentIndex(), -1);
    EXPECT_TRUE(w->Measurements().IsEmpty());
    EXPECT_EQ(w->iqasChartLineSeries1->count(), 0);
    EXPECT_TRUE(w->PeriodChanged());
    auto lock = m_module->Lock();
    EXPECT_EQ(m_module->db1()
                  .queryValue(QStringLiteral("SELECT date(Start_time) FROM WASHER WHERE iqasgroup = 'G1'"))
                  ->toString(),
        QStringLiteral("2021-03-01"));
}

TEST_F(IqasWindow, GroupedChartSavesTheChangedPeriod)
{
    readings(kLevels.first(32));
    auto w = window();
    w->cboGroup->setCurrentIndex(0);
    w->spinnerGroupSize->setValue(4);
    EXPECT_TRUE(w->PeriodChanged());
    EXPECT_EQ(str(w->graphType->itemText(0)), "XBARChart");
    w->graphType->setCurrentIndex(1); // RChart
    EXPECT_EQ(str(w->chartLbl->text()), "R Chart");
    const IqasChart expected = CalculateRchart(valuesOf(kLevels.first(32)), 4);
    EXPECT_EQ(w->UpperLimit(), expected.ucl);
    EXPECT_EQ(w->iqasChartLineSeries1->count(), IqasDraw(expected).measurements.size());
    EXPECT_FALSE(w->PeriodChanged());
    EXPECT_EQ(storedGroupSize("G1"), 4);
    EXPECT_EQ(storedGroupSize("G2"), 4);
}

TEST_F(IqasWindow, WarningsOfTheRulesAreShown)
{
    // 20 baseline readings, then nine in a row above the centre.
    QList<int> levels = kLevels.first(20);
    levels << 100 << 90 << 100 << 95 << 100 << 90 << 100 << 95 << 100;
    readings(levels);
    auto w = window();
    w->cboGroup->setCurrentIndex(0);
    w->graphType->setCurrentIndex(0);
    ASSERT_FALSE(m_dialogs.boxes.empty());
    EXPECT_EQ(str(m_dialogs.boxes[0].text), "Inestability Pattern");
    EXPECT_EQ(str(m_dialogs.boxes[0].caption), "Quorvel");
    const IqasDrawing drawing = IqasDraw(CalculateIchart(valuesOf(levels)));
    EXPECT_EQ(m_dialogs.boxes.size(), static_cast<size_t>(drawing.warnings.size()));
    EXPECT_EQ(w->iqasChartLineSeries1->count(), drawing.measurements.size());
    EXPECT_LT(drawing.measurements.size(), levels.size());
    EXPECT_EQ(w->iqasChartLineSeries2->count(), drawing.patterns[0].size());
    EXPECT_GT(w->iqasChartLineSeries2->count(), 0);
}
