#pragma once

#include "data/lists/Ean128.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>

namespace quorvel {

// The rows of a working dataset as the label operations walk them: one row per position,
// found by its slot number. The biological-indicator working buffer and the protein-test
// working rows implement it.
class WorkingRows {
public:
    virtual ~WorkingRows() = default;

    // The slot of the current row; 0 when there is none.
    [[nodiscard]] virtual int currentSlot() const = 0;
    // Makes the row of `slot` current; false (and the current row unchanged) when the
    // dataset has no such row.
    [[nodiscard]] virtual bool locateSlot(int slot) = 0;
    // The status of the current row: -1 empty, 0 running, 1 finished.
    [[nodiscard]] virtual int currentStatus() const = 0;
    // Puts the current row into edit state. False when the dataset's edit guard refused
    // the edit (it has told the user); nothing was changed then.
    [[nodiscard]] virtual bool edit() = 0;
    // Sets a text field of the row in edit state (field names without regard to case).
    virtual void setText(QStringView field, const QString& value) = 0;
    // Stores the row in edit state with the dataset's usual handlers.
    virtual void post() = 0;
    // Suspends and resumes the updates of the controls that show the dataset.
    virtual void disableControls() = 0;
    virtual void enableControls() = 0;
};

// Targets of a label for biological-indicator rows.
enum : std::uint8_t {
    kLabelCurrentRow = 0,
    kLabelRunningRows = 1,
    kLabelAllRows = 2,
};

inline constexpr int kBufferSlots = 12;
inline constexpr int kProSlots = 3;

// Writes the label's brand, model (product code) and lot into one biological-indicator
// row; an empty part leaves its field as it is. False when the row's edit was refused.
[[nodiscard]] bool WriteLabelToIBRow(const TEAN128& label, WorkingRows& rows);
// Writes brand and lot into one protein-test row; the product code is never written there.
[[nodiscard]] bool WriteLabelToProRow(const TEAN128& label, WorkingRows& rows);

// The label operations over given rows. Each leaves the row current that was current
// before (the slot's row for the slot variant) and resumes the control updates also when
// a refused edit ended it early; the result is false then, and the rows after the refused
// one are not written. A slot the dataset does not have is not written.
bool ApplyLabelToIB(const TEAN128& label, std::uint8_t target, WorkingRows& bufds);
bool ApplyLabelToIBSlot(const TEAN128& label, int slot, WorkingRows& bufds);
// all = 0: the current row; any other value: the rows of slots 1, 2 and 3.
bool ApplyLabelToPro(const TEAN128& label, std::uint8_t all, WorkingRows& proRows);

// A recent value is stored only when it holds more than three characters once the blanks
// and control characters at either end are left out.
[[nodiscard]] bool IsStorableMruValue(const QString& value);

class DataStore;
class TMemDataset;

// The working rows the data module's label operations write into: the biological-indicator
// working buffer and the protein-test rows. The rows are the GUI thread's own, and a
// refused edit shows a message box: the data-module lock is held only to read which rows
// are attached, never across the writes.
class LabelTargets {
public:
    explicit LabelTargets(DataStore& store);
    ~LabelTargets();
    LabelTargets(const LabelTargets&) = delete;
    LabelTargets& operator=(const LabelTargets&) = delete;

    // Attaches the two working datasets themselves (`proRows` may be nullptr).
    void attachDatasets(TMemDataset& bufds, TMemDataset* proRows);
    // Attaches other rows (nullptr detaches).
    void SetLabelRows(WorkingRows* bufds, WorkingRows* proRows);
    // The incubation tab's view of the working buffer, through which labels pass the same
    // edit guard as typed entries and are saved when posted; nullptr: the plain rows again.
    void SetBufdsLabelRows(WorkingRows* rows);
    // target 0 the current row, 1 every running row, 2 all twelve rows.
    bool ApplyLabelToIB(const TEAN128& label, std::uint8_t target);
    // `target` is not used: the row of `slot` gets the label and is current afterwards.
    bool ApplyLabelToIBSlot(const TEAN128& label, std::uint8_t target, int slot);
    // all = 0 the current row, any other value the rows of slots 1 to 3.
    bool ApplyLabelToPro(const TEAN128& label, std::uint8_t all);
    // `slot` is not used: exactly ApplyLabelToPro(label, all).
    bool ApplyLabelToProSlot(const TEAN128& label, std::uint8_t all, int slot);

private:
    [[nodiscard]] WorkingRows* labelRows(bool pro) const;

    DataStore& m_store;
    WorkingRows* m_bufdsRows = nullptr;
    std::unique_ptr<WorkingRows> m_bufdsLabelRows;
    std::unique_ptr<WorkingRows> m_proLabelRows;
    WorkingRows* m_proRows = nullptr;
};

// The values recently typed for the buffer's fields (MRU_VALUES). Database errors reach
// the caller.
class RecentValues {
public:
    explicit RecentValues(DataStore& store);

    // Stores (or moves to now) one value typed for a buffer field; values of three
    // characters or fewer, blanks and control characters at the ends left out, are not
    // kept.
    void SaveMruValue(const QString& fieldName, const QString& value);
    // The first twenty stored values of the field, oldest first.
    [[nodiscard]] QStringList GetMruValues(const QString& fieldName);

private:
    void ensureMruTable();

    DataStore& m_store;
    bool m_mruTableChecked = false;
};

} // namespace quorvel
