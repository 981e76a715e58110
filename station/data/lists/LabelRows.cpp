/*
 * Adapts a TMemDataset to the row interface that the label operations write through. A caller
 * picks a row by slot, opens it with edit, sets texts and ends with post; edit remembers the row,
 * so texts go there until post clears it.
 */
#include "data/lists/LabelRows.h"

#include "data/records/MemDataset.h"

namespace quorvel {

namespace {
constexpr const char16_t* kSlotField = u"slot";
constexpr const char16_t* kStatusField = u"status";
} // namespace

MemDatasetRows::MemDatasetRows(TMemDataset& dataset)
    : m_dataset(dataset)
{
}

int MemDatasetRows::currentSlot() const
{
    const int row = m_dataset.currentRow();
    const int slot = m_dataset.fieldIndex(kSlotField);
    // 0 stands for no slot; RowsScope moves back only to slots above 0.
    if (row < 0 || slot < 0)
        return 0;
    return static_cast<int>(m_dataset.asInteger(row, slot));
}

bool MemDatasetRows::locateSlot(int slot)
{
    const int field = m_dataset.fieldIndex(kSlotField);
    if (field < 0)
        return false;
    const int row = m_dataset.locate(field, QVariant(static_cast<qint64>(slot)));
    // A miss leaves the current row unchanged, so callers can skip that slot.
    if (row < 0)
        return false;
    m_dataset.setCurrentRow(row);
    return true;
}

int MemDatasetRows::currentStatus() const
{
    const int row = m_dataset.currentRow();
    const int status = m_dataset.fieldIndex(kStatusField);
    // -1 keeps a row without a status apart from 0, a running row, which ApplyLabelToIB would
    // label.
    if (row < 0 || status < 0 || m_dataset.isNull(row, status))
        return -1;
    return static_cast<int>(m_dataset.asInteger(row, status));
}

bool MemDatasetRows::edit()
{
    const int row = m_dataset.currentRow();
    if (row < 0 || !m_dataset.Edit(row))
        return false;
    m_editRow = row;
    return true;
}

void MemDatasetRows::setText(QStringView field, const QString& value)
{
    // Without a successful edit the text is dropped.
    if (m_editRow < 0)
        return;
    m_dataset.setValue(m_editRow, m_dataset.field(field), value);
}

void MemDatasetRows::post()
{
    // Values are stored as they are set; posting only ends the edit.
    m_editRow = -1;
}

void MemDatasetRows::disableControls()
{
    m_dataset.DisableControls();
}

void MemDatasetRows::enableControls()
{
    m_dataset.EnableControls();
}

} // namespace quorvel
