#pragma once

#include "data/records/MemDataset.h"

#include <QAbstractTableModel>
#include <QLocale>
#include <QString>

#include <memory>
#include <optional>

namespace quorvel {

class TPROregister;

// Field names of the protein-test rows, as the archives and the tab name them.
namespace progrid {
inline constexpr const char* kSlot = "slot";
inline constexpr const char* kSerial = "serial";
inline constexpr const char* kLote = "lote";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kDate = "date";
inline constexpr const char* kTicketId = "TicketId";
inline constexpr const char* kBrand = "brand";
inline constexpr const char* kProType = "proType";
inline constexpr const char* kBatch = "batch";
inline constexpr const char* kProMode = "ProMode";
inline constexpr const char* kResult = "Result";
inline constexpr const char* kVisualResult = "visual_result";
inline constexpr const char* kProteinLevel = "ProteinLevel";
inline constexpr const char* kAvgTemp = "avg_temp";
inline constexpr const char* kBook = "book";
inline constexpr const char* kSheet = "sheet";
inline constexpr const char* kCycle = "cycle";
inline constexpr const char* kProgNumber = "Prog_number";
inline constexpr const char* kGroupId = "Group_ID";
inline constexpr const char* kWasher = "Washer";
inline constexpr const char* kWasherSerial = "Washer_serial";
inline constexpr const char* kSurface = "Surface";
inline constexpr const char* kIdentification = "Identification";
inline constexpr const char* kObservations = "Observations";
inline constexpr const char* kUmbral = "Umbral";
inline constexpr const char* kStartDate = "StartDate";

inline constexpr int kRowCount = 3;
// StartDate of a running test whose start is not known yet.
inline constexpr double kRunningStart = 1.0;
// What an entry text outside the pick list stores.
inline constexpr int kUnknownEntry = 255;
} // namespace progrid

// ---- texts of the coded columns, shared by the grid and the tab's edit controls --------
// Each takes the stored value; the message texts follow the message table.
[[nodiscard]] QString ProTypeText(qint64 value);
[[nodiscard]] QString ProResultText(qint64 value);
[[nodiscard]] QString ProVisualResultText(qint64 value);
[[nodiscard]] QString ProModeText(qint64 value);
// ">10", "<1", "0" or the level in units with the locale's separator.
[[nodiscard]] QString ProteinLevelText(qint64 tenths, const QLocale& locale = QLocale::system());
// Tenths of a degree with the pattern ".#"; "0" for 0 or less.
[[nodiscard]] QString ProAvgTempText(qint64 tenths, const QLocale& locale = QLocale::system());
[[nodiscard]] QString ProUmbralText(qint64 tenths, const QLocale& locale = QLocale::system());
[[nodiscard]] QString ProCycleText(qint64 value);
[[nodiscard]] QString ProTicketText(qint64 value);

// Entry texts of the pick lists; a text not on the list gives 255.
[[nodiscard]] qint64 ProTypeFromText(const QString& text);
[[nodiscard]] qint64 ProVisualResultFromText(const QString& text);
[[nodiscard]] qint64 ProModeFromText(const QString& text);
// Empty or not a number: -1.
[[nodiscard]] qint64 ProCycleFromText(const QString& text);
// The threshold is typed as shown (units, one decimal) and kept in tenths; empty gives
// 0, anything but a number nothing.
[[nodiscard]] std::optional<qint64> ProUmbralFromText(const QString& text, const QLocale& locale = QLocale::system());

// ".#" of a number of tenths: at most one decimal, no integer digit when it is 0
// (5 gives ".5", 371 "37.1", 370 "37"; 0 gives "0").
[[nodiscard]] QString DotHashText(qint64 tenths, const QLocale& locale = QLocale::system());

// The protein-test working rows of the selected reader: one row per position, slots 1
// to 3, kept in memory only (the registers' state files survive a restart). Owned by
// the data module (`ProGrid`), which archives its current row. Used from the GUI thread.
class TekuProGrid {
public:
    TekuProGrid();
    ~TekuProGrid();
    TekuProGrid(const TekuProGrid&) = delete;
    TekuProGrid& operator=(const TekuProGrid&) = delete;

    // Creates `ProDataset` with its fields and its three rows.
    void InitVolatileProStorage();
    // Defines the 26 fields and creates the empty dataset.
    void CreateVolatileProStorage();
    // Appends the rows of slots 1, 2 and 3, each reset.
    void LoadEmptyProData();
    // Orders the rows by slot (the index "idx") and sets the entry rules of the fields.
    void InitBuffPRO();
    // Resets the row of `Slot` (1..3); the current row stays where it is.
    void ClearBufdsProRecord(std::uint8_t Slot);
    // The field that a control of the protein-test tab edits; empty for an unknown control.
    [[nodiscard]] static QString FieldNameOfControl(const QString& ControlName);
    // Writes a finished test of the register into the row of its position.
    void StoreRegister(const TPROregister& Register);
    // Marks the row of a running test whose start is not set yet, and shows its ticket
    // unless a finished result waits in the row.
    void PostRegister(const TPROregister& Register);
    // Copies what the operator entered in the row of `Slot` (brand, batch, visual result,
    // book, sheet, cycle, washer fields, surface, identification, group, observations)
    // into the register; the reader's values in it stay. Nothing without such a row.
    void CopyEntriesToRegister(int Slot, TPROregister& Register) const;

    // The row of a slot, -1 when there is none.
    [[nodiscard]] int RowOfSlot(int slot) const;
    // What the grid shows in a cell.
    [[nodiscard]] QString DisplayText(int row, int field, const QLocale& locale = QLocale::system()) const;
    // Takes what the user typed into a cell (the grid or the tab's control of that
    // field); false, and nothing changed, when the text does not fit the field.
    [[nodiscard]] bool SetEntryText(int row, int field, const QString& text, const QLocale& locale = QLocale::system());

    // The item model of the grid (created on first use, owned here).
    [[nodiscard]] QAbstractTableModel* model();

    static constexpr const char* ProDatasetIndex = "idx";

    TMemDataset ProDataset;

private:
    void resetRow(int row, int slot);
    // Keeps the grid's refresh off while a row is written.
    class Suspended;

    std::unique_ptr<QAbstractTableModel> m_model;
};

} // namespace quorvel
