#pragma once

#include "chemical/scanning.h"

#include <QObject>

#include <functional>

class QAction;
class QLabel;
class QTabWidget;
class QToolButton;
class QWidget;

namespace quorvel::chemical {

class TIndResultsTab;

// The steps of one analyze command, replaceable by tests.
struct AnalyzeSteps {
    std::function<void(bool)> setButtonEnabled;
    std::function<void()> removePreviousFiles;
    std::function<void()> runScanning; // the modal scanning window, freed after
    std::function<void()> runQuimico; // the reading window, shown when it loaded a reading
    // The whole reading list and both grids' columns; each grid back at the reading and the
    // rows it showed when the steps were made.
    std::function<void()> reloadResults;
};

// The analyze command: runs the steps in order and never lets an exception out (it is
// logged, and the button enabled again).
void RunAnalyzeCommand(const AnalyzeSteps& steps);

// The parts of the main window's analyzer tab that the page fills and follows; the
// program's assembly hands them over.
struct AnalyzerPageFrame {
    QWidget* window = nullptr; // owns the page; parent of its windows
    // The program's folder, whose "main" holds the analyzer; empty: the application's.
    QString appDir;
    QTabWidget* sheets = nullptr; // the tab's inner pages (PageControl1)
    QWidget* scanSheet = nullptr; // TabSheetScan
    QWidget* indicatorsSheet = nullptr; // TabSheetIQ
    QWidget* washersSheet = nullptr; // TabSheetIL
    QAction* showCommand = nullptr; // actIndQuimicos
    // Brings the analyzer tab to the front with its scan page shown.
    std::function<void()> showScanSheet;
};

// The analyzer tab's contents in the main window: the analyze page and both result pages.
class TAnalyzerPage final : public QObject {
    Q_OBJECT
public:
    explicit TAnalyzerPage(AnalyzerPageFrame frame);

    QToolButton* SpeedButton1;
    QLabel* lblAnalyze;
    TIndResultsTab* IndQuimicos; // on TabSheetIQ
    TIndResultsTab* IndLavados; // on TabSheetIL

    [[nodiscard]] AnalyzerPrograms programs() const;
    // The steps of a command that starts now (the result pages' places as they are now).
    [[nodiscard]] AnalyzeSteps steps();

public slots:
    void lblAnalyzeClick();
    void actIndQuimicosExecute();
    void PageControl1Change();

private:
    AnalyzerPageFrame m_frame;
};

} // namespace quorvel::chemical
