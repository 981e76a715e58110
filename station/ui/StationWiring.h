#pragma once

namespace quorvel::ui {

class TfrmMain;

// Connects the main window's commands to the windows and reports that live in the
// libraries built over this one (reports, charts, chemical-indicator pages).
void ConnectStationCommands(TfrmMain& window);

} // namespace quorvel::ui
