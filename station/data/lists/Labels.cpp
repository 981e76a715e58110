#include "data/lists/Labels.h"

#include "data/base/Log.h"
#include "data/lists/LabelRows.h"
#include "data/store/DataStore.h"

namespace quorvel {

namespace {

// Suspends the control updates for a scope and moves back to a remembered slot at its
// end, whether the operation ran to its end or stopped at a refused edit.
class RowsScope {
public:
    RowsScope(WorkingRows& rows, int returnSlot)
        : m_rows(rows)
        , m_returnSlot(returnSlot)
    {
        m_rows.disableControls();
    }
    ~RowsScope()
    {
        if (m_returnSlot > 0)
            (void)m_rows.locateSlot(m_returnSlot);
        m_rows.enableControls();
    }
    RowsScope(const RowsScope&) = delete;
    RowsScope& operator=(const RowsScope&) = delete;

private:
    WorkingRows& m_rows;
    int m_returnSlot;
};

bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20 || c.category() == QChar::Other_Control || c.isSpace();
}

// The SQL of the table as the current schema has it, for databases that never got it.
const QString kCreateMruValues = QStringLiteral("CREATE TABLE IF NOT EXISTS MRU_VALUES (Field CHAR (16) NOT NULL, "
                                                "Value CHAR (32) NOT NULL, Timestamp DATETIME NOT NULL, "
                                                "PRIMARY KEY (Field, Value))");

} // namespace

bool WriteLabelToIBRow(const TEAN128& label, WorkingRows& rows)
{
    if (!rows.edit())
        return false;
    if (!label.Brand.isEmpty())
        rows.setText(u"brand", label.Brand);
    if (!label.Model.isEmpty())
        rows.setText(u"product_code", label.Model);
    if (!label.Lot.isEmpty())
        rows.setText(u"batch", label.Lot);
    rows.post();
    return true;
}

bool WriteLabelToProRow(const TEAN128& label, WorkingRows& rows)
{
    if (!rows.edit())
        return false;
    if (!label.Brand.isEmpty())
        rows.setText(u"Brand", label.Brand);
    if (!label.Lot.isEmpty())
        rows.setText(u"Batch", label.Lot);
    rows.post();
    return true;
}

bool ApplyLabelToIB(const TEAN128& label, std::uint8_t target, WorkingRows& bufds)
{
    RowsScope scope(bufds, bufds.currentSlot());
    if (target == kLabelCurrentRow)
        return WriteLabelToIBRow(label, bufds);
    if (target != kLabelRunningRows && target != kLabelAllRows)
        return true;
    for (int slot = 1; slot <= kBufferSlots; ++slot) {
        if (!bufds.locateSlot(slot))
            continue;
        if (target == kLabelRunningRows && bufds.currentStatus() != 0)
            continue;
        if (!WriteLabelToIBRow(label, bufds))
            return false;
    }
    return true;
}

bool ApplyLabelToIBSlot(const TEAN128& label, int slot, WorkingRows& bufds)
{
    RowsScope scope(bufds, 0);
    if (!bufds.locateSlot(slot)) {
        Log(2, QStringLiteral("ApplyLabelToIBSlot: no row for position ") + QString::number(slot));
        return false;
    }
    const bool written = WriteLabelToIBRow(label, bufds);
    (void)bufds.locateSlot(slot);
    return written;
}

bool ApplyLabelToPro(const TEAN128& label, std::uint8_t all, WorkingRows& proRows)
{
    RowsScope scope(proRows, proRows.currentSlot());
    if (all == 0)
        return WriteLabelToProRow(label, proRows);
    for (int slot = 1; slot <= kProSlots; ++slot) {
        if (!proRows.locateSlot(slot))
            continue;
        if (!WriteLabelToProRow(label, proRows))
            return false;
    }
    return true;
}

bool IsStorableMruValue(const QString& value)
{
    qsizetype first = 0;
    qsizetype last = value.size();
    while (first < last && isBlankOrControl(value.at(first)))
        ++first;
    while (last > first && isBlankOrControl(value.at(last - 1)))
        --last;
    return last - first > 3;
}

// ---- the data module's label and recent-value operations -------------------------------

LabelTargets::LabelTargets(DataStore& store)
    : m_store(store)
{
}

LabelTargets::~LabelTargets() = default;

void LabelTargets::attachDatasets(TMemDataset& bufds, TMemDataset* proRows)
{
    auto lock = m_store.Lock();
    m_bufdsLabelRows = std::make_unique<MemDatasetRows>(bufds);
    m_proLabelRows = proRows ? std::make_unique<MemDatasetRows>(*proRows) : nullptr;
    SetLabelRows(m_bufdsLabelRows.get(), m_proLabelRows.get());
}

void LabelTargets::SetLabelRows(WorkingRows* bufds, WorkingRows* proRows)
{
    auto lock = m_store.Lock();
    m_bufdsRows = bufds;
    m_proRows = proRows;
}

void LabelTargets::SetBufdsLabelRows(WorkingRows* rows)
{
    auto lock = m_store.Lock();
    m_bufdsRows = rows ? rows : m_bufdsLabelRows.get();
}

// The rows are the GUI thread's own, and a refused edit shows a message box: the
// data-module lock is held only to read which rows are attached, never across the writes.
WorkingRows* LabelTargets::labelRows(bool pro) const
{
    auto lock = m_store.Lock();
    WorkingRows* rows = pro ? m_proRows : m_bufdsRows;
    if (!rows)
        Log(2, pro ? QStringLiteral("Label: no protein-test rows") : QStringLiteral("Label: no working buffer"));
    return rows;
}

bool LabelTargets::ApplyLabelToIB(const TEAN128& label, std::uint8_t target)
{
    WorkingRows* rows = labelRows(false);
    return rows && quorvel::ApplyLabelToIB(label, target, *rows);
}

bool LabelTargets::ApplyLabelToIBSlot(const TEAN128& label, std::uint8_t /*target*/, int slot)
{
    WorkingRows* rows = labelRows(false);
    return rows && quorvel::ApplyLabelToIBSlot(label, slot, *rows);
}

bool LabelTargets::ApplyLabelToPro(const TEAN128& label, std::uint8_t all)
{
    WorkingRows* rows = labelRows(true);
    return rows && quorvel::ApplyLabelToPro(label, all, *rows);
}

bool LabelTargets::ApplyLabelToProSlot(const TEAN128& label, std::uint8_t all, int /*slot*/)
{
    return ApplyLabelToPro(label, all);
}

RecentValues::RecentValues(DataStore& store)
    : m_store(store)
{
}

void RecentValues::ensureMruTable()
{
    if (m_mruTableChecked)
        return;
    // Databases upgraded from before version 21 never received the table.
    m_store.db1().exec(kCreateMruValues);
    m_mruTableChecked = true;
}

void RecentValues::SaveMruValue(const QString& fieldName, const QString& value)
{
    if (!IsStorableMruValue(value))
        return;
    auto lock = m_store.Lock();
    ensureMruTable();
    // The value is kept as typed, blanks included; the primary key keeps one row per
    // value of a field, and using it again only moves its time stamp.
    (void)m_store.db1().execute(
        QStringLiteral("INSERT OR REPLACE INTO MRU_VALUES (Field, Value, Timestamp) VALUES (?1, ?2, ?3)"), fieldName,
        value, m_store.now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

QStringList RecentValues::GetMruValues(const QString& fieldName)
{
    auto lock = m_store.Lock();
    ensureMruTable();
    // The oldest twenty, oldest first: the entry lists have always been filled that way.
    // Values of the same second come in the order they were stored.
    db::Statement query = m_store.db1().prepare(
        QStringLiteral("SELECT Value FROM MRU_VALUES WHERE Field = ?1 ORDER BY Timestamp ASC, rowid ASC LIMIT 20"));
    query.bind(1, fieldName);
    QStringList values;
    while (query.step())
        values << query.toText(0);
    return values;
}

} // namespace quorvel
