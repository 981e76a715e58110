#include "ui/StationWiring.h"

#include "ui/Main.h"
#include "ui/reports/ReportPrinting.h"

#include <QAbstractItemModel>
#include <QTabWidget>
#include <QTableView>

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

} // namespace

void ConnectStationCommands(TfrmMain& window)
{
    // The print dialog offers a PDF file as its printer, so both variants show the preview.
    window.onPrintResults = [&window](bool /*pdf*/) {
        reports::actPrintResultsExecute(&window, reports::ShownPageOf(window), CursorOf(window));
    };
    window.onPrintCurrentRecord = [&window](bool /*pdf*/) {
        reports::actPrintCurrentRecordExecute(&window, reports::ShownPageOf(window), CursorOf(window));
    };
}

} // namespace quorvel::ui
