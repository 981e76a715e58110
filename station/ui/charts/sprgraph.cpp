#include "ui/charts/sprgraph.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/Palette.h"
#include "data/base/WorkstationFormat.h"
#include "data/datamodule.h"
#include "data/store/SharedQuery.h"
#include "ui/charts/spr.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ModalRun.h"
#include "ui/common/ScreenFit.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace quorvel::ui {

namespace {

constexpr double kAxisMinimum = -7;
constexpr double kAxisMaximum = 5;

QColor colourOf(const Rgb& c)
{
    return QColor(c.r, c.g, c.b);
}

// A narrow black strip: less risk at the top, more at the bottom.
QPixmap levelStrip(int width)
{
    QPixmap pixmap(width, 240);
    pixmap.fill(Qt::black);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(colourOf(ColorGreen));
    painter.drawText(QRect(0, 0, width, 30), Qt::AlignCenter, QStringLiteral("-"));
    painter.setPen(colourOf(ColorCrimson));
    painter.drawText(QRect(0, 210, width, 30), Qt::AlignCenter, QStringLiteral("+"));
    return pixmap;
}

} // namespace

QList<SprChartPoint> SprChartPoints(const RowSet& rows)
{
    QList<SprChartPoint> points;
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        const QVariant score = rows.value(r, u"SP_risk");
        const SprLevel level = SprLevelOf(score.isNull() ? 0 : score.toInt());
        SprChartPoint point;
        point.x = static_cast<double>(r + 1);
        point.y = level.chartValue;
        point.colour = colourOf(level.colour);
        const double finish = JulianDayToDateTime(rows.value(r, u"Finish_time").toDouble());
        point.label = Msg("rscycle") + QStringLiteral(": ") + rows.value(r, u"Cycle").toString() + QLatin1Char('\r')
            + WorkstationDateText(finish);
        points << point;
    }
    return points;
}

QString SprSterilizerEntry(const QString& brand, const QString& serial)
{
    return QStringLiteral("%1 [ %2 ]").arg(brand, serial);
}

QString SprAxisLabel(int value)
{
    for (const int score : { 0, 34, 67, 101 }) {
        const SprLevel level = SprLevelOf(score);
        if (level.chartValue == value)
            return level.text.left(1);
    }
    return QStringLiteral(" ");
}

std::optional<SprScrollRange> SprScrollRangeFor(int points)
{
    if (points < kSprChartWindow)
        return std::nullopt;
    SprScrollRange range;
    range.minimum = 0;
    range.pageSize = static_cast<int>(std::lround(4000.0 / (points + 1)));
    range.maximum = (points + 1) - kSprChartWindow + range.pageSize;
    range.largeStep = kSprChartWindow;
    return range;
}

TfrmSprGraph::TfrmSprGraph(QWidget* parent)
    : QDialog(parent)
    , cboSterilizer(new QComboBox(this))
    , btnShowChart(new QPushButton(this))
    , sprChartView(new QChartView(this))
    // The view's own chart: a chart handed over with setChart would leave the view's first one to nobody.
    , sprChart(sprChartView->chart())
    , lstSPRData(new QLineSeries)
    , levelDivider(new QLineSeries)
    , bottomAxis(new QValueAxis)
    , leftAxis(new QCategoryAxis)
    , Image1(new QLabel(this))
    , lblSterilizer(new QLabel(this))
    , lblSPR(new QLabel(this))
    , lblSPRLevel(new QLabel(Image1))
    , lblXAxis(new QLabel(this))
    , lblSterilMachine(new QLabel(this))
    , scroll(new QScrollBar(Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("frmSprGraph"));
    ResizeWithinScreen(*this, QSize(760, 520));

    sprChartView->setRenderHint(QPainter::Antialiasing);
    sprChart->legend()->hide();
    sprChart->addSeries(lstSPRData);
    sprChart->addSeries(levelDivider);
    sprChart->addAxis(bottomAxis, Qt::AlignBottom);
    sprChart->addAxis(leftAxis, Qt::AlignLeft);
    for (QLineSeries* series : { lstSPRData, levelDivider }) {
        series->attachAxis(bottomAxis);
        series->attachAxis(leftAxis);
    }
    lstSPRData->setObjectName(QStringLiteral("lstSPRData"));
    lstSPRData->setPointsVisible(true);
    lstSPRData->setMarkerSize(12);
    lstSPRData->setPen(QPen(Qt::darkGray, 2));
    levelDivider->setObjectName(QStringLiteral("levelDivider"));
    levelDivider->setPen(QPen(Qt::black, 4));

    // The back wall: green (no risk) at the top through yellow to red (high risk).
    QLinearGradient wall(0, 0, 0, 1);
    wall.setCoordinateMode(QGradient::ObjectBoundingMode);
    wall.setColorAt(0, colourOf(ColorGreen));
    wall.setColorAt(0.5, QColor(255, 255, 0));
    wall.setColorAt(1, colourOf(ColorCrimson));
    sprChart->setPlotAreaBackgroundBrush(wall);
    sprChart->setPlotAreaBackgroundVisible(true);

    bottomAxis->setRange(0, kSprChartWindow);
    bottomAxis->setLabelsVisible(false);
    bottomAxis->setGridLineVisible(false);
    bottomAxis->setTickCount(2);
    leftAxis->setRange(kAxisMinimum, kAxisMaximum);
    leftAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    leftAxis->setGridLineVisible(false);
    // Category labels must differ; the blanks between the letters are never shown.
    for (const int value : { -6, -4, -2, 2 })
        leftAxis->append(SprAxisLabel(value), value);
    leftAxis->setStartValue(kAxisMinimum);

    lblSPRLevel->setStyleSheet(QStringLiteral("color: white;"));

    setWindowTitle(Msg("rssprchart"));
    lblSterilizer->setText(Msg("rssterilizer"));
    lblSPR->setText(Msg("rsspriskshort"));
    lblXAxis->setText(DisplayedText(ExpandLineBreaks(Msg("rssprchartxaxis"))));
    lblXAxis->setAlignment(Qt::AlignCenter);
    btnShowChart->setText(Msg("rsshowsprchart"));
    lblSPRLevel->setText(Msg("rssprlevel"));
    // The strip is as narrow as its caption's longest word; the caption wraps in it.
    int widest = 0;
    for (const QString& word : lblSPRLevel->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, lblSPRLevel->fontMetrics().horizontalAdvance(word));
    const int stripWidth = std::max(24, widest + 6);
    Image1->setPixmap(levelStrip(stripWidth));
    Image1->setFixedWidth(stripWidth);
    lblSPRLevel->setWordWrap(true);
    lblSPRLevel->setAlignment(Qt::AlignCenter);
    lblSPRLevel->setGeometry(0, 100, stripWidth, lblSPRLevel->heightForWidth(stripWidth));
    lblSterilMachine->clear();
    scroll->setVisible(false);

    auto* top = new QHBoxLayout;
    top->addWidget(lblSterilizer);
    top->addWidget(cboSterilizer, 1);
    top->addWidget(btnShowChart);
    top->addWidget(lblSterilMachine, 1);

    auto* grid = new QGridLayout;
    grid->addWidget(lblSPR, 0, 0, 1, 2);
    grid->addWidget(Image1, 1, 0);
    grid->addWidget(sprChartView, 1, 1);
    grid->addWidget(scroll, 2, 1);
    grid->addWidget(lblXAxis, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grid, 1);

    connect(cboSterilizer, &QComboBox::currentIndexChanged, this, &TfrmSprGraph::cboSterilizerChange);
    connect(btnShowChart, &QPushButton::clicked, this, &TfrmSprGraph::btnShowChartClick);
    connect(scroll, &QScrollBar::valueChanged, this, &TfrmSprGraph::scrollScroll);
    connect(lstSPRData, &QLineSeries::hovered, this, &TfrmSprGraph::showHint);

    FormCreate();
}

TfrmSprGraph::~TfrmSprGraph() = default;

void TfrmSprGraph::FormCreate()
{
    m_sterilizers.clear();
    const QSignalBlocker block(cboSterilizer);
    cboSterilizer->clear();
    try {
        auto lock = DataModule1->Lock();
        DataModule1->LoadSterilizers();
        const RowSet& rows = DataModule1->qrySterilizers.rows();
        for (qsizetype r = 0; r < rows.rowCount(); ++r) {
            const QString brand = rows.value(r, 0).toString();
            if (brand.isEmpty())
                continue;
            const QString serial = rows.value(r, 1).toString();
            m_sterilizers.append({ brand, serial });
            cboSterilizer->addItem(SprSterilizerEntry(brand, serial));
        }
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("Loading the sterilizers failed: ") + e.message());
        (void)ShowMessage(this, MsgIcon::Error, FormatMsg(Msg("usrmgr.rsdberror"), { e.message() }));
    }
    if (cboSterilizer->count() > 0)
        cboSterilizer->setCurrentIndex(0);
    btnShowChart->setEnabled(cboSterilizer->count() > 0);
}

void TfrmSprGraph::cboSterilizerChange()
{
    btnShowChart->setEnabled(cboSterilizer->currentIndex() >= 0);
}

void TfrmSprGraph::btnShowChartClick()
{
    const int index = cboSterilizer->currentIndex();
    if (index < 0 || index >= m_sterilizers.size())
        return;
    btnShowChart->setEnabled(false);
    // The brand and serial the entry was made of: texts holding "[ " cannot mislead a split.
    const auto& [brand, serial] = m_sterilizers.at(index);

    m_points.clear();
    try {
        auto lock = DataModule1->Lock();
        DataModule1->LoadSprPerformance(brand, serial);
        m_points = SprChartPoints(DataModule1->qrySPR_PerfData.rows());
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("Loading the risk scores failed: ") + e.message());
        (void)ShowMessage(this, MsgIcon::Error, FormatMsg(Msg("usrmgr.rsdberror"), { e.message() }));
    }

    lstSPRData->clear();
    levelDivider->clear();
    scroll->setVisible(false);
    bottomAxis->setRange(0, kSprChartWindow);
    for (qsizetype i = 0; i < m_points.size(); ++i) {
        const SprChartPoint& point = m_points.at(i);
        lstSPRData->append(point.x, point.y);
        lstSPRData->setPointConfiguration(static_cast<int>(i), QXYSeries::PointConfiguration::Color, point.colour);
    }
    if (m_points.isEmpty()) {
        lblSterilMachine->clear();
        (void)dialogs().message(this, MsgIcon::Information, Msg("shorttitle"), Msg("rsnodata"), MsgOk);
        return;
    }
    lblSterilMachine->setText(brand + QLatin1Char(' ') + serial);
    // Between the risk levels (below) and no risk (above), across every position.
    levelDivider->append(0, 0);
    levelDivider->append(static_cast<double>(m_points.size() + kSprChartWindow), 0);

    if (const std::optional<SprScrollRange> range = SprScrollRangeFor(static_cast<int>(m_points.size()))) {
        const QSignalBlocker block(scroll);
        // A Qt scroll bar's maximum is its last position, without the page.
        scroll->setRange(range->minimum, range->maximum - range->pageSize);
        scroll->setPageStep(range->largeStep);
        scroll->setSingleStep(1);
        scroll->setValue(range->minimum);
        scroll->setVisible(true);
    }
}

void TfrmSprGraph::scrollScroll(int position)
{
    bottomAxis->setRange(position, position + kSprChartWindow);
}

void TfrmSprGraph::showHint(const QPointF& point, bool state)
{
    if (!state) {
        QToolTip::hideText();
        return;
    }
    const qsizetype index = std::lround(point.x()) - 1;
    if (index >= 0 && index < m_points.size())
        QToolTip::showText(QCursor::pos(), DisplayedText(m_points.at(index).label), sprChartView);
}

void ShowSPRGraph(QWidget* parent)
{
    TfrmSprGraph window(parent);
    (void)RunModal(window);
}

} // namespace quorvel::ui
