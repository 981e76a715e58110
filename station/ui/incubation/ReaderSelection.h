#pragma once

#include "data/records/Sample.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace quorvel {
class TIncubator;
class TPROregister;
class TRecord;
class TTCPEchoDaemon;
} // namespace quorvel

namespace quorvel::ui {

class TfrmMain;
class TIncubationTab;

// ---- what the status bars show, by reader model ---------------------------------------------------
struct StatusBarLayout {
    int panel1 = 0;
    int panel2 = 0;
    int panel3 = 0;
    bool secondBar = false; // the eleven-panel bar of the display-panel models
};
[[nodiscard]] StatusBarLayout StatusBarLayoutFor(const QString& model);

// The program texts of the reader's incubation blocks: `mainBar` for panels 1 to 3 of the
// main status bar, `secondBar` for panels 1 to 9 of the second one; a panel left as it was
// holds nothing.
struct ProgramPanels {
    std::array<std::optional<QString>, 3> mainBar;
    std::array<std::optional<QString>, 9> secondBar;
};
[[nodiscard]] ProgramPanels ProgramPanelsFor(const QString& model, const std::array<std::uint16_t, 12>& programCodes);

// "Last readout: <date> <time> T: 60.0°C S: 1/2 Readings: 5/7".
[[nodiscard]] QString LastReadoutText(const QDateTime& now, std::uint16_t temperatureTenths,
    const std::array<std::uint8_t, 2>& selectedTemperature, int goodPolls, int readCount);
// "Remaining time: 1:02:05" or, below an hour, "Remaining time: 02:05"; nothing left (or less) "00:00".
[[nodiscard]] QString RemainingTimeText(int seconds);
// The selector's header after every reader timer tick.
[[nodiscard]] QString IncubatorsHeaderText(int readerCount);

// The reader that the main window follows: its selection in the tool bar's selector, the
// reader timer, the processing of the positions the discovery thread last read, the
// status bars, the protein-test countdown and the commands on the selected reader.
// Everything runs on the GUI thread; reader objects are found again under the reader lock
// at the start of every handler and never kept.
class TReaderSelection final : public QObject {
    Q_OBJECT
public:
    // Windows and commands other modules build, connected by the integration.
    struct Hooks {
        // The reader's stored history, shown modally.
        std::function<void(QWidget*, std::shared_ptr<TIncubator>)> ShowHistoricEeprom;
        // The temperature-calibration window: shown without waiting for a new calibration,
        // or taking up the one running on the reader (resume); then its caption.
        std::function<void(QWidget*, std::shared_ptr<TIncubator>, bool resume, const QString& caption)> ShowTempCal;
        std::function<bool()> TempCalVisible;
        std::function<void()> HideTempCal;
        // The risk-score windows.
        std::function<void(QWidget*)> ShowSprGraph;
        // The current results row (nothing when there is none), the risk-score window
        // filled from it and shown modally, and the results list reloaded at that row.
        std::function<std::optional<TRecord>()> CurrentResultsRow;
        std::function<void(QWidget*, const TRecord&)> ShowComputeSPR;
        std::function<void()> RecomputeAllSPR;
        std::function<void()> ReloadResults;
        // The index of the current results row (-1 when none), and going back to one.
        std::function<int()> CurrentResultsIndex;
        std::function<void(int row)> GoToResultsRow;
        // The protein-test tab.
        std::function<int()> ShownProPosition; // the number in its position selector
        std::function<bool(TPROregister&, int position)> ProExpressSave; // true when it stored the result
        std::function<void()> StartProSaveReminder;
        std::function<void()> DisableProSave;
        std::function<void()> ResetProTab; // stops the save reminder and resets the tab's fields
        std::function<void(const QString&)> SetProWarning;
        std::function<void(int maximum, int position, const QString& text)> SetProProgress;
        std::function<void(const QString&)> SetRemainingLabel;
        std::function<void()> ProGridFirst; // the protein-test grid's dataset to its first row
        // Ends the program without asking (the system date is not valid).
        std::function<void()> ExitProgram;
        // Plays the alert sound of the program's folder; false when it could not.
        std::function<bool(const QString& wavFile)> PlaySound;
    };

    TReaderSelection(TfrmMain& window, TIncubationTab* incubation);
    ~TReaderSelection() override;

    Hooks hooks;

    // ---- handlers ----
    void IncubatorsCBoxDropDown();
    void IncubatorsCBoxChange();
    void timerReadTimer();
    void ProcessReading();
    void SelectNoIncubator();
    // After the selected reader was lost (no longer listed, or without its link): names it
    // in the status bar with the time it is looked for again, until a reader is chosen.
    void ShowLostReader();
    void SamplesFile();
    void CreateArchive(const QString& name);
    void NotifyWithSound();
    // Every way of leaving the shown reader keeps what was typed for it first: the data
    // panel's entries are posted into the reader's buffer rows and the rows are saved to
    // its buffer file (the operator is told when they cannot be). Nothing while the buffer
    // holds no shown reader's rows.
    void KeepShownEntries();

    // ---- readout display and commands ----
    void UpdateBotStatusbars();
    void timerProStartTimer();
    void timerProTimer();
    void actHistoricEepromExecute();
    void actTempCalExecute();
    void actSPRGraphExecute();
    void actComputeSPRExecute();
    void actClockSyncExecute();
    void RecomputeSPRFromMain();
    [[nodiscard]] std::uint8_t CountRunningTests();

    // The selected reader found again in the discovery thread's list; null when none.
    [[nodiscard]] std::shared_ptr<TIncubator> selectedReader() const;
    [[nodiscard]] TTCPEchoDaemon* daemon() const;

    // ---- readout state ----
    std::array<TSample, 13> PositionRecords {}; // positions 1..12
    std::array<std::uint16_t, 13> LastSeenStatus {};
    std::uint16_t CalibrationStatusCopy = 0;
    std::array<int, 4> ProRemainingTime {}; // positions 1..3
    double ProStartTime = 0.0;
    std::array<bool, 4> ProNotified {};
    // What the protein-test countdown last showed.
    QString RemainingLabel;
    int ProgressMaximum = 0;
    int ProgressPosition = 0;
    QString ProgressText;

    // "Now" of the countdown; tests may replace it.
    std::function<QDateTime()> clock;

    // The calibration command meets a reader whose link is busy with another request: it
    // tries again every TempCalRetryMs, for up to TempCalBusyWaitMs, then tells the user.
    int TempCalRetryMs = 200;
    int TempCalBusyWaitMs = 5000;

private:
    struct ListedReader {
        QString line;
        std::shared_ptr<TIncubator> reader;
    };
    [[nodiscard]] std::vector<ListedReader> listedReaders() const;
    void takeReader(const std::shared_ptr<TIncubator>& reader, const QString& selectorText);
    void leaveReader(const std::shared_ptr<TIncubator>& reader);
    void setPanelWidthsFor(const QString& model);
    void setRemaining(const QString& text);
    void setProgress(int maximum, int position, const QString& text);
    void setProWarning(const QString& text);
    [[nodiscard]] int shownProPosition() const;
    void clearPositionOnReader(const std::shared_ptr<TIncubator>& reader, int position);
    // One try of the calibration command on the reader it was given for.
    void tempCalTry();
    void tempCalWaitEnded();

    TfrmMain& m_window;
    TIncubationTab* m_incubation;
    bool m_rowsShown = false; // the working buffer holds the rows of the shown reader
    QString m_shownReader; // model, lote and serial of the reader last taken
    QTimer* m_tempCalRetry = nullptr;
    QString m_tempCalReader; // the reader the calibration command was given for
    QElapsedTimer m_tempCalBusySince; // invalid while the command does not wait
};

} // namespace quorvel::ui
