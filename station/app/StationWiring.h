#pragma once

#include "ui/mainwindow/MenuCommands.h"

namespace quorvel::ui {

class TfrmMain;
class TResultsPages;

// Connects the main window's commands to the windows and reports of the other window
// families (reports, charts, registers, results, protein tests).
void ConnectStationCommands(TfrmMain& window);

// What the menu commands need of the other windows: the control charts, the entry labels'
// required-field marks, and the result lists emptied after another user signs in.
void WireMenuCommands(TMenuCommands::Services& commands, TfrmMain& window, TResultsPages& pages);

// Fills the main window's analyzer tab with the chemical-indicator pages.
void AttachAnalyzerPage(TfrmMain& window);

} // namespace quorvel::ui
