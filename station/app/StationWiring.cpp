#include "app/StationWiring.h"

#include "chemical/AnalyzerPage.h"
#include "data/datamodule.h"
#include "ui/charts/IQAS.h"
#include "ui/charts/spr.h"
#include "ui/charts/sprgraph.h"
#include "ui/common/ModalRun.h"
#include "ui/incubation/Gs1Label.h"
#include "ui/incubation/IncubationTab.h"
#include "ui/incubation/ReaderSelection.h"
#include "ui/mainwindow/Main.h"
#include "ui/protein/ProTab.h"
#include "ui/registers/GroupSearchSte.h"
#include "ui/reports/ReportPreview.h"
#include "ui/reports/ReportPrinting.h"
#include "ui/reports/historiceeprom.h"
#include "ui/reports/tempcal.h"
#include "ui/results/ResultsTabs.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>

namespace quorvel::ui {

namespace {

// The grid of the page the print commands print: the one on the shown tab (on the
// analyzer page, on its shown inner tab).
QTableView* ShownGrid(const TfrmMain& window)
{
    QWidget* shown = window.page ? window.page->currentWidget() : nullptr;
    if (shown && shown == window.tabPexandro && window.PageControl1)
        shown = window.PageControl1->currentWidget();
    return shown ? shown->findChild<QTableView*>() : nullptr;
}

reports::DatasetCursor CursorOf(const TfrmMain& window)
{
    reports::DatasetCursor cursor;
    cursor.currentRow = [&window] {
        const QTableView* grid = ShownGrid(window);
        if (!grid)
            return -1;
        const QModelIndex current = grid->currentIndex();
        return current.isValid() ? current.row() : -1;
    };
    cursor.setCurrentRow = [&window](int row) {
        QTableView* grid = ShownGrid(window);
        if (!grid || !grid->model() || row < 0 || row >= grid->model()->rowCount())
            return;
        grid->setCurrentIndex(grid->model()->index(row, 0));
    };
    return cursor;
}

// Makes `row` the grid's current row, fetching rows of a paged list up to it.
void GoToRow(QTableView* grid, int row)
{
    QAbstractItemModel* model = grid ? grid->model() : nullptr;
    if (!model || row < 0)
        return;
    while (row >= model->rowCount() && model->canFetchMore({}))
        model->fetchMore({});
    if (row < model->rowCount())
        grid->setCurrentIndex(model->index(row, grid->currentIndex().isValid() ? grid->currentIndex().column() : 0));
}

int CurrentResultsIndex(const TfrmMain& window)
{
    const TResultsPages* pages = TResultsPages::of(window);
    return pages ? pages->currentRow(ResultList::Results) : -1;
}

// The sterilizer pick list. Only the risk-score window offers no way to register a
// machine or change one from it; every other opener keeps New and Edit.
SterilizerPick PickSterilizer(QWidget* parent, const QString& caption, bool registerCommands)
{
    TFormSearchGroupSte search(parent);
    if (!caption.isEmpty())
        search.setWindowTitle(caption);
    if (!registerCommands) {
        search.btnNew->hide();
        search.btnEdit->hide();
        search.btnDelete1->hide();
    }
    RunModal(search);
    return SterilizerPick { search.SelectedSerial, search.SelectedBrand, search.SelectedGroup };
}

void ConnectReaderCommands(TfrmMain& window)
{
    TReaderSelection* selection = window.readerSelection;
    if (!selection)
        return;
    auto& hooks = selection->hooks;
    hooks.ShowHistoricEeprom = &reports::ShowHistoricEeprom;
    hooks.ShowTempCal = [](QWidget* parent, std::shared_ptr<TIncubator> reader, bool resume, const QString& caption) {
        if (resume)
            reports::ResumeTempCal(parent, std::move(reader));
        else
            reports::ShowTempCal(parent, std::move(reader));
        if (reports::TfrmTempCal* cal = reports::TempCalWindow(parent, false); cal && !caption.isEmpty())
            cal->setWindowTitle(caption);
    };
    hooks.TempCalVisible = [&window] {
        const reports::TfrmTempCal* cal = reports::TempCalWindow(&window, false);
        return cal && cal->isVisible();
    };
    hooks.HideTempCal = [&window] {
        if (reports::TfrmTempCal* cal = reports::TempCalWindow(&window, false))
            cal->hide();
    };
    hooks.ShowSprGraph = &ShowSPRGraph;
    hooks.CurrentResultsRow = [&window]() -> std::optional<TRecord> {
        const int row = CurrentResultsIndex(window);
        if (!DataModule1 || row < 0)
            return std::nullopt;
        const SharedQuery& rows = DataModule1->qryResults;
        if (row >= rows.knownRowCount())
            return std::nullopt;
        TRecord record;
        for (int c = 0; c < rows.columns().size(); ++c)
            record.set(rows.columns().at(c), rows.value(row, c));
        return record;
    };
    hooks.CurrentResultsIndex = [&window] { return CurrentResultsIndex(window); };
    hooks.GoToResultsRow = [&window](int row) {
        if (const TResultsPages* pages = TResultsPages::of(window))
            GoToRow(pages->dbgResults, row);
    };
    hooks.ShowComputeSPR = [&window](QWidget* parent, const TRecord& /*row*/) {
        const int row = CurrentResultsIndex(window);
        if (DataModule1 && row >= 0)
            ShowComputeSPR(parent, SprPresetFromRow(DataModule1->qryResults, row));
    };
    hooks.RecomputeAllSPR = [] {
        if (DataModule1)
            (void)RecomputeAllSPR(*DataModule1);
    };
    hooks.ReloadResults = [&window] {
        if (TResultsPages* pages = TResultsPages::of(window))
            pages->ReloadResults();
    };
    if (TProTab* pro = window.ProTab) {
        hooks.ShownProPosition = [pro] { return pro->SelectedProPosition(); };
        hooks.ProExpressSave = [pro](TPROregister& reg, int /*position*/) { return pro->SaveProExpressFront(reg); };
        hooks.StartProSaveReminder = [pro] { pro->SetProSaveReminder(true); };
        // An invalid result may be discarded but not saved; the reminder keeps blinking.
        hooks.DisableProSave = [pro] { pro->btnSaveProResults->setEnabled(false); };
        hooks.ResetProTab = [pro] {
            pro->SetProSaveReminder(false);
            pro->ResetProPanel();
        };
        hooks.SetProWarning = [pro](const QString& text) { pro->lblProWarning->setText(text); };
        hooks.SetProProgress = [pro](int maximum, int position, const QString& text) {
            // A range of 0 to 0 would make the bar a busy indicator: an empty bar instead.
            pro->progressPro->setRange(0, std::max(maximum, 1));
            pro->progressPro->setValue(position);
            pro->progressPro->setFormat(text);
        };
        hooks.SetRemainingLabel = [pro](const QString& text) { pro->lblRemaining->setText(text); };
        hooks.ProGridFirst = [pro] { pro->MoveToFirstRow(); };
        pro->SelectedIncubator = [selection] { return selection->selectedReader(); };
        pro->ReloadProResults = [&window] {
            if (TResultsPages* pages = TResultsPages::of(window))
                pages->ReloadProResults();
        };
        pro->ResetProStartTime = [selection] { selection->ProStartTime = 0; };
    }
}

} // namespace

void ConnectStationCommands(TfrmMain& window)
{
    SearchGroupSte = [](QWidget* parent, const QString& caption) { return PickSterilizer(parent, caption, false); };
    ConnectReaderCommands(window);
    if (TIncubationTab* tab = window.incubationTab) {
        tab->hooks.SearchSterilizer = [](QWidget* parent, const QString& caption) {
            const SterilizerPick pick = PickSterilizer(parent, caption, true);
            return QStringList { pick.SelectedBrand, pick.SelectedGroup, pick.SelectedSerial };
        };
        tab->hooks.ReloadResults = [&window] {
            if (TResultsPages* pages = TResultsPages::of(window))
                pages->ReloadResults();
        };
        tab->hooks.ResetResultsTab = [&window] {
            if (TResultsPages* pages = TResultsPages::of(window)) {
                pages->ResetResultsFilterButton();
                pages->ReloadResults();
            }
        };
        tab->hooks.ParseGs1Label = [](const QString& text) -> std::optional<TEAN128> { return ParseGs1Label(text); };
    }
    if (TProTab* pro = window.ProTab; pro && window.incubationTab) {
        // A pen label typed into the protein-test grid is collected like one typed into the
        // incubation grid, and applied to the protein-test row.
        TIncubationTab* tab = window.incubationTab;
        pro->dbgGetCodeBar = [tab](QChar key, bool toPro) {
            tab->BarcodeToPro = toPro;
            tab->dbgGetCodeBar(key);
        };
    }
    // A report being printed when the station is left: exit asks, then stops it.
    window.steps.runningWork = [] { return reports::ReportsRunning(); };
    window.steps.stopWork = [] { reports::CancelReports(); };
    // The PDF variants ask for a file and write the report there, without the preview.
    window.onPrintResults = [&window](bool pdf) {
        reports::actPrintResultsExecute(&window, reports::ShownPageOf(window), CursorOf(window), pdf);
    };
    window.onPrintCurrentRecord = [&window](bool pdf) {
        reports::actPrintCurrentRecordExecute(&window, reports::ShownPageOf(window), CursorOf(window), pdf);
    };
}

void WireMenuCommands(TMenuCommands::Services& commands, TfrmMain& window, TResultsPages& pages)
{
    commands.appDir = window.appDir(); // the wizard lies below the window's program folder
    commands.controlCharts = [&window] { ShowIQASGraph(&window); };
    commands.setRequiredFieldLabels = [&window] {
        if (window.incubationTab)
            window.incubationTab->SetRequiredFieldLabels();
    };
    commands.clearUserViews = { [&pages] {
                                   pages.ResetResultsFilterButton();
                                   pages.ResetProResultsFilterButton();
                               },
        [&pages] { pages.ClearResultsFilter(); }, [&pages] { pages.ClearProResultsFilter(); } };
}

void AttachAnalyzerPage(TfrmMain& window)
{
    chemical::AnalyzerPageFrame frame;
    frame.window = &window;
    frame.appDir = window.appDir();
    frame.sheets = window.PageControl1;
    frame.scanSheet = window.TabSheetScan;
    frame.indicatorsSheet = window.TabSheetIQ;
    frame.washersSheet = window.TabSheetIL;
    frame.showCommand = window.action(QStringLiteral("actIndQuimicos"));
    frame.showScanSheet = [&window] {
        window.page->setCurrentWidget(window.tabPexandro);
        window.PageControl1->setCurrentWidget(window.TabSheetScan);
        window.pageChange();
    };
    (void)new chemical::TAnalyzerPage(std::move(frame));
}

} // namespace quorvel::ui
