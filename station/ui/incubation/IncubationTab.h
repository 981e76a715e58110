#pragma once

#include "data/lists/Ean128.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QToolButton;

namespace quorvel {
class TDataModule1;
class TIncubator;
class TMemDataset;
} // namespace quorvel

namespace quorvel::ui {

class TfrmMain;
class TEntryLists;
class TBufdsLabelRows;
class TNoticeLabel;

// The edit state of the working buffer `Bufds` as the incubation tab sees it: browsing or
// editing its current row. Values are written into the dataset at once; posting ends the
// edit after the before-post handlers ran. Moving to another row runs the before-scroll
// handlers, posts an open edit, moves, and runs the after-scroll handlers.
class TBufdsCursor {
public:
    [[nodiscard]] bool Editing() const { return m_editing; }
    // Enters edit state on the current row unless the buffer's edit rule refuses it (it
    // has told the user then), or the rows are stand-ins for a buffer file that the disk
    // did not read (the grid says so). True when the row is in edit state afterwards.
    bool Edit();
    void Post();
    void PostIfEditing();
    // Leaves edit state without the before-post handlers (the values stay).
    void CancelEdit() { m_editing = false; }
    bool MoveTo(int row);
    void First() { (void)MoveTo(0); }
    [[nodiscard]] int CurrentRow() const;
    [[nodiscard]] int CurrentSlot() const;
    [[nodiscard]] int CurrentStatus() const; // -1 empty, 0 running, 1 finished
    [[nodiscard]] QVariant Value(const QString& field) const;
    [[nodiscard]] QString Text(const QString& field) const; // as the grid shows it
    // Writes a field of the current row; false when the value does not fit the field, or
    // the rows are stand-ins (as for Edit).
    bool SetValue(const QString& field, const QVariant& value);

    std::function<void()> beforeScroll;
    std::function<void()> beforePost;
    std::function<void()> afterScroll;
    std::function<void(int row)> rowChanged;

private:
    bool m_editing = false;
};

// ---- the grid's columns and colours -----------------------------------------------------------------
struct IncubationColumn {
    const char* field;
    const char* title; // message id; "#" for the position
    int width; // 0: the grid's default
    bool centred;
    bool readOnly;
};
[[nodiscard]] const std::vector<IncubationColumn>& IncubationColumns();
[[nodiscard]] QString IncubationColumnTitle(int column);

inline const QColor kGridColorA { 155, 63, 173 };
inline const QColor kGridColorB { 255, 208, 79 };
inline const QColor kGridColorC { 43, 168, 90 };
inline const QColor kGridColorD { 70, 130, 180 };
inline const QColor kGridColorE { 232, 111, 47 };
inline const QColor kGridAlternate { 239, 239, 239 };

struct IncubationCellColours {
    QColor background;
    QColor text;
    bool bold = false;
};
struct CellFacts {
    QString field;
    int recordNumber = 1; // counted from 1
    bool selectedRow = false;
    int slotStatus = 255; // 255 empty, 0 running, 1 finished
    bool incubating = false; // the reader reports the position as incubating
    int processGroup = 0;
};
[[nodiscard]] IncubationCellColours IncubationCellStyle(
    const CellFacts& facts, const QColor& window, const QColor& fixed);

// The incubation grid's model over `Bufds`: texts by the buffer's field rules, colours
// and fonts by the painting rules through their roles.
class TBufdsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    TBufdsModel(TBufdsCursor& cursor, QObject* parent);
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void refresh();

    // What the reader reports for a position (its status in the window's records).
    std::function<int(int slot)> positionStatus;
    // The row whose cell the grid shows selected; -1 while it shows none. Only that row
    // wears the colours of the selected row.
    std::function<int()> selectedRow;
    std::function<double()> now;

private:
    TBufdsCursor& m_cursor;
};

// The biological-indicator incubation tab: the grid over the working buffer, the data
// panel, the grid's popup commands, the sterilizer pick, the keyboard-wedge label scan
// and the required-field marks.
class TIncubationTab final : public QObject {
    Q_OBJECT
public:
    // Windows and operations other modules own.
    struct Hooks {
        // The sterilizer pick list: brand, group and serial of the chosen machine, all
        // empty when it was closed without a choice.
        std::function<QStringList(QWidget*, const QString& caption)> SearchSterilizer;
        // The results tab reset before archiving: sort and filter back to their defaults,
        // the results reloaded and their grid set up again.
        std::function<void()> ResetResultsTab;
        std::function<void()> ReloadResults;
        // The label parser (nothing when the keystrokes are no label).
        std::function<std::optional<TEAN128>(const QString&)> ParseGs1Label;
    };

    explicit TIncubationTab(TfrmMain& window);
    ~TIncubationTab() override;

    Hooks hooks;

    [[nodiscard]] TBufdsCursor& cursor() { return m_cursor; }
    [[nodiscard]] TEntryLists& entryLists() { return *m_entryLists; }
    [[nodiscard]] TBufdsModel* model() const { return m_model; }

    // ---- set-up ----
    void InitIncubationGrid();
    // The data panel's captions from the message table; the required-field marks follow.
    void SetDataPanelCaptions();
    void SetRequiredFieldLabels();
    // Hooks the buffer's scroll and post events to the tab and binds the grid to it
    // (after every switch of the buffer's file).
    void AttachBufds();
    void SyncDataPanelCombos();
    void RepaintGrid();
    // The height the grid needs to show all its rows.
    [[nodiscard]] int GridRowsHeight() const;
    // The finish-time edit shows the running time of a running test.
    void RefreshFinishTime();
    // What the data panel holds that is not in the buffer row yet goes there, and the row's
    // edit is posted: an open entry list and a D-value being typed.
    void PostPanelEntries();
    // Over the grid, why the shown reader's positions wait: `file` is its buffer file that
    // the disk does not read (empty: they do not wait, and nothing is said).
    void ShowBufferWait(const QString& file);

    // ---- commands ----
    void popGridPopup();
    void actArchiveDataExecute();
    void actArchiveRecordExecute();
    void actClearRecordExecute();
    void actClearAllRecordsExc();
    void CloneDataFrom(int sourceSlot);
    void btnSearchGroupSteClick();

    // ---- data panel handlers ----
    void cboProcessChange();
    void cboSCBIChange();
    void cboProcessDropDown();
    // True when the key may go on; false after the box that asks for the process.
    bool dbeDValueKeyDown();
    // True when the character may be typed.
    [[nodiscard]] bool dbeDValueKeyPress(QChar c) const;
    // The D-value typed in the data panel is finished (the edit lost the focus, Return was
    // pressed, or its row is posted or left): its rules run now, and only now.
    void dbeDValueExit();
    void txtIdentificationcboSTEChange();

    // ---- keyboard-wedge scan ----
    void dbgIncubationKeyPress(QChar key);
    void dbgGetCodeBar(QChar key);
    void timerBarcodeScanTimer();
    QString BarcodeBuffer;
    int BarcodeSlot = 0;
    bool BarcodeToPro = false;
    QDateTime BarcodeFirstKey;
    QDateTime BarcodeLastKey;
    TEAN128 BarcodeLabel;
    int ScanTag = 0; // 0 idle, 1 collecting

    // ---- window state ----
    int SelectedSlot = 0;
    int LastSelectedSlot = 0;
    bool GridActive = false;

    std::function<QDateTime()> clock;
    // The position status the reader reports (set by the reader selection).
    std::function<int(int slot)> positionStatus;
    // The selected reader (null when none) and the reset of a position's last seen status,
    // both kept by the reader selection.
    std::function<std::shared_ptr<TIncubator>()> activeReader;
    std::function<void(int slot)> resetLastSeen;

    // ---- widgets ----
    QTableView* dbgIncubation = nullptr;
    TNoticeLabel* lblBufferWaits = nullptr; // over the grid; hidden while the positions do not wait
    QLineEdit* dbePosition;
    QLineEdit* dbeStart;
    QLineEdit* dbeFinish;
    QLineEdit* dbeAvgTemp;
    QLineEdit* txtTicketIdIB;
    QLineEdit* dbeResult;
    QLineEdit* dbeBrand;
    QLineEdit* dbeProductCode;
    QLineEdit* dbeBatch;
    QComboBox* cboProcess;
    QLineEdit* dbeDValue;
    QComboBox* cboSCBI;
    QLineEdit* dbeBook;
    QLineEdit* dbeSheet;
    QLineEdit* dbeLoad;
    QLineEdit* dbeProgram;
    QLineEdit* dbeCycle;
    QLineEdit* dbeConditions;
    QLineEdit* dbeObservations;
    QComboBox* txtIdentificationcboSTE;
    QComboBox* txtSterilizer1cboSTE;
    QComboBox* txtSterilSerial1cboSTE;
    QToolButton* btnSearchGroupSte;
    QLabel* lblProcess;
    QLabel* lblDValue;
    QLabel* lbl11;
    QLabel* lbl12;
    QLabel* lbl15;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        QLineEdit* edit;
        QString field;
    };
    void buildGrid();
    void buildDataPanel();
    void connectActions();
    void refreshDataPanel();
    // The focused cell of an entry list's column gets its list while the grid is active.
    void placeEntryList();
    // The next (or previous) control of the data panel's tab order after `from` that takes
    // the focus by Tab; null when `from` is not in the panel.
    [[nodiscard]] QWidget* panelNeighbour(QWidget* from, bool forward) const;
    void writeEdit(const Binding& binding);
    // Writes 0 into the position's clear register: up to `tries` times until one is
    // answered with status 0; the last reply's status.
    std::uint8_t writeClear(int position, int tries);
    void clearPosition(int position);

    TfrmMain& m_window;
    TBufdsCursor m_cursor;
    TBufdsModel* m_model;
    std::unique_ptr<TEntryLists> m_entryLists;
    std::vector<Binding> m_bindings;
    std::vector<QWidget*> m_panelOrder;
    QWidget* m_dataPanel = nullptr; // the window's data panel, whose events the tab filters
    bool m_refreshing = false;
    // A D-value is being typed in the data panel and its rules have not run yet.
    bool m_dvalueEntryOpen = false;
    // The rows the data module's label operations write through, while this tab lives.
    std::unique_ptr<TBufdsLabelRows> m_labelRows;
    TDataModule1* m_labelModule = nullptr;
};

} // namespace quorvel::ui
