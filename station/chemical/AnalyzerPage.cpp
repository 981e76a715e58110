#include "chemical/AnalyzerPage.h"

#include "chemical/AnalyzerOutput.h"
#include "chemical/IndicadorQuimico.h"
#include "chemical/ResultsTabs.h"
#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "installation/Installation.h"
#include "ui/common/Application.h"
#include "ui/common/ModalRun.h"

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel::chemical {

void RunAnalyzeCommand(const AnalyzeSteps& steps)
{
    try {
        steps.setButtonEnabled(false);
        Log(2, QStringLiteral("Pexandro: Analyze"));
        if (steps.removePreviousFiles)
            steps.removePreviousFiles();
        steps.runScanning();
        steps.runQuimico();
        steps.setButtonEnabled(true);
        steps.reloadResults();
    } catch (const std::exception& e) {
        Log(2, QStringLiteral("Hubo una excepción en lblAnalyzeClick: ") + QString::fromUtf8(e.what()));
        try {
            steps.setButtonEnabled(true);
        } catch (...) {
            // The button stays as it is; nothing more can be done here.
        }
    }
}

TAnalyzerPage::TAnalyzerPage(AnalyzerPageFrame frame)
    : QObject(frame.window)
    , m_frame(std::move(frame))
{
    setObjectName(QStringLiteral("AnalyzerPage"));
    QWidget* scan = m_frame.scanSheet;
    SpeedButton1 = new QToolButton(scan);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setToolTip(Msg("rsanalyze"));
    SpeedButton1->setStyleSheet(QStringLiteral("QToolButton { background: rgb(70, 130, 180); border-radius: 4px; }"
                                               "QToolButton:disabled { background: rgb(160, 170, 180); }"));
    lblAnalyze = new QLabel(SpeedButton1);
    lblAnalyze->setObjectName(QStringLiteral("lblAnalyze"));
    lblAnalyze->setAlignment(Qt::AlignCenter);
    lblAnalyze->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    QFont bold = lblAnalyze->font();
    bold.setBold(true);
    lblAnalyze->setFont(bold);
    lblAnalyze->setText(Msg("rsanalyze"));
    // The caption lies on the button as a picture does: a screen reader reads it as the
    // button's name.
    SpeedButton1->setAccessibleName(lblAnalyze->text());
    // The button's size at the design's font, or as much more as its caption needs.
    const QFontMetrics metrics(bold);
    const QSize size(std::max(96, metrics.horizontalAdvance(lblAnalyze->text()) + 2 * metrics.averageCharWidth()),
        std::max(31, metrics.height() + metrics.height() / 2));
    SpeedButton1->setFixedSize(size);
    lblAnalyze->setGeometry(QRect(QPoint(0, 0), size));
    // A click on the caption is a click on the button beneath it.
    lblAnalyze->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addStretch(1);
    scanLayout->addWidget(SpeedButton1, 0, Qt::AlignHCenter);
    scanLayout->addStretch(2);

    const auto fill = [](QWidget* page, TIndResultsTab* tab) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tab);
    };
    IndQuimicos = new TIndResultsTab(ResultsTab::Sterilization, m_frame.indicatorsSheet);
    fill(m_frame.indicatorsSheet, IndQuimicos);
    IndLavados = new TIndResultsTab(ResultsTab::Cleaning, m_frame.washersSheet);
    fill(m_frame.washersSheet, IndLavados);

    connect(SpeedButton1, &QToolButton::clicked, this, &TAnalyzerPage::lblAnalyzeClick);
    if (QAction* action = m_frame.showCommand) {
        action->setText(Msg("rspexandro"));
        connect(action, &QAction::triggered, this, &TAnalyzerPage::actIndQuimicosExecute);
    }
    connect(m_frame.sheets, &QTabWidget::currentChanged, this, &TAnalyzerPage::PageControl1Change);

    // As at the main window's first show: texts and defaults, the whole list, columns.
    IndQuimicos->applyTexts();
    IndLavados->applyTexts();
    DataModule1->LoadIndQuimicosResults();
    IndQuimicos->InitGrid();
    IndLavados->InitGrid();
}

AnalyzerPrograms TAnalyzerPage::programs() const
{
    return AnalyzerPrograms { m_frame.appDir.isEmpty() ? QString::fromStdString(applicationDir().string())
                                                       : m_frame.appDir };
}

AnalyzeSteps TAnalyzerPage::steps()
{
    AnalyzeSteps s;
    s.setButtonEnabled = [this](bool enabled) { SpeedButton1->setEnabled(enabled); };
    s.removePreviousFiles = [] { (void)RemovePreviousRunFiles(DataDir); };
    s.runScanning = [this] {
        TfrmScanning window(programs(), m_frame.window);
        window.exec();
    };
    s.runQuimico = [this] {
        TfrmQuimico::Options options;
        options.analyzerDir = programs().folder();
        TfrmQuimico window(options, m_frame.window);
        if (window.ReadingLoaded)
            (void)ui::RunModal(window);
    };
    // Both result pages stay on the reading and the rows their operator was at before the
    // command, whose stored reading reopens the list on the way.
    const ui::GridPlace sterilization = ui::TakeGridPlace(*IndQuimicos->grid);
    const ui::GridPlace cleaning = ui::TakeGridPlace(*IndLavados->grid);
    s.reloadResults = [this, sterilization, cleaning] {
        DataModule1->LoadIndQuimicosResults();
        IndQuimicos->InitGrid();
        IndLavados->InitGrid();
        ui::RestoreGridPlace(*IndQuimicos->grid, sterilization);
        ui::RestoreGridPlace(*IndLavados->grid, cleaning);
    };
    return s;
}

void TAnalyzerPage::lblAnalyzeClick()
{
    // A click during a run (the label stays enabled) starts nothing new.
    if (!SpeedButton1->isEnabled())
        return;
    RunAnalyzeCommand(steps());
}

void TAnalyzerPage::actIndQuimicosExecute()
{
    if (m_frame.showScanSheet)
        m_frame.showScanSheet();
}

void TAnalyzerPage::PageControl1Change()
{
    // The print actions follow the page through the main window's own page change.
    QWidget* shown = m_frame.sheets->currentWidget();
    TIndResultsTab* tab = shown == m_frame.indicatorsSheet ? IndQuimicos
        : shown == m_frame.washersSheet                    ? IndLavados
                                                           : nullptr;
    if (!tab)
        return;
    try {
        tab->Reload(true);
    } catch (const std::exception& e) {
        if (auto& handler = ui::ApplicationExceptionHandler())
            handler(QString::fromUtf8(e.what()));
    }
}

} // namespace quorvel::chemical
