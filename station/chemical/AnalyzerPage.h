#pragma once

#include "chemical/scanning.h"

#include <QObject>

#include <functional>

class QLabel;
class QToolButton;

namespace quorvel::ui {
class TfrmMain;
}

namespace quorvel::chemical {

class TIndResultsTab;

// The steps of one analyze command, replaceable by tests.
struct AnalyzeSteps {
    std::function<void(bool)> setButtonEnabled;
    std::function<void()> removePreviousFiles;
    std::function<void()> runScanning; // the modal scanning window, freed after
    std::function<void()> runQuimico; // the reading window, shown when it loaded a reading
    std::function<void()> reloadResults; // the whole reading list and both grids' columns
};

// The analyze command: runs the steps in order and never lets an exception out (it is
// logged, and the button enabled again).
void RunAnalyzeCommand(const AnalyzeSteps& steps);

// The analyzer tab's contents in the main window: the analyze page and both result pages.
class TAnalyzerPage final : public QObject {
    Q_OBJECT
public:
    explicit TAnalyzerPage(ui::TfrmMain& main);

    QToolButton* SpeedButton1;
    QLabel* lblAnalyze;
    TIndResultsTab* IndQuimicos; // on TabSheetIQ
    TIndResultsTab* IndLavados; // on TabSheetIL

    [[nodiscard]] AnalyzerPrograms programs() const;
    [[nodiscard]] AnalyzeSteps steps();

public slots:
    void lblAnalyzeClick();
    void actIndQuimicosExecute();
    void PageControl1Change();

private:
    ui::TfrmMain& m_main;
};

// The builder the main window runs at its creation (Services::panels).
void BuildAnalyzerPage(ui::TfrmMain& main);

} // namespace quorvel::chemical
