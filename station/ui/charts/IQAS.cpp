/*
 * Draws control charts of a washer's protein readings and warns about suspicious patterns in them.
 * The first half is plain calculation: readings become base-10 logarithms, a Calculate function
 * turns them into a centre line, limits and plotted points, and IqasDraw applies four rules to the
 * result. The second half is the window. Choosing a washer loads its stored settings, and choosing
 * a graph reads the period, calculates, paints and then saves changed settings. Database access
 * goes through the shared DataModule1, whose lock is held while the rows of a query are read.
 */
#include "ui/charts/IQAS.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "data/store/SharedQuery.h"
#include "ui/common/Dialogs.h"
#include "ui/common/EditHelpers.h"
#include "ui/common/ModalRun.h"
#include "ui/common/ScreenFit.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace quorvel::ui {

namespace {

// a2 scales the mean range into the distance of the limits from the centre of an averages chart.
// d3 and d4 scale it into the lower and upper limit of a ranges chart.
struct Factors {
    double a2, d3, d4;
};

// Standard factors of averages and ranges charts, for n = 2 .. 10.
constexpr Factors kFactors[] = {
    { 1.88, 0, 3.267 },
    { 1.023, 0, 2.575 },
    { 0.729, 0, 2.282 },
    { 0.577, 0, 2.115 },
    { 0.483, 0, 2.004 },
    { 0.419, 0.076, 1.924 },
    { 0.373, 0.136, 1.864 },
    { 0.337, 0.184, 1.816 },
    { 0.308, 0.223, 1.777 },
};

// The table starts at n = 2, so n = 5 reads index 3, the row with 0.577. Other sizes give null,
// which getA2, getD3 and getD4 turn into 0.
const Factors* factorsOf(int n)
{
    if (n < 2 || n > 10)
        return nullptr;
    return &kFactors[n - 2];
}

constexpr long double kIndividualsFactor = 2.66L; // 3 / d2 for moving ranges of two
// The same factor as getD4(2), since a moving range spans two readings.
constexpr long double kMovingRangeD4 = 3.267L;

// Averages only the first count values, so a baseline can be taken from a longer list. The caller
// makes sure that count does not exceed the size; a count of 0 gives 0.
long double mean(const QList<long double>& values, qsizetype count)
{
    long double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += values.at(i);
    return count > 0 ? sum / count : 0;
}

// The refusal shared by the four charts. Only name, enough and missing are set here, so a caller
// has to test enough before using the limits or points.
IqasChart notEnough(QString name, int missing)
{
    IqasChart chart;
    chart.name = std::move(name);
    chart.enough = false;
    chart.missing = missing;
    return chart;
}

// Readings of a grouped chart: groups of n, at least kIqasGroupedReadings readings in them.
std::optional<IqasChart> groupedNotEnough(
    const QString& name, const QList<long double>& values, int n, const TIqasPoints& groups)
{
    // Keeps the division below from dividing by zero when n is 0.
    const int size = std::max(n, 1);
    if (groups.Count() * size >= kIqasGroupedReadings)
        return std::nullopt;
    // Rounds the minimum up to whole groups, because a partly filled group is not counted. With a
    // minimum of 20 and groups of 3, for instance, (20 + 2) / 3 * 3 gives 21, and 19 readings
    // would be reported as 2 short.
    const int needed = (kIqasGroupedReadings + size - 1) / size * size;
    return notEnough(name, needed - static_cast<int>(values.size()));
}

} // namespace

// The stored level is a whole number of tenths: 100 means 10.0 and gives 1. Null, zero and
// negative levels have no usable logarithm and get -1, the same value as the smallest positive
// level, since log10(0.1) is -1.
long double IqasReadingValue(const QVariant& proteinLevel)
{
    const qint64 tenths = proteinLevel.isNull() ? 0 : proteinLevel.toLongLong();
    if (tenths <= 0)
        return -1; // 0.1 microgram
    return std::log10(static_cast<long double>(tenths) / 10.0L);
}

TIqasPoints IqasIndividualReadings(const QList<long double>& values)
{
    TIqasPoints points;
    // The points are numbered from 1 here, while the rules and the painting work with positions
    // from 0.
    for (qsizetype i = 0; i < values.size(); ++i)
        points.Add(static_cast<long double>(i + 1), values.at(i), 0);
    return points;
}

// Cuts the readings into consecutive groups and stores the mean in y and the range, highest minus
// lowest, in z. The readings 1, 3, 2, 6, 4 with n = 2 give means 2 and 4 and ranges 2 and 4; the
// last reading has no partner and is left out. An n below 1 gives no points, which also keeps the
// loop from standing still.
TIqasPoints IqasGroupedReadings(const QList<long double>& values, int n)
{
    TIqasPoints points;
    if (n < 1)
        return points;
    for (qsizetype start = 0; start + n <= values.size(); start += n) {
        long double sum = 0;
        long double low = values.at(start);
        long double high = values.at(start);
        for (qsizetype i = start; i < start + n; ++i) {
            sum += values.at(i);
            low = std::min(low, values.at(i));
            high = std::max(high, values.at(i));
        }
        points.Add(0, sum / n, high - low);
    }
    return points;
}

double getA2(int n)
{
    const Factors* f = factorsOf(n);
    return f ? f->a2 : 0;
}

double getD3(int n)
{
    const Factors* f = factorsOf(n);
    return f ? f->d3 : 0;
}

double getD4(int n)
{
    const Factors* f = factorsOf(n);
    return f ? f->d4 : 0;
}

// Centre and limits come from the first kIqasBaseline readings alone, while all readings are
// plotted. Later readings are thus judged against a fixed baseline and cannot widen the limits
// themselves.
IqasChart CalculateIchart(const QList<long double>& values)
{
    const QString name = QStringLiteral("I Chart");
    if (values.size() < kIqasBaseline)
        return notEnough(name, kIqasBaseline - static_cast<int>(values.size()));
    IqasChart chart;
    chart.name = name;
    chart.enough = true;
    chart.centre = mean(values, kIqasBaseline);
    long double ranges = 0;
    for (qsizetype i = 1; i < kIqasBaseline; ++i)
        ranges += std::fabs(values.at(i) - values.at(i - 1));
    // A baseline of k readings has k - 1 steps between neighbours.
    const long double mrBar = ranges / (kIqasBaseline - 1);
    // With a mean moving range of 0.1 the limits lie 0.266 from the centre, so a centre of 1.2
    // gives 0.934 and 1.466.
    const long double width = std::fabs(kIndividualsFactor * mrBar);
    chart.lcl = chart.centre - width;
    chart.ucl = chart.centre + width;
    chart.plotted = IqasIndividualReadings(values);
    return chart;
}

// Plots the distance between neighbouring readings, so it has one point fewer than there are
// readings. The size check leaves at least kIqasBaseline - 1 ranges, just what the mean below
// needs.
IqasChart CalculateMRchart(const QList<long double>& values)
{
    const QString name = QStringLiteral("MR Chart");
    if (values.size() < kIqasBaseline)
        return notEnough(name, kIqasBaseline - static_cast<int>(values.size()));
    IqasChart chart;
    chart.name = name;
    chart.enough = true;
    QList<long double> ranges;
    for (qsizetype i = 0; i + 1 < values.size(); ++i)
        ranges.append(std::fabs(values.at(i) - values.at(i + 1)));
    chart.centre = mean(ranges, kIqasBaseline - 1);
    // A range cannot be negative, and the lower factor for ranges of two is 0 as well.
    chart.lcl = 0;
    chart.ucl = kMovingRangeD4 * chart.centre;
    chart.plotted = IqasIndividualReadings(ranges);
    return chart;
}

// Unlike the individual charts, this one takes centre and limits from all complete groups, so each
// new group can move them. n should be 2 to 10: outside that getA2 gives 0 and both limits fall
// onto the centre.
IqasChart CalculateXBARchart(const QList<long double>& values, int n)
{
    const QString name = QStringLiteral("XBAR Chart");
    const TIqasPoints groups = IqasGroupedReadings(values, n);
    if (std::optional<IqasChart> short_ = groupedNotEnough(name, values, n, groups))
        return *short_;
    IqasChart chart;
    chart.name = name;
    chart.enough = true;
    long double means = 0;
    long double ranges = 0;
    for (qsizetype i = 0; i < groups.Count(); ++i) {
        means += groups.At(i).y;
        ranges += groups.At(i).z;
    }
    chart.centre = means / groups.Count();
    const long double rBar = ranges / groups.Count();
    // With n = 5 and a mean range of 0.4 the width is 0.577 * 0.4 = 0.2308.
    const long double width = std::fabs(static_cast<long double>(getA2(n)) * rBar);
    chart.lcl = chart.centre - width;
    chart.ucl = chart.centre + width;
    chart.plotted = groups;
    return chart;
}

IqasChart CalculateRchart(const QList<long double>& values, int n)
{
    const QString name = QStringLiteral("R Chart");
    TIqasPoints groups = IqasGroupedReadings(values, n);
    if (std::optional<IqasChart> short_ = groupedNotEnough(name, values, n, groups))
        return *short_;
    IqasChart chart;
    chart.name = name;
    chart.enough = true;
    long double ranges = 0;
    for (qsizetype i = 0; i < groups.Count(); ++i) {
        // IqasDraw and the painting read y, so the range replaces the group's mean there.
        groups[i].y = groups.At(i).z;
        ranges += groups.At(i).z;
    }
    const long double rBar = ranges / groups.Count();
    chart.centre = rBar;
    // With n = 7 and a mean range of 0.5 the limits are 0.038 and 0.962. Up to n = 6 the factor is
    // 0, and so is the lower limit.
    chart.lcl = static_cast<long double>(getD3(n)) * rBar;
    chart.ucl = static_cast<long double>(getD4(n)) * rBar;
    chart.plotted = groups;
    return chart;
}

// Each walk tests its run before it looks at the value of the step, so a run that ends
// on the last value never fires.

IqasRule UpOrDown(const QList<long double>& values, long double centre)
{
    constexpr int kRun = 8;
    IqasRule rule;
    int above = 0;
    int below = 0;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (above >= kRun || below >= kRun) {
            rule.fired = true;
            rule.cut = i;
            return rule;
        }
        const long double v = values.at(i);
        if (v > centre) {
            ++above;
            if (below > 0) {
                below = 0;
                rule.pattern.clear();
            }
        } else if (v < centre) {
            ++below;
            if (above > 0) {
                above = 0;
                rule.pattern.clear();
            }
        }
        rule.pattern.append({ i, v });
    }
    rule.cut = values.size();
    return rule;
}

// Looks for six steps in one direction. The walk starts at the second value, so the pattern holds
// the end point of each step and not the value the run started from. For 1, 2, 3 and so on up to
// 8, the sixth rise is at position 6 and the rule fires at i = 7 with cut 7.
IqasRule Monotonic(const QList<long double>& values)
{
    constexpr int kRun = 6;
    IqasRule rule;
    int rising = 0;
    int falling = 0;
    for (qsizetype i = 1; i < values.size(); ++i) {
        if (rising >= kRun || falling >= kRun) {
            rule.fired = true;
            rule.cut = i;
            return rule;
        }
        const long double v = values.at(i);
        const long double previous = values.at(i - 1);
        // An equal value takes both branches: it ends a rise and is the first fall.
        if (v >= previous) {
            ++rising;
            if (falling > 0) {
                falling = 0;
                rule.pattern.clear();
            }
        }
        if (v <= previous) {
            ++falling;
            if (rising > 0) {
                rising = 0;
                rule.pattern.clear();
            }
        }
        rule.pattern.append({ i, v });
    }
    rule.cut = values.size();
    return rule;
}

// Looks for fifteen steps that take turns going up and down. Two steps the same way, even with
// equal values between them, restart the count, and the second of them becomes the first step of
// the new run. Equal values leave the count alone but join the pattern. A series that alternates
// from its start fires at i = 16, so it needs 17 values.
IqasRule AlternatePattern(const QList<long double>& values)
{
    constexpr int kRun = 15;
    IqasRule rule;
    int up = 0;
    int down = 0;
    // If the first step goes up, this leads to a reset, which is harmless because nothing has been
    // counted yet.
    bool lastUp = true;
    for (qsizetype i = 1; i < values.size(); ++i) {
        if (up + down >= kRun) {
            rule.fired = true;
            rule.cut = i;
            return rule;
        }
        const long double v = values.at(i);
        const long double previous = values.at(i - 1);
        if (v > previous) {
            if (lastUp) {
                up = down = 0;
                rule.pattern.clear();
            }
            ++up;
            lastUp = true;
        } else if (v < previous) {
            if (!lastUp) {
                up = down = 0;
                rule.pattern.clear();
            }
            ++down;
            lastUp = false;
        }
        rule.pattern.append({ i, v });
    }
    rule.cut = values.size();
    return rule;
}

// Marks single values instead of runs. A value exactly on a limit is still inside, and the whole
// list is kept.
IqasRule OffLimits(const QList<long double>& values, long double lcl, long double ucl)
{
    IqasRule rule;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (values.at(i) > ucl || values.at(i) < lcl)
            rule.marked.append(i);
    }
    rule.fired = !rule.marked.isEmpty();
    rule.cut = values.size();
    return rule;
}

// Applies the rules one after another to the plotted y values and collects what the window has to
// show. The order matters: a run rule that fires shortens the list, and the rules after it see
// only what is left.
IqasDrawing IqasDraw(const IqasChart& chart)
{
    IqasDrawing drawing;
    QList<long double> values = chart.plotted.Y();
    const char* texts[] = { "rsinestability", "rsmonotonic", "rsalternate" };
    for (int k = 0; k < 3; ++k) {
        const IqasRule rule = k == 0 ? UpOrDown(values, chart.centre)
            : k == 1                 ? Monotonic(values)
                                     : AlternatePattern(values);
        drawing.fired[k] = rule.fired;
        if (!rule.fired)
            continue;
        // Drops everything from the cut on. If the first rule fires with cut 8, the later rules
        // and the drawing work with positions 0 to 7.
        values = values.first(rule.cut);
        drawing.patterns[k] = rule.pattern;
        // One text is added for each fired rule, in rule order. PaintGraph counts on this when it
        // pairs texts with rules.
        drawing.warnings << Msg(texts[k]);
    }
    const IqasRule beyond = OffLimits(values, chart.lcl, chart.ucl);
    drawing.fired[3] = beyond.fired;
    drawing.offLimits = beyond.marked;
    if (beyond.fired) {
        QStringList positions;
        for (const qsizetype p : beyond.marked)
            positions << QString::number(p);
        // The positions count from 0, as on the bottom axis, and are appended like #3,7.
        drawing.warnings << Msg("rsofflimits") + QLatin1Char('#') + positions.join(QLatin1Char(','));
    }

    // A later cut can leave a run reaching past the kept measurements.
    const qsizetype last = values.size() - 1;
    for (QList<IqasPatternPoint>& pattern : drawing.patterns) {
        while (!pattern.isEmpty()) {
            const auto highest = std::max_element(pattern.cbegin(), pattern.cend(),
                [](const IqasPatternPoint& a, const IqasPatternPoint& b) { return a.value < b.value; });
            if (highest->position <= last)
                break;
            pattern.removeLast();
        }
    }

    drawing.measurements = values;
    // The limits are constant, but each gets one entry per kept measurement, so PaintGraph can
    // read all the lists with one index.
    for (qsizetype i = 0; i < values.size(); ++i) {
        drawing.uclLine.append(chart.ucl);
        drawing.lclLine.append(chart.lcl);
        drawing.centreLine.append(chart.centre);
    }
    return drawing;
}

// ---- the window -------------------------------------------------------------------------------

namespace {

// These names are both the entries of the graph list and the keys that graphTypeChange compares,
// so they are not translated.
const QString kIChart = QStringLiteral("IChart");
const QString kMRChart = QStringLiteral("MRChart");
const QString kXBARChart = QStringLiteral("XBARChart");
const QString kRChart = QStringLiteral("RChart");

// Adding the series hands it to the chart, which deletes it later. An invalid colour leaves the
// pen's colour as it is.
QLineSeries* makeSeries(QChart* chart, const QString& name, const QColor& colour, int width)
{
    auto* series = new QLineSeries;
    series->setObjectName(name);
    QPen pen = series->pen();
    if (colour.isValid())
        pen.setColor(colour);
    pen.setWidth(width);
    series->setPen(pen);
    chart->addSeries(series);
    return series;
}

// Drops the time of day, as the date fields hold whole days.
QDate dateOf(double julianDay)
{
    return DateTimeToQDateTime(JulianDayToDateTime(julianDay)).date();
}

double dateTimeOf(const QDate& date)
{
    return QDateTimeToDateTime(QDateTime(date, QTime(0, 0)));
}

} // namespace

// DataModule1 has to exist before the window is built, because FormCreate loads the washers from
// it. An empty today function means the system date.
TTIQASfrm::TTIQASfrm(QWidget* parent, std::function<QDate()> today)
    : QDialog(parent)
    , cboGroup(new QComboBox(this))
    , cboBrand(new QComboBox(this))
    , cboSerial(new QComboBox(this))
    , pickerFromDate(new QDateEdit(this))
    , pickerUntilDate(new QDateEdit(this))
    , pickerUntilDateChecked(new QCheckBox(this))
    , spinnerGroupSize(new QSpinBox(this))
    , graphType(new QComboBox(this))
    , chartLbl(new QLabel(this))
    , iqasChartView(new QChartView(this))
    // The view's own chart: a chart handed over with setChart would leave the view's first one to nobody.
    , iqasChart(iqasChartView->chart())
    , bottomAxis(new QValueAxis)
    , leftAxis(new QValueAxis)
    , m_today(std::move(today))
{
    setObjectName(QStringLiteral("TIQASfrm"));
    ResizeWithinScreen(*this, QSize(900, 600));
    iqasChartView->setRenderHint(QPainter::Antialiasing);

    iqasChartLineSeries1 = makeSeries(iqasChart, QStringLiteral("iqasChartLineSeries1"), QColor(), 3);
    UCL = makeSeries(iqasChart, QStringLiteral("UCL"), Qt::red, 4);
    LCL = makeSeries(iqasChart, QStringLiteral("LCL"), Qt::blue, 4);
    Cero = makeSeries(iqasChart, QStringLiteral("Cero"), Qt::green, 4);
    iqasChartLineSeries2 = makeSeries(iqasChart, QStringLiteral("iqasChartLineSeries2"), Qt::red, 7);
    iqasChartLineSeries3 = makeSeries(iqasChart, QStringLiteral("iqasChartLineSeries3"), Qt::red, 7);
    iqasChartLineSeries4 = makeSeries(iqasChart, QStringLiteral("iqasChartLineSeries4"), Qt::red, 7);
    iqasChartLineSeries1->setName(QStringLiteral("Pro Level"));
    UCL->setName(QStringLiteral("UCL"));
    LCL->setName(QStringLiteral("LCL"));
    Cero->setName(QStringLiteral("Center"));
    iqasChart->addAxis(bottomAxis, Qt::AlignBottom);
    iqasChart->addAxis(leftAxis, Qt::AlignLeft);
    // A series can only be attached to an axis once both belong to the same chart, so this comes
    // after makeSeries and addAxis.
    for (QAbstractSeries* series : iqasChart->series()) {
        series->attachAxis(bottomAxis);
        series->attachAxis(leftAxis);
    }
    bottomAxis->setLabelFormat(QStringLiteral("%d"));
    iqasChart->legend()->setAlignment(Qt::AlignBottom);
    // These three series only highlight runs on top of the measurements, so they get no legend
    // entry.
    for (QLineSeries* run : { iqasChartLineSeries2, iqasChartLineSeries3, iqasChartLineSeries4 }) {
        for (QLegendMarker* marker : iqasChart->legend()->markers(run))
            marker->setVisible(false);
    }
    iqasChart->legend()->setVisible(true);

    cboBrand->setEnabled(false);
    cboSerial->setEnabled(false);
    pickerFromDate->setCalendarPopup(true);
    pickerUntilDate->setCalendarPopup(true);
    pickerFromDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    pickerUntilDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    pickerUntilDateChecked->setChecked(false);
    // The upper end matches the largest group size in the factor table.
    spinnerGroupSize->setRange(1, 10);
    spinnerGroupSize->setValue(1);
    chartLbl->setAlignment(Qt::AlignCenter);

    auto* untilRow = new QHBoxLayout;
    untilRow->addWidget(pickerUntilDateChecked);
    untilRow->addWidget(pickerUntilDate, 1);
    auto* form = new QFormLayout;
    const auto label = [this](const char* name, const char* id) {
        auto* l = new QLabel(Msg(id), this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    form->addRow(label("IQASgroup", "rswasherid"), cboGroup);
    form->addRow(label("IQASbrand", "rsbrand"), cboBrand);
    form->addRow(label("IQASserial", "rsserialshort"), cboSerial);
    form->addRow(label("IQASFrom", "rsfromdate"), pickerFromDate);
    form->addRow(label("IQASUntil", "rsuntildate"), untilRow);
    form->addRow(label("IQASGroupSize", "rsmeasurementgrouping"), spinnerGroupSize);
    form->addRow(label("IQASgraph", "rsgraph"), graphType);

    auto* chartColumn = new QVBoxLayout;
    chartColumn->addWidget(chartLbl);
    chartColumn->addWidget(iqasChartView, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(chartColumn, 1);

    connect(cboGroup, &QComboBox::currentIndexChanged, this, &TTIQASfrm::cboGroupChange);
    connect(spinnerGroupSize, &QSpinBox::valueChanged, this, &TTIQASfrm::spinnerGroupSizeChange);
    connect(pickerFromDate, &QDateEdit::dateChanged, this, &TTIQASfrm::pickerFromDateChange);
    connect(graphType, &QComboBox::currentIndexChanged, this, &TTIQASfrm::graphTypeChange);

    // Comes last because it fills the widgets created above. The signals are already connected by
    // now, so FormCreate blocks those of the washer list.
    FormCreate();
}

TTIQASfrm::~TTIQASfrm() = default;

QDate TTIQASfrm::today() const
{
    return m_today ? m_today() : QDate::currentDate();
}

void TTIQASfrm::FormCreate()
{
    setWindowTitle(Msg("rsiqas"));
    pickerUntilDate->setDate(today());
    const QSignalBlocker block(cboGroup);
    cboGroup->clear();
    try {
        auto lock = DataModule1->Lock();
        DataModule1->LoadWashers();
        const RowSet& rows = DataModule1->qryIQAS.rows();
        for (qsizetype r = 0; r < rows.rowCount(); ++r)
            cboGroup->addItem(rows.value(r, u"iqasgroup").toString());
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("Loading the washers failed: ") + e.message());
        (void)ShowMessage(this, MsgIcon::Error, FormatMsg(Msg("usrmgr.rsdberror"), { e.message() }));
    }
    // Adding the first item to an empty combo box selects it. Clearing the selection makes the
    // user's first choice a real change, even if it is the first washer.
    cboGroup->setCurrentIndex(-1);
}

// Empties what belonged to the previous washer, then takes brand, serial number, start date and
// group size from the first row found. Without a row, the date and group size stay as they were.
void TTIQASfrm::cboGroupChange()
{
    cboBrand->clear();
    cboSerial->clear();
    {
        const QSignalBlocker block(graphType);
        graphType->clear();
    }
    if (cboGroup->currentIndex() < 0)
        return;
    try {
        auto lock = DataModule1->Lock();
        DataModule1->LoadWasherByGroup(cboGroup->currentText());
        const RowSet& rows = DataModule1->qryIQAS.rows();
        if (!rows.isEmpty()) {
            SetOnlyEntry(cboSerial, rows.value(0, u"serial").toString());
            SetOnlyEntry(cboBrand, rows.value(0, u"brand").toString());
            const QDate start = dateOf(rows.value(0, u"Start_time").toDouble());
            // Values that come from the database must not run the change handlers, which would
            // mark them as edits by the user. What those handlers do besides is done here by hand:
            // the minimum date below and the graph list at the end.
            const QSignalBlocker blockFrom(pickerFromDate);
            const QSignalBlocker blockSize(spinnerGroupSize);
            pickerFromDate->setDate(start);
            // Keeps the stored size within the spinner's range; a null or 0 becomes 1.
            spinnerGroupSize->setValue(std::clamp(rows.value(0, u"measurements").toInt(), 1, 10));
            pickerUntilDate->setMinimumDate(start);
        }
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("Loading the washer failed: ") + e.message());
        (void)ShowMessage(this, MsgIcon::Error, FormatMsg(Msg("usrmgr.rsdberror"), { e.message() }));
    }
    m_periodChanged = false;
    CompleteGraphType2();
}

void TTIQASfrm::spinnerGroupSizeChange()
{
    // The graph list depends on the group size, so the earlier choice is dropped and the user has
    // to pick a graph again.
    CompleteGraphType2();
    m_periodChanged = true;
}

void TTIQASfrm::pickerFromDateChange()
{
    pickerUntilDate->setMinimumDate(pickerFromDate->date());
    // Only noted here; the new date is saved once a chart has been drawn with it.
    m_periodChanged = true;
}

// Offers the individual charts for a group size of 1 and the grouped ones for larger sizes. The
// grouped calculations therefore get an n from 2 to 10.
void TTIQASfrm::CompleteGraphType2()
{
    const QSignalBlocker block(graphType);
    graphType->clear();
    if (spinnerGroupSize->value() == 1)
        graphType->addItems({ kIChart, kMRChart });
    else
        graphType->addItems({ kXBARChart, kRChart });
    // Nothing is preselected, so picking the first entry also counts as a change. The blocker
    // keeps this refill from starting a calculation.
    graphType->setCurrentIndex(-1);
}

// Reads the washer's period as logarithms, in the order the query returns them; the moving ranges
// and run rules depend on that order. Database errors are left to graphTypeChange, which reports
// them.
QList<long double> TTIQASfrm::getWasherPeriodData()
{
    // Without an end date the period runs to the end of today.
    const QDate end = pickerUntilDateChecked->isChecked() ? pickerUntilDate->date() : today().addDays(1);
    QList<long double> values;
    // Held until the values are copied, since rows refers to the result inside the shared query.
    auto lock = DataModule1->Lock();
    DataModule1->LoadIqasPeriodData(cboSerial->currentText(), cboBrand->currentText(),
        dateTimeOf(pickerFromDate->date()), dateTimeOf(end), cboGroup->currentText());
    const RowSet& rows = DataModule1->qryTmp.rows();
    for (qsizetype r = 0; r < rows.rowCount(); ++r)
        values.append(IqasReadingValue(rows.value(r, u"Protein_level")));
    return values;
}

// Forgets the kept measurements and empties the graph list without signalling, so graphTypeChange
// is not entered again. The caller fills the list afresh with CompleteGraphType2.
void TTIQASfrm::SafeAbort()
{
    m_measurements.Clear();
    m_centre = 0;
    m_lcl = 0;
    const QSignalBlocker block(graphType);
    graphType->clear();
}

// Runs the whole path for the chosen graph: read, calculate, check, paint, save. A database error
// or too few readings ends it before painting, so the series already drawn stay on screen.
void TTIQASfrm::graphTypeChange()
{
    const QString choice = graphType->currentText();
    if (choice.isEmpty())
        return;
    const int n = spinnerGroupSize->value();
    IqasChart chart;
    try {
        const QList<long double> values = getWasherPeriodData();
        if (choice == kIChart)
            chart = CalculateIchart(values);
        else if (choice == kMRChart)
            chart = CalculateMRchart(values);
        else if (choice == kRChart)
            chart = CalculateRchart(values, n);
        else
            chart = CalculateXBARchart(values, n);
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("Loading the control-chart readings failed: ") + e.message());
        (void)ShowMessage(this, MsgIcon::Error, FormatMsg(Msg("usrmgr.rsdberror"), { e.message() }));
        return;
    }
    if (!chart.enough) {
        (void)ShowMessage(this, MsgIcon::None,
            Msg("rsnodataiqas") + QLatin1Char(' ') + FormatMsg(Msg("rsneedmore"), { QString::number(chart.missing) }));
        SafeAbort();
        CompleteGraphType2();
        return;
    }
    chartLbl->setText(chart.name);
    m_centre = chart.centre;
    m_lcl = chart.lcl;
    m_ucl = chart.ucl;
    PaintGraph(chart);

    // The group size and start date are saved only after they have produced a chart. If saving
    // fails, the flag stays set and the next graph chosen tries again.
    if (m_periodChanged) {
        try {
            DataModule1->UpdateWasherPeriod(
                cboGroup->currentText(), spinnerGroupSize->value(), dateTimeOf(pickerFromDate->date()));
            m_periodChanged = false;
        } catch (const db::DatabaseError& e) {
            Log(0, QStringLiteral("Saving the washer period failed: ") + e.message());
            (void)ShowMessage(this, MsgIcon::Error, FormatMsg(Msg("usrmgr.rsdberror"), { e.message() }));
        }
    }
}

// Clears all series, shows the warnings one at a time and then draws the kept measurements with
// their limits. Each run is added after its own message has been closed.
void TTIQASfrm::PaintGraph(const IqasChart& chart)
{
    for (QLineSeries* series :
        { iqasChartLineSeries1, UCL, LCL, Cero, iqasChartLineSeries2, iqasChartLineSeries3, iqasChartLineSeries4 })
        series->clear();

    const IqasDrawing drawing = IqasDraw(chart);
    QLineSeries* runs[] = { iqasChartLineSeries2, iqasChartLineSeries3, iqasChartLineSeries4 };
    // Counts the warnings used so far, as the list has entries only for rules that fired. If only
    // the second and fourth fired, they use entries 0 and 1.
    qsizetype shown = 0;
    for (int k = 0; k < 3; ++k) {
        if (!drawing.fired[k])
            continue;
        (void)dialogs().message(
            this, MsgIcon::Warning, Msg("shorttitle"), ExpandLineBreaks(drawing.warnings.at(shown++)), MsgOk);
        for (const IqasPatternPoint& p : drawing.patterns[k])
            runs[k]->append(static_cast<double>(p.position), static_cast<double>(p.value));
    }
    if (drawing.fired[3])
        (void)dialogs().message(
            this, MsgIcon::Warning, Msg("shorttitle"), ExpandLineBreaks(drawing.warnings.at(shown)), MsgOk);

    m_measurements = chart.plotted.CopyFirst(drawing.measurements.size() - 1);
    // The range starts from the limits, so their lines stay visible even when all measurements lie
    // well inside them.
    double low = static_cast<double>(std::min(chart.lcl, chart.centre));
    double high = static_cast<double>(std::max(chart.ucl, chart.centre));
    for (qsizetype i = 0; i < drawing.measurements.size(); ++i) {
        const double x = static_cast<double>(i);
        const double y = static_cast<double>(drawing.measurements.at(i));
        UCL->append(x, static_cast<double>(drawing.uclLine.at(i)));
        LCL->append(x, static_cast<double>(drawing.lclLine.at(i)));
        Cero->append(x, static_cast<double>(drawing.centreLine.at(i)));
        iqasChartLineSeries1->append(x, y);
        low = std::min(low, y);
        high = std::max(high, y);
    }
    const int count = static_cast<int>(drawing.measurements.size());
    // At least 1, so the axis has a length even without measurements. One tick more than the count
    // puts a tick on each whole number: 20 measurements give 0 to 20 with 21 ticks.
    bottomAxis->setRange(0, std::max(count, 1));
    bottomAxis->setTickCount(std::max(count, 1) + 1);
    // A tenth of the span is left free above and below, so values from 1 to 3 are shown on 0.8 to
    // 3.2. When everything is equal the span is 0, and half a unit keeps the axis from collapsing.
    const double margin = high > low ? (high - low) * 0.1 : 0.5;
    leftAxis->setRange(low - margin, high + margin);
}

void ShowIQASGraph(QWidget* parent)
{
    // The window lives on the stack, so RunModal must not return before it has been closed. No
    // today function is passed, so the system date applies.
    TTIQASfrm window(parent);
    (void)RunModal(window);
}

} // namespace quorvel::ui
