#pragma once

#include "ui/charts/IqasPoints.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>

class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineSeries;
class QSpinBox;
class QValueAxis;

namespace quorvel::ui {

// ---- readings and limits ---------------------------------------------------------------------

// A protein level in tenths of a microgram on the charts' decimal log scale of micrograms;
// no protein (or a level that is not above 0) counts as 0.1 microgram.
[[nodiscard]] long double IqasReadingValue(const QVariant& proteinLevel);

// One point per reading: x its number from 1, y its value.
[[nodiscard]] TIqasPoints IqasIndividualReadings(const QList<long double>& values);
// One point per complete group of n consecutive readings: y the mean, z the range.
[[nodiscard]] TIqasPoints IqasGroupedReadings(const QList<long double>& values, int n);

// The factors of averages and ranges charts for groups of n (2-10); 0 for other sizes.
[[nodiscard]] double getA2(int n);
[[nodiscard]] double getD3(int n);
[[nodiscard]] double getD4(int n);

inline constexpr int kIqasBaseline = 20; // readings of an individuals chart
inline constexpr int kIqasGroupedReadings = 30; // readings of a grouped chart

struct IqasChart {
    QString name; // shown above the chart
    bool enough = false;
    int missing = 0; // readings still needed when not enough
    TIqasPoints plotted;
    long double centre = 0;
    long double lcl = 0;
    long double ucl = 0;
};
// `values` are the period's reading values in storage order.
[[nodiscard]] IqasChart CalculateIchart(const QList<long double>& values);
[[nodiscard]] IqasChart CalculateMRchart(const QList<long double>& values);
[[nodiscard]] IqasChart CalculateXBARchart(const QList<long double>& values, int n);
[[nodiscard]] IqasChart CalculateRchart(const QList<long double>& values, int n);

// ---- out-of-control rules ---------------------------------------------------------------------

struct IqasPatternPoint {
    qsizetype position = 0; // from 0 in the measurement list
    long double value = 0;
};

struct IqasRule {
    bool fired = false;
    // The measurements kept when the rule fired: those before this position.
    qsizetype cut = 0;
    QList<IqasPatternPoint> pattern; // the marked run
    QList<qsizetype> marked; // OffLimits: the positions beyond the limits
};

// Eight values in a row on one side of the centre.
[[nodiscard]] IqasRule UpOrDown(const QList<long double>& values, long double centre);
// Six steps in a row up (or down).
[[nodiscard]] IqasRule Monotonic(const QList<long double>& values);
// Fifteen steps in a row alternating up and down.
[[nodiscard]] IqasRule AlternatePattern(const QList<long double>& values);
// Values strictly beyond the limits; nothing is cut.
[[nodiscard]] IqasRule OffLimits(const QList<long double>& values, long double lcl, long double ucl);

// What the chart draws after the rules ran on the plotted values.
struct IqasDrawing {
    QList<long double> measurements; // the values kept, at positions 0, 1, ...
    QList<long double> uclLine, lclLine, centreLine; // one copy per kept measurement
    // The marked runs of the first three rules (empty when a rule did not fire).
    std::array<QList<IqasPatternPoint>, 3> patterns;
    std::array<bool, 4> fired {};
    QList<qsizetype> offLimits;
    // The warnings in the order they are shown (line breaks as "#").
    QStringList warnings;
};
[[nodiscard]] IqasDrawing IqasDraw(const IqasChart& chart);

// ---- the window -------------------------------------------------------------------------------

class TTIQASfrm final : public QDialog {
    Q_OBJECT
public:
    // `today` gives the current date; empty: the system's.
    explicit TTIQASfrm(QWidget* parent = nullptr, std::function<QDate()> today = {});
    ~TTIQASfrm() override;

    QComboBox* cboGroup;
    QComboBox* cboBrand;
    QComboBox* cboSerial;
    QDateEdit* pickerFromDate;
    QDateEdit* pickerUntilDate;
    QCheckBox* pickerUntilDateChecked; // the end date's tick box
    QSpinBox* spinnerGroupSize;
    QComboBox* graphType;
    QLabel* chartLbl;
    QChartView* iqasChartView;
    QChart* iqasChart; // the view's own chart: declared after the view, which makes it
    QValueAxis* bottomAxis;
    QValueAxis* leftAxis;
    QLineSeries* iqasChartLineSeries1; // the measurements
    QLineSeries* UCL;
    QLineSeries* LCL;
    QLineSeries* Cero;
    QLineSeries* iqasChartLineSeries2; // run on one side
    QLineSeries* iqasChartLineSeries3; // trend
    QLineSeries* iqasChartLineSeries4; // alternation

    [[nodiscard]] bool PeriodChanged() const { return m_periodChanged; }
    [[nodiscard]] const TIqasPoints& Measurements() const { return m_measurements; }
    [[nodiscard]] long double Centre() const { return m_centre; }
    [[nodiscard]] long double LowerLimit() const { return m_lcl; }
    [[nodiscard]] long double UpperLimit() const { return m_ucl; }

    // The readings of the chosen washer and period, and the number read.
    [[nodiscard]] QList<long double> getWasherPeriodData();

public slots:
    void FormCreate();
    void cboGroupChange();
    void spinnerGroupSizeChange();
    void pickerFromDateChange();
    void CompleteGraphType2();
    void graphTypeChange();
    void SafeAbort();

private:
    void PaintGraph(const IqasChart& chart);
    [[nodiscard]] QDate today() const;

    std::function<QDate()> m_today;
    TIqasPoints m_measurements;
    long double m_centre = 0;
    long double m_lcl = 0;
    long double m_ucl = 0;
    bool m_periodChanged = false;
};

// The control-charts window, shown modally (the main window's command).
void ShowIQASGraph(QWidget* parent);

} // namespace quorvel::ui
