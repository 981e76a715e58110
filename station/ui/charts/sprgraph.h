#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QScrollBar;
class QValueAxis;
class QCategoryAxis;

namespace quorvel {
class RowSet;
}

namespace quorvel::ui {

// Positions of the chart shown at once.
inline constexpr int kSprChartWindow = 40;

// One stored cycle score on the chart.
struct SprChartPoint {
    double x = 0; // sequence number from 1
    double y = 0; // the chart value of the score's level
    QColor colour;
    QString label; // cycle and finish date, for the point's hint
};
// The points of the scored cycles of a sterilizer (rows of the performance query).
[[nodiscard]] QList<SprChartPoint> SprChartPoints(const RowSet& rows);

// "brand [ serial ]", the sterilizer list's entry.
[[nodiscard]] QString SprSterilizerEntry(const QString& brand, const QString& serial);
// The left axis' text at a value: the first letter of the level's text at the levels' values.
[[nodiscard]] QString SprAxisLabel(int value);

// The scroll bar of a long chart, in the form of a bar whose maximum includes its page.
struct SprScrollRange {
    int minimum = 0;
    int pageSize = 0;
    int maximum = 0;
    int largeStep = kSprChartWindow;
};
// Nothing below kSprChartWindow points: everything fits.
[[nodiscard]] std::optional<SprScrollRange> SprScrollRangeFor(int points);

class TfrmSprGraph final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSprGraph(QWidget* parent = nullptr);
    ~TfrmSprGraph() override;

    QComboBox* cboSterilizer;
    QPushButton* btnShowChart;
    QChartView* sprChartView;
    QChart* sprChart; // the view's own chart: declared after the view, which makes it
    QLineSeries* lstSPRData; // the scores, one point per cycle
    QLineSeries* levelDivider; // the black line between the risk levels and no risk
    QValueAxis* bottomAxis;
    QCategoryAxis* leftAxis;
    QLabel* Image1;
    QLabel* lblSterilizer;
    QLabel* lblSPR;
    QLabel* lblSPRLevel;
    QLabel* lblXAxis;
    QLabel* lblSterilMachine;
    QScrollBar* scroll;

    // The labels of the points in lstSPRData, by point.
    [[nodiscard]] const QList<SprChartPoint>& Points() const { return m_points; }

public slots:
    void FormCreate();
    void cboSterilizerChange();
    void btnShowChartClick();
    void scrollScroll(int position);

private:
    void showHint(const QPointF& point, bool state);

    // Brand and serial of each entry of cboSterilizer.
    QList<std::pair<QString, QString>> m_sterilizers;
    QList<SprChartPoint> m_points;
};

// The risk-score chart, shown modally (the main window's command).
void ShowSPRGraph(QWidget* parent);

} // namespace quorvel::ui
