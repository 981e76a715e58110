#pragma once

namespace quorvel::ui {

class TfrmMain;

// Fills the main window's incubation tab: the incubation grid with its data panel, and
// the reader selection that follows the selected reader. Sets the window's
// incubationTab, readerSelection, the page steps they take part in and the reader
// commands of the tool bar (TfrmMain::Services::incubationPage).
void AttachIncubationPage(TfrmMain& window);

} // namespace quorvel::ui
