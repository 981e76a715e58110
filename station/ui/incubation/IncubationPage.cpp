/*
 * Builds the grid tab and the reader selection for one main window and joins them. The selection
 * receives the tab in its constructor, while the tab reaches back only through the callbacks set
 * here, so the tab's code needs no knowledge of the selection class. The window then drives both
 * through the functions stored in its steps; these hold plain pointers and must not be called once
 * the two objects are gone.
 */
#include "ui/incubation/IncubationPage.h"

#include "ui/common/ModalRun.h"
#include "ui/incubation/EntryLists.h"
#include "ui/incubation/IncubationTab.h"
#include "ui/incubation/ReaderSelection.h"
#include "ui/incubation/scanbarcode.h"
#include "ui/mainwindow/Main.h"

#include <QAction>
#include <QTabWidget>

namespace quorvel::ui {

void AttachIncubationPage(TfrmMain& window)
{
    auto* incubationTab = new TIncubationTab(window);
    auto* readerSelection = new TReaderSelection(window, incubationTab);
    window.incubationTab = incubationTab;
    window.readerSelection = readerSelection;
    incubationTab->activeReader = [readerSelection] { return readerSelection->selectedReader(); };
    incubationTab->positionStatus = [readerSelection](int slot) {
        return slot >= 1 && slot <= 12 ? readerSelection->PositionRecords[static_cast<std::size_t>(slot)].status : 0;
    };
    // Slots count from 1, so index 0 of these arrays is left alone; a number outside 1 to 12, such
    // as the 0 that means no current row, does nothing.
    incubationTab->resetLastSeen = [readerSelection](int slot) {
        if (slot >= 1 && slot <= 12)
            readerSelection->LastSeenStatus[static_cast<std::size_t>(slot)] = 0;
    };
    readerSelection->SamplesFile();
    auto* selector = static_cast<TDropDownCombo*>(window.IncubatorsCBox);
    QObject::connect(
        selector, &TDropDownCombo::droppedDown, readerSelection, &TReaderSelection::IncubatorsCBoxDropDown);
    QObject::connect(
        window.IncubatorsCBox, &QComboBox::activated, readerSelection, &TReaderSelection::IncubatorsCBoxChange);
    // Each action is looked up by its name, so the text must match the one the window gave it.
    const struct {
        const char* action;
        void (TReaderSelection::*handler)();
    } commands[] = { { "actHistoricEeprom", &TReaderSelection::actHistoricEepromExecute },
        { "actTempCal", &TReaderSelection::actTempCalExecute },
        { "actSPRGraph", &TReaderSelection::actSPRGraphExecute },
        { "actComputeSPR", &TReaderSelection::actComputeSPRExecute },
        { "actClockSync", &TReaderSelection::actClockSyncExecute } };
    for (const auto& c : commands)
        QObject::connect(window.action(QString::fromLatin1(c.action)), &QAction::triggered, readerSelection, c.handler);

    TfrmMain::PageSteps& steps = window.steps;
    // SetRequiredFieldLabels has to follow SetDataPanelCaptions: both write the process, D-value,
    // program, book and sheet captions, and the later call decides the star.
    steps.showIncubation = [incubationTab] {
        incubationTab->AttachBufds();
        incubationTab->SetDataPanelCaptions();
        incubationTab->SetRequiredFieldLabels();
        incubationTab->InitIncubationGrid();
        incubationTab->entryLists().LoadRecentValues();
    };
    steps.selectNoReader = [readerSelection] { readerSelection->SelectNoIncubator(); };
    steps.readTimer = [readerSelection] { readerSelection->timerReadTimer(); };
    steps.proTimer = [readerSelection] { readerSelection->timerProTimer(); };
    steps.invalidateTimer = [incubationTab] {
        incubationTab->RepaintGrid();
        incubationTab->RefreshFinishTime();
    };
    steps.closing = [readerSelection] { readerSelection->KeepShownEntries(); };
    steps.incubationRowsHeight = [incubationTab] { return incubationTab->GridRowsHeight(); };
    steps.scanBarcode = [&window] {
        // Lives only for this call; ProMode must be set before the dialog runs.
        TfrmScanBarcode barcode(&window);
        barcode.ProMode = window.page->currentWidget() == window.tabPro;
        (void)RunModal(barcode);
    };
}

} // namespace quorvel::ui
