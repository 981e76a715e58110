/*
 * Runs the incubation grid, its data panel and their commands over one shared table, the data
 * module's Bufds. Entries from cells, panel edits and labels go through TBufdsCursor, which asks
 * the rules before it opens an edit, writes the current row and calls back so that the panel
 * follows. TBufdsModel shows the same rows to the grid, and TIncubationTab ties both to the entry
 * lists. The data-module lock is released before the cursor's callbacks run or an edit rule may
 * show a box. Open lists and a D-value entry have to be committed before the current row changes.
 */
#include "ui/incubation/IncubationTab.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "data/lists/FieldRules.h"
#include "data/lists/Labels.h"
#include "data/lists/ProcessTypes.h"
#include "data/records/BufferFields.h"
#include "data/records/MemDataset.h"
#include "data/records/WorkingBuffer.h"
#include "data/store/SiteSettings.h"
#include "devices/Incubator.h"
#include "devices/ReaderLock.h"
#include "ui/common/ColumnFit.h"
#include "ui/common/Dialogs.h"
#include "ui/common/EditHelpers.h"
#include "ui/common/SelectedReader.h"
#include "ui/incubation/EntryLists.h"
#include "ui/mainwindow/Main.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel::ui {

namespace {

// A machine's name shown whole: the list is at least as wide as its text (the data panel
// scrolls where the window is narrower), and the text is its tooltip.
void showWhole(QComboBox* combo)
{
    // The hint is worked out from the items held at this moment, so callers replace the text first
    // and call this afterwards.
    combo->setMinimumWidth(combo->sizeHint().width());
    combo->setToolTip(combo->currentText());
}

// The current data module's rows, or null while there is no module. Callers ask for it on each use
// instead of keeping the pointer, so a change of DataModule1 is picked up at once, and they hold
// DataModule1->Lock() while they read or write through it.
TMemDataset* bufds()
{
    return DataModule1 ? &DataModule1->Bufds : nullptr;
}

// The buffer's rows stand in for a file that the disk did not read: what was typed into
// them would give way to the file's rows once it reads, so they take nothing.
bool rowsStandIn()
{
    // Without a data module the answer is false, not true, which is why Edit and SetValue test
    // bufds() for null as well.
    return DataModule1 && !DataModule1->WaitingBufferFile().isEmpty();
}

// The present local time as the buffer's date-time number. One day counts as 1, so an hour is 1 /
// 24, as the sample times in InitIncubationGrid show.
double nowValue()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

// Gives the field rules a way to read other fields of the same row. The reader keeps a reference
// to the dataset and a row number, not a copy of the row, so it may be used only while the dataset
// exists and the caller holds the lock. An unknown field, or a row such as -1, reads as an invalid
// QVariant.
FieldReader rowReader(const TMemDataset& ds, int row)
{
    return [&ds, row](QStringView field) -> QVariant {
        const int f = ds.fieldIndex(field);
        if (f < 0 || row < 0 || row >= ds.rowCount())
            return {};
        return ds.value(row, f);
    };
}

// A date-time of the buffer without a text rule of its own: the short date and time.
QString gridDateTimeText(const QDateTime& value)
{
    const QLocale locale = QLocale::system();
    return locale.toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(value.time(), QLocale::ShortFormat);
}

// Finds the shown text in steps: the field's own rule first, then nothing for a null, then the
// short date and time or the stored value as text. The rule goes before the null test, so a field
// can show a text although nothing is stored in it. The caller must hold the data-module lock.
QString cellText(const TMemDataset& ds, int row, const QString& field, double now)
{
    const int f = ds.fieldIndex(field);
    if (f < 0 || row < 0 || row >= ds.rowCount())
        return {};
    if (const auto text = BufdsFieldText(field, rowReader(ds, row), ds.rowCount() > 0, now))
        return *text;
    if (ds.isNull(row, f))
        return {};
    if (ds.fieldDefs().at(static_cast<std::size_t>(f)).kind == FieldKind::DateTime)
        return gridDateTimeText(DateTimeToQDateTime(ds.asDateTime(row, f)));
    return ds.asString(row, f);
}

// Field names are compared ignoring case, so an entry of the column table such as "TicketId"
// matches in whatever case it is asked for.
bool isField(const QString& field, const char* name)
{
    return field.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// How often the archive commands try the clearing write on the reader; the two clear commands try
// it once.
constexpr int kClearTries = 3;

// The edit of a buffer field refuses, as it is typed, what the field cannot keep.
void applyEntryRule(QLineEdit* edit, QStringView field)
{
    ApplyEntryRule(edit, BufdsEntryRuleFor(field));
}

// The grid's own editors of the typed columns follow the same rules as the data panel.
class TEntryRuleDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base class chooses the editor by the type of the EditRole value, which the model gives
    // as a string, so a line edit comes back and can take the rule. The index column is used
    // directly as a position in IncubationColumns(), so the model's columns and that table have to
    // keep the same order.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor);
            line && index.column() >= 0 && index.column() < static_cast<int>(IncubationColumns().size()))
            applyEntryRule(
                line, QString::fromLatin1(IncubationColumns()[static_cast<std::size_t>(index.column())].field));
        return editor;
    }
};

// Stores a finished D-value entry in the current row and then tells the user what the
// rules say of it: the conversion error of a text that is no number, or a value outside
// its process's range. The data-module lock is held only to read and write the row: the
// box waits for the user, and the discovery thread must not wait with it.
bool storeDValueEntry(TBufdsCursor& cursor, const QString& text, double now)
{
    // False without a data module: there is no row to store into, and the user is told nothing.
    TMemDataset* ds = bufds();
    if (!ds)
        return false;
    TypedValue typed;
    int process = 0;
    {
        auto lock = DataModule1->Lock();
        const int row = ds->currentRow();
        // Converted under the lock, since the rule can read other fields of the row through
        // rowReader. The process is read in the same block, so that the range check below uses the
        // process the row had when the text was converted.
        typed = BufdsFieldFromText(u"dvalue", text, rowReader(*ds, row), now);
        if (row >= 0)
            process = static_cast<int>(ds->asInteger(row, ds->field(bufds::kProcess)));
    }
    // Runs after the block above has let go of the lock: SetValue takes it itself and then calls
    // rowChanged. An invalid typed.value clears the field.
    const bool ok = cursor.SetValue(QString::fromLatin1(bufds::kDValue), typed.value);
    // At most one message follows. A conversion warning goes first; the range check is made only
    // for a value that was stored and is not null. Its answer is dropped on purpose of informing
    // only: the value stays in the row.
    if (!typed.warning.isEmpty())
        ShowTypedWarning(typed);
    else if (ok && !typed.value.isNull())
        (void)BufdsValidateDValue(process, typed.value.toDouble());
    return ok;
}

// The pick lists of the process, SCBI status and visual result columns.
class TPickListDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Has to be filled before an editor opens, as InitIncubationGrid does right after creating the
    // delegate; each editor copies the texts into its own combo.
    QStringList items;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* box = new QComboBox(parent);
        box->addItems(items);
        // Shows the whole list without a scroll bar; the lower bound of 1 covers an empty list.
        box->setMaxVisibleItems(std::max(1, static_cast<int>(items.size())));
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        // Finds the item by its text, so the EditRole of these columns must give the shown name
        // and not the stored code. A text that is not in the list gives -1, and the box then opens
        // with no choice.
        box->setCurrentIndex(box->findText(index.data(Qt::EditRole).toString()));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Hands the text over, not the index; the model's setData turns it into the value to store
        // through BufdsFieldFromText.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
    }
};

} // namespace

// ---- labels through the tab's edit state ----------------------------------------------------------------

// The label operations' view of the working buffer: a label is written where a typed
// entry could be (the same edit guard, which tells the user when it refuses), and the
// buffer file is saved as soon as its row is posted. An entry list still open is
// committed before the label is written, so that it cannot write its older text over it.
class TBufdsLabelRows final : public WorkingRows {
public:
    // Keeps references to the cursor and the lists, so both have to outlive this object.
    TBufdsLabelRows(TBufdsCursor& cursor, TEntryLists& entryLists)
        : m_cursor(cursor)
        , m_entryLists(entryLists)
    {
    }
    [[nodiscard]] int currentSlot() const override { return m_cursor.CurrentSlot(); }
    [[nodiscard]] bool locateSlot(int slot) override
    {
        TMemDataset* ds = bufds();
        if (!ds)
            return false;
        int row = -1;
        {
            auto lock = DataModule1->Lock();
            row = ds->locate(ds->field(bufds::kSlot), slot);
        }
        // MoveTo is called after the lock is released, because it locks on its own and runs
        // callbacks. A slot that was not found must be stopped here: MoveTo would clamp its row of
        // -1 to 0 and quietly land on the first row.
        return row >= 0 && m_cursor.MoveTo(row);
    }
    [[nodiscard]] int currentStatus() const override { return m_cursor.CurrentStatus(); }
    [[nodiscard]] bool edit() override
    {
        m_entryLists.CommitOpenEntryCombos();
        return m_cursor.Edit();
    }
    void setText(QStringView field, const QString& value) override
    {
        // With no edit open the text is dropped, so a caller that goes on after edit() returned
        // false changes nothing.
        if (m_cursor.Editing())
            (void)m_cursor.SetValue(field.toString(), value);
    }
    void post() override
    {
        // Posting comes before saving, since it commits open entry lists through beforePost and
        // the file should hold their values too.
        m_cursor.Post();
        try {
            DataModule1->SaveVolatileStorage();
        } catch (const DatasetError& e) {
            // A save that fails with a DatasetError is logged and goes no further; the label stays
            // in the row in memory.
            Log(0, QStringLiteral("* Warning: the working buffer could not be saved: ") + e.message());
        }
    }
    void disableControls() override
    {
        if (TMemDataset* ds = bufds()) {
            auto lock = DataModule1->Lock();
            ds->DisableControls();
        }
    }
    void enableControls() override
    {
        if (TMemDataset* ds = bufds()) {
            auto lock = DataModule1->Lock();
            ds->EnableControls();
        }
    }

private:
    TBufdsCursor& m_cursor;
    TEntryLists& m_entryLists;
};

// ---- the buffer's edit state ------------------------------------------------------------------------

bool TBufdsCursor::Edit()
{
    // An edit that is already open is accepted at once, so the rule is asked, and can show its
    // box, when an edit starts and not again with each key typed.
    if (m_editing)
        return true;
    TMemDataset* ds = bufds();
    if (!ds || rowsStandIn())
        return false;
    int status = 0, process = 0;
    QString gridField;
    {
        auto lock = DataModule1->Lock();
        const int row = ds->currentRow();
        if (row < 0)
            return false;
        status = static_cast<int>(ds->asInteger(row, ds->field(bufds::kStatus)));
        process = static_cast<int>(ds->asInteger(row, ds->field(bufds::kProcess)));
        // The rule judges the column last entered in the grid, which the grid's currentChanged
        // handler records here. That holds for an edit started from the data panel too.
        gridField = DataModule1->CurrentGridField;
    }
    // The rule may show a box: no lock is held meanwhile.
    if (!BufdsBeforeEdit(gridField, status, process))
        return false;
    m_editing = true;
    return true;
}

// SetValue writes straight into the row, so there is nothing left to store here: posting commits
// the open entries, ends the edit state and lets the panel refresh.
void TBufdsCursor::Post()
{
    if (!m_editing)
        return;
    // Runs while m_editing is still true, so that what the callback commits belongs to this edit.
    // If the flag were cleared first, a commit that calls Edit() would start a new one.
    if (beforePost)
        beforePost();
    m_editing = false;
    if (rowChanged)
        rowChanged(CurrentRow());
}

void TBufdsCursor::PostIfEditing()
{
    if (m_editing)
        Post();
}

// Makes another row current. Out of order this would put entries in the wrong row: beforeScroll
// commits the open lists and the D-value entry into the row being left, the edit is posted, and
// only then does the current row change. The same row given again still runs all of the steps.
bool TBufdsCursor::MoveTo(int row)
{
    TMemDataset* ds = bufds();
    if (!ds)
        return false;
    if (beforeScroll)
        beforeScroll();
    PostIfEditing();
    {
        auto lock = DataModule1->Lock();
        if (ds->rowCount() == 0)
            return false;
        // A row outside the table lands on the nearest one: of 12 rows, 15 gives row 11 and -3
        // gives row 0. The empty table is refused above, because its upper bound of -1 would lie
        // below the lower bound, which std::clamp does not allow.
        ds->setCurrentRow(std::clamp(row, 0, ds->rowCount() - 1));
    }
    // The process and SCBI lists are set to the new row first; rowChanged then brings the edits up
    // to date.
    if (afterScroll)
        afterScroll();
    if (rowChanged)
        rowChanged(CurrentRow());
    return true;
}

int TBufdsCursor::CurrentRow() const
{
    TMemDataset* ds = bufds();
    if (!ds)
        return -1;
    auto lock = DataModule1->Lock();
    return ds->currentRow();
}

// Gives 0 when there is no current row. Slots count from 1, so the range checks in the commands
// refuse that 0.
int TBufdsCursor::CurrentSlot() const
{
    const QVariant v = Value(QString::fromLatin1(bufds::kSlot));
    return v.isValid() ? v.toInt() : 0;
}

// Gives -1 when there is nothing to read, which keeps that case apart from a stored status of 0;
// popGridPopup relies on the difference when it enables cloning.
int TBufdsCursor::CurrentStatus() const
{
    const QVariant v = Value(QString::fromLatin1(bufds::kStatus));
    return v.isValid() ? v.toInt() : -1;
}

// The value as stored, where Text() gives what the user sees. It is invalid without a data module,
// without a current row or for an unknown field.
QVariant TBufdsCursor::Value(const QString& field) const
{
    TMemDataset* ds = bufds();
    if (!ds)
        return {};
    auto lock = DataModule1->Lock();
    const int row = ds->currentRow();
    const int f = ds->fieldIndex(field);
    if (row < 0 || f < 0)
        return {};
    return ds->value(row, f);
}

// Works the text out for the present moment, so a text that depends on the clock, such as a
// running time, differs from one call to the next.
QString TBufdsCursor::Text(const QString& field) const
{
    TMemDataset* ds = bufds();
    if (!ds)
        return {};
    auto lock = DataModule1->Lock();
    return cellText(*ds, ds->currentRow(), field, nowValue());
}

// Writes into the current row at once, whether or not an edit is open, so callers that need the
// edit guard go through Edit() or Editing() first. False means the value was not stored: no data
// module, rows that stand in for an unread file, no current row, an unknown field or a
// DatasetError.
bool TBufdsCursor::SetValue(const QString& field, const QVariant& value)
{
    TMemDataset* ds = bufds();
    if (!ds || rowsStandIn())
        return false;
    int row = -1;
    try {
        auto lock = DataModule1->Lock();
        row = ds->currentRow();
        const int f = ds->fieldIndex(field);
        if (row < 0 || f < 0)
            return false;
        // An invalid value clears the field. An empty text does so too unless the field is of kind
        // Text: a number or a time has no empty value, while in a text field the empty string is
        // stored as it is.
        if (!value.isValid()
            || (value.typeId() == QMetaType::QString && value.toString().isEmpty()
                && ds->fieldDefs().at(static_cast<std::size_t>(f)).kind != FieldKind::Text))
            ds->setNull(row, f);
        else
            ds->setValue(row, f, value);
    } catch (const DatasetError& e) {
        Log(2, QStringLiteral("* Warning: ") + e.message());
        return false;
    }
    // Called after the lock has been released, since the callback reads the row again through
    // Text() and Value(), which take the lock themselves.
    if (rowChanged)
        rowChanged(row);
    return true;
}

// ---- columns and colours -------------------------------------------------------------------------

const std::vector<IncubationColumn>& IncubationColumns()
{
    // The grid's columns in their order: field, title message, width, centred, read-only. A width
    // of 0 takes the header's default size. InitIncubationGrid addresses process, scbi_status and
    // visual_result by their numbers 7, 9 and 11, so a column inserted before them means changing
    // those numbers as well.
    static const std::vector<IncubationColumn> columns {
        { "slot", "#", 40, true, true },
        { "start_time", "rsstarttime", 130, false, true },
        { "finish_time", "rsfinaltime", 130, false, true },
        { "TicketId", "rsticketnumber", 0, true, true },
        { "brand", "rsbrand", 120, false, false },
        { "product_code", "rsproductcode", 120, false, false },
        { "batch", "rsbatch", 65, false, false },
        { "process", "rsprocess", 100, true, false },
        { "dvalue", "rsdvalue", 90, false, false },
        { "scbi_status", "rsscbistatus", 80, true, false },
        { "result", "rsresult", 80, true, true },
        { "visual_result", "rsvisualresult", 80, true, false },
        { "avg_temp", "rsavgtempshort", 60, true, true },
        { "book", "rsbooknum", 60, true, false },
        { "sheet", "rssheetnum", 60, true, false },
        { "cycle", "rscycle", 60, false, false },
        { "group_id", "rsgroupid", 90, false, true },
        { "sterilizer", "rssterilizer", 120, false, true },
        { "steril_serial", "rssterilserial", 90, false, true },
        { "load_number", "rsloadnumbershort", 60, true, false },
        { "prog_number", "rsprognumbershort", 60, true, false },
        { "conditions", "rsconditions", 150, false, false },
        { "observations", "rsobservations", 150, false, false },
    };
    return columns;
}

// A number outside the table gives an empty title. "#" is shown as it stands and not looked up as
// a message, and the D-value title gets its unit added, as its caption in the data panel does.
QString IncubationColumnTitle(int column)
{
    const auto& columns = IncubationColumns();
    if (column < 0 || column >= static_cast<int>(columns.size()))
        return {};
    const IncubationColumn& c = columns[static_cast<std::size_t>(column)];
    if (QLatin1String(c.title) == QLatin1String("#"))
        return QStringLiteral("#");
    if (QLatin1String(c.field) == QLatin1String("dvalue"))
        return Msg("rsdvalue") + QStringLiteral(" [min.]");
    return Msg(c.title);
}

// Builds the look in layers, later ones overriding earlier ones: row shading, selected row, slot
// column, process group. Because the slot layer comes after the selected row, a slot number keeps
// the colours of its state in that row too.
IncubationCellColours IncubationCellStyle(const CellFacts& facts, const QColor& window, const QColor& fixed)
{
    IncubationCellColours style;
    // Record numbers count from 1, so the first row is plain, the second shaded, the third plain
    // again.
    style.background = facts.recordNumber % 2 == 0 ? kGridAlternate : window;
    style.text = Qt::black;
    const auto in = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (isField(facts.field, n))
                return true;
        }
        return false;
    };
    // Only the columns named here change in the selected row; others, such as the start and finish
    // times, keep the shading of their row.
    if (facts.selectedRow) {
        if (in({ "brand", "product_code", "batch", "process", "dvalue", "scbi_status" })) {
            style.background = kGridColorA;
            style.text = Qt::white;
        } else if (in({ "result" })) {
            style.background = kGridColorB;
            style.text = Qt::black;
        } else if (in({ "avg_temp" })) {
            style.background = kGridColorC;
            style.text = Qt::white;
        } else if (in({ "book", "sheet" })) {
            style.background = kGridColorD;
            style.text = Qt::white;
        } else if (in({ "cycle", "group_id", "sterilizer", "steril_serial", "load_number", "prog_number" })) {
            style.background = kGridColorE;
            style.text = Qt::white;
        }
    }
    if (in({ "slot" })) {
        style.background = fixed;
        style.text = Qt::black;
        style.bold = false;
        // Bold marks states 0 and 1; any other state leaves plain black. In state 1 the colour
        // also depends on the reader: green while it reports the position as incubating, magenta
        // when it does not.
        if (facts.slotStatus == 0) {
            style.bold = true;
            style.text = Qt::blue;
        } else if (facts.slotStatus == 1) {
            style.bold = true;
            style.text = facts.incubating ? QColor(Qt::green) : QColor(Qt::magenta);
        }
    }
    // Applied last, so a process of group 1, 2 or 3 stands out in each row, selected or not.
    if (in({ "process" }) && facts.processGroup >= 1 && facts.processGroup <= 3) {
        style.bold = true;
        style.background = kGridColorA;
        style.text = Qt::white;
    }
    return style;
}

// ---- the grid's model ---------------------------------------------------------------------------------

TBufdsModel::TBufdsModel(TBufdsCursor& cursor, QObject* parent)
    : QAbstractTableModel(parent)
    , m_cursor(cursor)
{
    // data() and setData() take the time from this function, so replacing it changes the moment
    // their texts are worked out for.
    now = [] { return nowValue(); };
}

// A valid parent asks for the children of a cell. A table has none, and giving the row count there
// would make views and proxies take it for a tree.
int TBufdsModel::rowCount(const QModelIndex& parent) const
{
    TMemDataset* ds = bufds();
    if (parent.isValid() || !ds)
        return 0;
    auto lock = DataModule1->Lock();
    return ds->rowCount();
}

int TBufdsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(IncubationColumns().size());
}

QVariant TBufdsModel::data(const QModelIndex& index, int role) const
{
    TMemDataset* ds = bufds();
    if (!ds || !index.isValid())
        return {};
    const IncubationColumn& column = IncubationColumns()[static_cast<std::size_t>(index.column())];
    const QString field = QString::fromLatin1(column.field);
    // Held to the end of the call, since the texts and the colour facts are read directly from the
    // row. selectedRow and positionStatus are called under it, so neither may wait for a thread
    // that wants this lock.
    auto lock = DataModule1->Lock();
    // The lock is not held between the view's rowCount() and this call, so the table can have
    // become shorter in the meantime.
    if (index.row() >= ds->rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(*ds, index.row(), field, now());
    case Qt::EditRole: {
        const int f = ds->fieldIndex(field);
        // These three columns are edited with TPickListDelegate, which looks for the shown text
        // among its items. The other columns hand their editor the stored value without the
        // display rule, and a null as an empty text.
        if (isField(field, "process") || isField(field, "scbi_status") || isField(field, "visual_result"))
            return cellText(*ds, index.row(), field, now());
        return f < 0 || ds->isNull(index.row(), f) ? QString() : ds->asString(index.row(), f);
    }
    case Qt::TextAlignmentRole:
        return column.centred ? QVariant(Qt::AlignCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
    case Qt::FontRole: {
        CellFacts facts;
        facts.field = field;
        facts.recordNumber = index.row() + 1;
        facts.selectedRow = selectedRow && index.row() == selectedRow();
        const int slot = static_cast<int>(ds->asInteger(index.row(), ds->field(bufds::kSlot)));
        // SlotStatus() is read only for slots 1 to 12; any other number takes 255, which matches
        // neither of the marked states.
        facts.slotStatus = slot >= 1 && slot <= 12 ? SlotStatus()[static_cast<std::size_t>(slot)] : 255;
        facts.incubating = positionStatus && positionStatus(slot) == 1;
        // Only the low byte is passed on as the process code: a stored 3 stays 3, and -1 would
        // become 255.
        facts.processGroup = ProcessList().GetGroup(
            static_cast<std::uint8_t>(ds->asInteger(index.row(), ds->field(bufds::kProcess)) & 0xFF));
        const IncubationCellColours style = IncubationCellStyle(facts, QColor(Qt::white), QColor(240, 240, 240));
        if (role == Qt::BackgroundRole)
            return style.background;
        if (role == Qt::ForegroundRole)
            return style.text;
        QFont font;
        font.setBold(style.bold);
        return font;
    }
    default:
        return {};
    }
}

// Only the column titles are made here. Everything else goes to the base class, which numbers the
// rows from 1 in the vertical header.
QVariant TBufdsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return IncubationColumnTitle(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TBufdsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const IncubationColumn& column = IncubationColumns()[static_cast<std::size_t>(index.column())];
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Rows that stand in for an unread file can still be selected and looked at, but no cell opens
    // an editor.
    if (rowsStandIn())
        return f;
    // Brand, product code and batch are edited through their entry lists over the cell.
    const QString field = QString::fromLatin1(column.field);
    const bool entryList
        = isField(field, bufds::kBrand) || isField(field, bufds::kProductCode) || isField(field, bufds::kBatch);
    // setData tests this flag as well, so a column left without it refuses values from any caller
    // and not just from the view's own editors.
    if (!column.readOnly && !entryList)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TBufdsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TMemDataset* ds = bufds();
    if (!ds || !index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // The cursor writes to its current row only, so it must stand on the row of the index first.
    // MoveTo also commits and posts whatever was open in the row it leaves.
    if (m_cursor.CurrentRow() != index.row())
        (void)m_cursor.MoveTo(index.row());
    if (!m_cursor.Edit())
        return false;
    const QString field = QString::fromLatin1(IncubationColumns()[static_cast<std::size_t>(index.column())].field);
    const QString text = value.toString();
    bool ok = true;
    // A D-value takes its own path because a box can follow once it is stored; storeDValueEntry
    // keeps the lock from being held during that box.
    if (isField(field, "dvalue")) {
        // The cell's editor hands its text over when the entry is finished.
        ok = storeDValueEntry(m_cursor, text, now());
    } else {
        TypedValue typed;
        {
            auto lock = DataModule1->Lock();
            typed = BufdsFieldFromText(field, text, rowReader(*ds, index.row()), now());
        }
        // Ignore leaves the cell as it was and announces no change. Store writes the converted
        // value. NoRule passes the text on as typed, and SetValue then turns an empty one into a
        // null where the field is not a text.
        switch (typed.kind) {
        case TypedValue::Kind::Ignore:
            return false;
        case TypedValue::Kind::Store:
            ok = m_cursor.SetValue(field, typed.value);
            break;
        case TypedValue::Kind::NoRule:
            ok = m_cursor.SetValue(field, text);
            break;
        }
    }
    // The whole row is announced, not just the cell, because the text rule of one field can read
    // the others through rowReader.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    return ok;
}

// A reset makes the view drop its current cell and any open editor, so it is meant for a changed
// table or changed editing rights. RepaintGrid is the gentler way when only values differ.
void TBufdsModel::refresh()
{
    beginResetModel();
    endResetModel();
}

// ---- the tab -----------------------------------------------------------------------------------------------

TIncubationTab::TIncubationTab(TfrmMain& window)
    : QObject(&window)
    , m_window(window)
{
    setObjectName(QStringLiteral("incubationTab"));
    clock = [] { return QDateTime::currentDateTime(); };
    m_model = new TBufdsModel(m_cursor, this);
    // The page sets the tab's own positionStatus after this constructor has finished, so it is
    // looked up on each call instead of being copied; until then the status is 0.
    m_model->positionStatus = [this](int slot) { return positionStatus ? positionStatus(slot) : 0; };
    // The data panel follows the buffer's current row from the start; the grid's colours
    // follow the cell the operator has chosen, so an untouched grid shows plain rows.
    m_model->selectedRow = [this] {
        const QModelIndex current = dbgIncubation ? dbgIncubation->currentIndex() : QModelIndex();
        return current.isValid() ? current.row() : -1;
    };
    // The grid and the panel are built before the entry lists, while their handlers already use
    // m_entryLists. Nothing in these two steps may therefore choose a cell or give a control the
    // focus. AttachBufds and the label rows follow later because they need the finished panel,
    // cursor and lists.
    buildGrid();
    buildDataPanel();
    m_entryLists = std::make_unique<TEntryLists>(m_cursor, m_window.tabIncubation);
    for (auto [combo, field] : { std::pair { m_entryLists->cboBrand, bufds::kBrand },
             std::pair { m_entryLists->cboProductCode, bufds::kProductCode },
             std::pair { m_entryLists->cboBatch, bufds::kBatch } })
        applyEntryRule(combo->lineEdit(), QString::fromLatin1(field));
    m_entryLists->gridActive = [this] { return GridActive; };
    // A list over a data-panel edit hands the focus on along the panel's own order.
    m_entryLists->panelNeighbour = [this](QComboBox* combo, bool forward) -> QWidget* {
        // While a list is open it has the focus, but m_panelOrder holds only the edit beneath it,
        // so the walk has to start from that edit.
        QWidget* covered = combo == m_entryLists->cboBrand ? dbeBrand
            : combo == m_entryLists->cboProductCode        ? dbeProductCode
                                                           : dbeBatch;
        return panelNeighbour(covered, forward);
    };
    m_entryLists->nextGridCell = [this](bool forward) {
        // Focus comes first: the grid's FocusIn sets GridActive, and placeEntryList opens a list
        // over the new cell only when that is set.
        dbgIncubation->setFocus();
        const QModelIndex at = dbgIncubation->currentIndex();
        // The column stays within the grid and the row is not changed: Tab in the last column, 22,
        // and Shift+Tab in column 0 remain where they are.
        const int column = std::clamp(at.column() + (forward ? 1 : -1), 0, m_model->columnCount() - 1);
        const QModelIndex next = m_model->index(at.row(), column);
        dbgIncubation->setCurrentIndex(next);
        // A brand, product code or batch cell has no editor of its own; making it current has
        // already brought up its entry list.
        if (m_model->flags(next) & Qt::ItemIsEditable)
            dbgIncubation->edit(next);
    };
    connectActions();
    connect(m_window.timerBarcodeScan, &QTimer::timeout, this, &TIncubationTab::timerBarcodeScanTimer);
    AttachBufds();
    m_labelRows = std::make_unique<TBufdsLabelRows>(m_cursor, *m_entryLists);
    // Remembered so that the destructor can tell whether the module that was given the label rows
    // is still the current one.
    m_labelModule = DataModule1;
    if (m_labelModule)
        m_labelModule->SetBufdsLabelRows(m_labelRows.get());
}

// m_labelRows is destroyed with this object, so the data module must be told to let go of it. The
// remembered module is compared with DataModule1 before it is used, since one that has been
// replaced may no longer exist.
TIncubationTab::~TIncubationTab()
{
    if (m_labelModule && m_labelModule == DataModule1)
        m_labelModule->SetBufdsLabelRows(nullptr);
}

void TIncubationTab::buildGrid()
{
    dbgIncubation = new QTableView(m_window.incubationArea);
    dbgIncubation->setObjectName(QStringLiteral("dbgIncubation"));
    dbgIncubation->setModel(m_model);
    dbgIncubation->setItemDelegate(new TEntryRuleDelegate(dbgIncubation));
    dbgIncubation->setSelectionBehavior(QAbstractItemView::SelectItems);
    dbgIncubation->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgIncubation->setContextMenuPolicy(Qt::CustomContextMenu);
    dbgIncubation->verticalHeader()->setDefaultSectionSize(26);
    // Entered by a click only, never by Tab from elsewhere; inside, its own keys (Tab
    // among them) move between its cells.
    dbgIncubation->setFocusPolicy(Qt::ClickFocus);
    dbgIncubation->installEventFilter(this);
    lblBufferWaits = new TNoticeLabel(m_window.incubationArea);
    lblBufferWaits->setObjectName(QStringLiteral("lblBufferWaits"));
    lblBufferWaits->setStyleSheet(QStringLiteral("QLabel { color: rgb(180, 0, 0); font-weight: bold; }"));
    lblBufferWaits->setContentsMargins(6, 1, 6, 1);
    lblBufferWaits->hide();
    auto* layout = new QVBoxLayout(m_window.incubationArea);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lblBufferWaits);
    layout->addWidget(dbgIncubation);
    // The commands are enabled or disabled for the current row before the menu is placed, and the
    // position is mapped from the viewport, the part below and beside the headers.
    connect(dbgIncubation, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        popGridPopup();
        m_window.popGrid->popup(dbgIncubation->viewport()->mapToGlobal(at));
    });
    connect(dbgIncubation->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex& current, const QModelIndex& previous) {
            // Handles a change of column. When only the row changes, the open list is committed by
            // MoveTo below, whose beforeScroll callback runs before the cursor leaves the old row.
            if (previous.isValid() && previous.column() != current.column()) {
                // Leaving a column of an entry list commits it.
                const QString left
                    = QString::fromLatin1(IncubationColumns()[static_cast<std::size_t>(previous.column())].field);
                if (QComboBox* combo = m_entryLists->comboOf(left); combo && m_entryLists->isOpen(combo))
                    m_entryLists->CommitEntryCombo(combo, left);
            }
            if (current.isValid()) {
                // TBufdsCursor::Edit passes this field to the edit rule, so it has to name the new
                // column before an entry can start there.
                if (DataModule1)
                    DataModule1->CurrentGridField
                        = QString::fromLatin1(IncubationColumns()[static_cast<std::size_t>(current.column())].field);
                if (current.row() != m_cursor.CurrentRow())
                    (void)m_cursor.MoveTo(current.row());
                // Comes after the move, so that a list opened here belongs to the new row and not
                // to the one just left.
                placeEntryList();
                const int slot = m_cursor.CurrentSlot();
                SelectedSlot = slot;
                // The selected row is coloured across all its cells, while a change of the current
                // cell makes the view redraw just the cells concerned. Moving sideways within a
                // row keeps the slot and needs no full repaint.
                if (SelectedSlot != LastSelectedSlot)
                    RepaintGrid();
                LastSelectedSlot = SelectedSlot;
            }
        });
}

void TIncubationTab::buildDataPanel()
{
    auto* grid = new QGridLayout(m_window.pnlDataContents);
    // Makes an edit and ties it to its buffer field. Each panel column takes two layout columns,
    // the caption at col * 2 and the field at col * 2 + 1: panel column 2 uses layout columns 4
    // and 5.
    const auto edit = [&](const char* name, const char* field, bool readOnly, int row, int col) {
        auto* e = new QLineEdit(m_window.pnlData);
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(readOnly);
        e->installEventFilter(this);
        grid->addWidget(e, row, col * 2 + 1);
        m_bindings.push_back({ e, QString::fromLatin1(field) });
        if (!readOnly) {
            applyEntryRule(e, QString::fromLatin1(field));
            // The handler captures a copy. A reference to the element of m_bindings would dangle
            // as soon as a later push_back made the vector move its storage.
            const Binding b = m_bindings.back();
            // textEdited is sent for what the user types and not for setText, so refreshDataPanel
            // can fill the edits without writing the values back to the buffer.
            connect(e, &QLineEdit::textEdited, this, [this, b] { writeEdit(b); });
        }
        return e;
    };
    const auto label = [&](const char* name, int row, int col) {
        auto* l = new QLabel(m_window.pnlData);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, col * 2);
        return l;
    };
    const auto combo = [&](const char* name, int row, int col) {
        auto* c = new QComboBox(m_window.pnlData);
        c->setObjectName(QString::fromLatin1(name));
        c->installEventFilter(this);
        grid->addWidget(c, row, col * 2 + 1);
        return c;
    };
    label("lbl1", 0, 0);
    dbePosition = edit("dbePosition", bufds::kSlot, true, 0, 0);
    label("lbl2", 1, 0);
    dbeStart = edit("dbeStart", bufds::kStartTime, true, 1, 0);
    label("lbl3", 2, 0);
    dbeFinish = edit("dbeFinish", bufds::kFinishTime, true, 2, 0);
    label("lbl4", 3, 0);
    dbeAvgTemp = edit("dbeAvgTemp", bufds::kAvgTemp, true, 3, 0);
    label("lblTicketIdIB", 4, 0);
    txtTicketIdIB = edit("txtTicketIdIB", bufds::kTicketId, true, 4, 0);
    label("lbl9", 5, 0);
    dbeResult = edit("dbeResult", bufds::kResult, true, 5, 0);
    label("lbl6", 0, 1);
    dbeBrand = edit("dbeBrand", bufds::kBrand, false, 0, 1);
    label("lbl7", 1, 1);
    dbeProductCode = edit("dbeProductCode", bufds::kProductCode, false, 1, 1);
    label("lbl8", 2, 1);
    dbeBatch = edit("dbeBatch", bufds::kBatch, false, 2, 1);
    lblProcess = label("lblProcess", 3, 1);
    cboProcess = combo("cboProcess", 3, 1);
    lblDValue = label("lblDValue", 4, 1);
    dbeDValue = edit("dbeDValue", bufds::kDValue, false, 4, 1);
    label("lbl19", 5, 1);
    cboSCBI = combo("cboSCBI", 5, 1);
    lbl11 = label("lbl11", 0, 2);
    dbeBook = edit("dbeBook", bufds::kBook, false, 0, 2);
    lbl12 = label("lbl12", 1, 2);
    dbeSheet = edit("dbeSheet", bufds::kSheet, false, 1, 2);
    label("lbl14", 2, 2);
    dbeLoad = edit("dbeLoad", bufds::kLoadNumber, false, 2, 2);
    lbl15 = label("lbl15", 3, 2);
    dbeProgram = edit("dbeProgram", bufds::kProgNumber, false, 3, 2);
    label("lbl20", 4, 2);
    dbeCycle = edit("dbeCycle", bufds::kCycle, false, 4, 2);
    label("lbl16", 5, 2);
    dbeConditions = edit("dbeConditions", bufds::kConditions, false, 5, 2);
    label("lbl17", 6, 2);
    dbeObservations = edit("dbeObservations", bufds::kObservations, false, 6, 2);
    label("lbl13", 0, 3);
    txtIdentificationcboSTE = combo("txtIdentificationcboSTE", 0, 3);
    label("lbl18", 1, 3);
    txtSterilizer1cboSTE = combo("txtSterilizer1cboSTE", 1, 3);
    label("lbl21", 2, 3);
    txtSterilSerial1cboSTE = combo("txtSterilSerial1cboSTE", 2, 3);
    label("lblRequiredIB", 7, 0);
    // These three only show the sterilizer that the search button found. Being disabled, they are
    // also passed over by panelNeighbour.
    for (QComboBox* c : { txtIdentificationcboSTE, txtSterilizer1cboSTE, txtSterilSerial1cboSTE }) {
        c->setEnabled(false);
        c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    }
    // Each field holds a usual entry whole where the panel is narrow: the panel scrolls
    // sideways instead of squeezing its fields.
    for (QWidget* field : m_window.pnlDataContents->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field))
            field->setMinimumWidth(std::max(field->minimumWidth(), 12 * field->fontMetrics().averageCharWidth()));
    }
    btnSearchGroupSte = new QToolButton(m_window.pnlData);
    btnSearchGroupSte->setObjectName(QStringLiteral("btnSearchGroupSte"));
    ShowAsIcon(
        btnSearchGroupSte, QStringLiteral("edit-find"), QStyle::SP_FileDialogContentsView, Msg("rssearchsterilizer"));
    grid->addWidget(btnSearchGroupSte, 3, 7);

    // The panel's own tab order, down each column as the captions read. Tab never leaves
    // the panel (the grid is entered by a click or its own keys), and the read-only edits
    // are reached by a click only.
    m_panelOrder = { dbePosition, dbeStart, dbeFinish, dbeAvgTemp, txtTicketIdIB, dbeResult, dbeBrand, dbeProductCode,
        dbeBatch, cboProcess, dbeDValue, cboSCBI, dbeBook, dbeSheet, dbeLoad, dbeProgram, dbeCycle, dbeConditions,
        dbeObservations, txtIdentificationcboSTE, txtSterilizer1cboSTE, txtSterilSerial1cboSTE, btnSearchGroupSte };
    for (const Binding& b : m_bindings) {
        if (b.edit->isReadOnly())
            b.edit->setFocusPolicy(Qt::ClickFocus);
    }
    btnSearchGroupSte->installEventFilter(this);
    // Kept here: the filter also sees the events of the window's teardown, when the
    // window is no longer a TfrmMain to ask for its panel.
    m_dataPanel = m_window.pnlData;
    m_dataPanel->installEventFilter(this);

    // Sent when Return is pressed as well as when the focus leaves the edit; dbeDValueExit does
    // nothing if no key has changed the value since the last time.
    connect(dbeDValue, &QLineEdit::editingFinished, this, &TIncubationTab::dbeDValueExit);
    // m_refreshing is set while code and not the user changes the lists. Without this test,
    // showing another row during an open edit could store the shown choice as if the operator had
    // made it.
    connect(cboProcess, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_refreshing)
            cboProcessChange();
    });
    connect(cboSCBI, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_refreshing)
            cboSCBIChange();
    });
    connect(txtIdentificationcboSTE, &QComboBox::currentTextChanged, this, [this] {
        if (!m_refreshing)
            txtIdentificationcboSTEChange();
    });
    connect(btnSearchGroupSte, &QToolButton::clicked, this, &TIncubationTab::btnSearchGroupSteClick);
    // A list open over a panel edit moves with the edit when the panel scrolls.
    for (QScrollBar* bar :
        { m_window.pnlDataScroll->verticalScrollBar(), m_window.pnlDataScroll->horizontalScrollBar() })
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            // While the grid is active an open list lies over a grid cell and has no reason to
            // follow the panel.
            if (GridActive)
                return;
            for (auto [combo, edit] : { std::pair { m_entryLists->cboBrand, dbeBrand },
                     std::pair { m_entryLists->cboProductCode, dbeProductCode },
                     std::pair { m_entryLists->cboBatch, dbeBatch } }) {
                if (m_entryLists->isOpen(combo) && combo->isVisible())
                    m_entryLists->PlaceComboOverEdit(combo, edit);
            }
        });
}

// Counts at least 12 rows, so an empty or short table does not make the grid lower. With the row
// height of 26 pixels, 12 rows take 312; the header, both frame edges and the scroll bar come on
// top.
int TIncubationTab::GridRowsHeight() const
{
    // Every row, the header, the frame and the horizontal scroll bar the wide grid has.
    const int rows = std::max(m_model->rowCount(), 12);
    return dbgIncubation->horizontalHeader()->sizeHint().height()
        + rows * dbgIncubation->verticalHeader()->defaultSectionSize() + 2 * dbgIncubation->frameWidth()
        + dbgIncubation->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, dbgIncubation);
}

void TIncubationTab::connectActions()
{
    const auto on = [this](const char* name, void (TIncubationTab::*handler)()) {
        connect(m_window.action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
    };
    on("actArchiveData", &TIncubationTab::actArchiveDataExecute);
    on("actArchiveRecord", &TIncubationTab::actArchiveRecordExecute);
    on("actClearRecord", &TIncubationTab::actClearRecordExecute);
    on("actClearAllRecords", &TIncubationTab::actClearAllRecordsExc);
    // The actions are named actCloneRecord1 to actCloneRecord12. The number is captured by value,
    // so each action copies from its own slot and not from the last value of n.
    for (int n = 1; n <= 12; ++n) {
        QAction* a = m_window.action(QStringLiteral("actCloneRecord") + QString::number(n));
        connect(a, &QAction::triggered, this, [this, n] { CloneDataFrom(n); });
    }
    connect(m_window.popGrid, &QMenu::aboutToShow, this, &TIncubationTab::popGridPopup);
}

// Connects the cursor to the panel and the present buffer. It can run again, as it does when the
// tab is shown: the callbacks are assigned, so new ones replace the old instead of piling up. Only
// the reset hook belongs to the dataset, and it has to be set again for a new data module.
void TIncubationTab::AttachBufds()
{
    // An edit still open belongs to the earlier state of the buffer, so it is dropped and not
    // posted.
    m_cursor.CancelEdit();
    m_dvalueEntryOpen = false; // what was typed is in the buffer being left
    m_cursor.afterScroll = [this] { SyncDataPanelCombos(); };
    m_cursor.beforeScroll = [this] {
        m_entryLists->CommitOpenEntryCombos();
        dbeDValueExit(); // the row's entry ends with the row
    };
    m_cursor.beforePost = [this] {
        m_entryLists->CommitOpenEntryCombos();
        // A post from elsewhere (the reader timer) while the value is still being typed
        // does not end the entry; leaving the edit does.
        if (!dbeDValue->hasFocus())
            dbeDValueExit();
    };
    m_cursor.rowChanged = [this](int) { refreshDataPanel(); };
    if (TMemDataset* ds = bufds()) {
        auto lock = DataModule1->Lock();
        // The zero timer puts the repaint off to the event loop, so it runs after the dataset has
        // finished its reset and not from inside it. With this object as the timer's context,
        // nothing runs once the tab is gone.
        ds->onReset = [this] { QTimer::singleShot(0, this, [this] { RepaintGrid(); }); };
    }
    m_model->refresh();
    refreshDataPanel();
}

void TIncubationTab::InitIncubationGrid()
{
    dbgIncubation->setAlternatingRowColors(false); // the model paints the alternate rows
    dbgIncubation->verticalHeader()->setDefaultSectionSize(26);
    // The start and final times fit any date of the format; the final time of a running
    // test reads "Running (h:nn)", a long test's hours in two digits.
    const QStringList starts = SampleDateTexts(gridDateTimeText);
    QStringList finals = SampleDateTexts([](const QDateTime& at) { return ListDateTimeText(at); });
    const double at = QDateTimeToDateTime(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)));
    // The longest running text comes from the rule that fills the cells, not from a text written
    // by hand. The start lies 99.99 hours, 99.99 / 24 or about 4.17 days, before the present
    // moment, which gives two digits of hours.
    finals << BufdsFinishTimeGetText(true, 0, QVariant(at - 99.99 / 24.0), QVariant(at), at);
    const auto& columns = IncubationColumns();
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        const IncubationColumn& column = columns[static_cast<std::size_t>(c)];
        // The last branch is a temporary, so the whole expression makes a new list; binding it to
        // a const reference keeps that list alive to the end of the loop body.
        const QStringList& texts = isField(QString::fromLatin1(column.field), bufds::kStartTime) ? starts
            : isField(QString::fromLatin1(column.field), bufds::kFinishTime)                     ? finals
                                                                                                 : QStringList();
        FitColumn(*dbgIncubation, c,
            column.width > 0 ? column.width : dbgIncubation->horizontalHeader()->defaultSectionSize(), texts);
    }
    // Column 11 is visual_result. It is hidden but stays in the model, so the numbers of the
    // columns after it do not shift.
    dbgIncubation->setColumnHidden(11, true);
    // Each pick list is filled only once.
    const auto pickList = [this](int column, const QStringList& items) {
        if (dbgIncubation->itemDelegateForColumn(column))
            return;
        auto* delegate = new TPickListDelegate(dbgIncubation);
        delegate->items = items;
        dbgIncubation->setItemDelegateForColumn(column, delegate);
    };
    QStringList processes;
    for (const TProcessType& p : ProcessList().Items()) {
        if (p.Visible)
            processes << p.Name;
    }
    pickList(7, processes);
    pickList(9, { Msg("rspositivecontrol"), Msg("rsnegativecontrol") });
    pickList(11, { Msg("rspositive"), Msg("rsnegative") });
    // Adding items to an empty combo selects the first one by itself. The blockers keep that from
    // reaching the change handlers, which could store it in the current row during an edit.
    const QSignalBlocker q1(cboSCBI);
    const QSignalBlocker q2(cboProcess);
    // The order of the items is the stored code: cboSCBIChange writes the index itself, so the
    // positive control is 0 and the negative control 1.
    if (cboSCBI->count() == 0)
        cboSCBI->addItems({ Msg("rspositivecontrol"), Msg("rsnegativecontrol") });
    if (cboProcess->count() == 0) {
        // SyncDataPanelCombos selects by the number that ProcessList().GetIndex() returns, so the
        // items, with "---" at 0 and the visible processes after it, must keep the order that
        // number assumes.
        cboProcess->addItem(QStringLiteral("---"));
        for (const TProcessType& p : ProcessList().Items()) {
            if (p.Visible)
                cboProcess->addItem(p.Name);
        }
    }
    // The panel's times and lists are seen whole, as the grid's columns are.
    FitFieldTo(*dbeStart, starts);
    FitFieldTo(*dbeFinish, finals);
    for (QComboBox* list : { cboProcess, cboSCBI })
        FitComboToItems(*list);
    FollowRowTexts(*dbgIncubation);
    m_model->refresh();
}

void TIncubationTab::SetDataPanelCaptions()
{
    const auto caption = [this](const char* name, const QString& text) {
        // A name with no label behind it is passed over without a message, so a mistyped name
        // shows up only as a missing caption.
        if (auto* l = m_window.pnlData->findChild<QLabel*>(QString::fromLatin1(name)))
            l->setText(text);
    };
    const std::pair<const char*, const char*> plain[] = { { "lbl1", "rsposition" }, { "lbl2", "rsstarttime" },
        { "lbl3", "rsfinaltime" }, { "lbl4", "rsavgtemp" }, { "lblProcess", "rsprocess" }, { "lbl9", "rsresult" },
        { "lbl11", "rsbooknum" }, { "lbl12", "rssheetnum" }, { "lbl14", "rsloadnumber" }, { "lbl15", "rsprognumber" },
        { "lbl16", "rsconditions" }, { "lbl17", "rsobservations" }, { "lblTicketIdIB", "rsticketnumber" } };
    for (const auto& [name, id] : plain)
        caption(name, Msg(id) + QStringLiteral(":"));
    // These captions carry the star at each level. The ones whose star depends on the level are in
    // the list above and are written again by SetRequiredFieldLabels.
    const std::pair<const char*, const char*> required[] = { { "lbl6", "rsbrand" }, { "lbl7", "rsproductcode" },
        { "lbl8", "rsbatch" }, { "lbl19", "rsscbistatus" }, { "lbl20", "rscycle" }, { "lbl13", "rssterilizerid" },
        { "lbl18", "rssterilizer" }, { "lbl21", "rssterilserial" } };
    for (const auto& [name, id] : required)
        caption(name, Msg(id) + QStringLiteral("*:"));
    caption("lblDValue", Msg("rsdvalue") + QStringLiteral(" [min.]:"));
    caption("lblRequiredIB", Msg("rsrequired") + QStringLiteral("(*)"));
}

void TIncubationTab::SetRequiredFieldLabels()
{
    // Read once, so that all the labels follow the same level even if it changes during this call.
    const int level = RequiredFieldsLevel.load();
    // Outside 1 to 3 the captions stay as they are. The levels build on each other: at 2 the
    // process, D-value and program number get the star, and at 3 the book, sheet and surface get
    // it as well.
    if (level < 1 || level > 3)
        return;
    const QString plain = QStringLiteral(":");
    const QString marked = QStringLiteral("*:");
    lblProcess->setText(Msg("rsprocess") + (level >= 2 ? marked : plain));
    lblDValue->setText(Msg("rsdvalue") + (level >= 2 ? QStringLiteral(" [min.]*:") : QStringLiteral(" [min.]:")));
    lbl15->setText(Msg("rsprognumber") + (level >= 2 ? marked : plain));
    lbl11->setText(Msg("rsbooknum") + (level >= 3 ? marked : plain));
    lbl12->setText(Msg("rssheetnum") + (level >= 3 ? marked : plain));
    // The protein-test tab's labels follow the same rule.
    const auto pro = [this](const char* name) { return m_window.findChild<QLabel*>(QString::fromLatin1(name)); };
    if (QLabel* l = pro("lblProgram"))
        l->setText(Msg("rsprognumber") + (level >= 2 ? marked : plain));
    if (QLabel* l = pro("lblBook"))
        l->setText(Msg("rsbooknum") + (level >= 3 ? marked : plain));
    if (QLabel* l = pro("lblSheet"))
        l->setText(Msg("rssheetnum") + (level >= 3 ? marked : plain));
    if (QLabel* l = pro("lblConditions"))
        l->setText(Msg("rssurface") + (level >= 3 ? marked : plain));
}

void TIncubationTab::SyncDataPanelCombos()
{
    m_refreshing = true;
    const QVariant scbi = m_cursor.Value(QString::fromLatin1(bufds::kScbiStatus));
    // An invalid value gives -1, which shows no choice; 0 would show the positive control.
    cboSCBI->setCurrentIndex(scbi.isValid() ? scbi.toInt() : -1);
    const QVariant process = m_cursor.Value(QString::fromLatin1(bufds::kProcess));
    // An invalid value converts to 0, so a row without a process is looked up as process 0.
    cboProcess->setCurrentIndex(ProcessList().GetIndex(static_cast<std::uint8_t>(process.toInt() & 0xFF)));
    m_refreshing = false;
}

// Announces the values as changed without a model reset, so the current cell and an open editor
// remain. With no rows there is no last cell to name, and only the panel is refreshed.
void TIncubationTab::RepaintGrid()
{
    const int rows = m_model->rowCount();
    if (rows > 0)
        emit m_model->dataChanged(m_model->index(0, 0), m_model->index(rows - 1, m_model->columnCount() - 1));
    refreshDataPanel();
    dbgIncubation->viewport()->update();
}

// Shows which file the buffer is waiting for; an empty name means it waits no longer, which hides
// the notice.
void TIncubationTab::ShowBufferWait(const QString& file)
{
    const QString text = file.isEmpty() ? QString() : FormatMsg(Msg("rsbufferwaits"), { file });
    // Nothing is done if the same text is already shown or hidden as it should be. A caller may
    // thus repeat the call freely; without this test each one would cancel the operator's edit and
    // reset the grid.
    if (text == lblBufferWaits->notice() && lblBufferWaits->isHidden() == text.isEmpty())
        return;
    lblBufferWaits->setNotice(text);
    lblBufferWaits->setToolTip(text);
    lblBufferWaits->setVisible(!text.isEmpty());
    dbgIncubation->setToolTip(text);
    // The cells take entries again, or no longer.
    m_cursor.CancelEdit();
    m_model->refresh();
    refreshDataPanel();
}

// Refreshes this one edit alone, since a running test's text changes with the clock although
// nothing in the row has changed.
void TIncubationTab::RefreshFinishTime()
{
    dbeFinish->setText(m_cursor.Text(QString::fromLatin1(bufds::kFinishTime)));
}

void TIncubationTab::PostPanelEntries()
{
    // The D-value entry is ended here explicitly: beforePost leaves it open while its edit still
    // has the focus. Both commits come before the post, so that they belong to the edit being
    // closed.
    m_entryLists->CommitOpenEntryCombos();
    dbeDValueExit();
    m_cursor.PostIfEditing();
}

void TIncubationTab::refreshDataPanel()
{
    m_refreshing = true;
    for (const Binding& b : m_bindings) {
        // An editable field with the focus is left alone, because setText would replace what is
        // being typed and move the text cursor. A read-only one is brought up to date even then.
        if (!b.edit->hasFocus() || b.edit->isReadOnly())
            b.edit->setText(m_cursor.Text(b.field));
    }
    for (auto [combo, field] : { std::pair { txtIdentificationcboSTE, bufds::kGroupId },
             std::pair { txtSterilizer1cboSTE, bufds::kSterilizer },
             std::pair { txtSterilSerial1cboSTE, bufds::kSterilSerial } }) {
        const QString text = m_cursor.Value(QString::fromLatin1(field)).toString();
        // The list is rebuilt only when its text differs. It holds a single item, the text of the
        // row, since the choice itself is made through the search button.
        if (combo->currentText() != text) {
            combo->clear();
            combo->addItem(text);
        }
        showWhole(combo);
    }
    m_refreshing = false;
    // The process and SCBI lists follow the row as the edits do: a row emptied by an
    // archive or a clear must not keep showing the test that left it. A list the
    // operator has open keeps its choice.
    if (!cboProcess->view()->isVisible() && !cboSCBI->view()->isVisible())
        SyncDataPanelCombos();
}

void TIncubationTab::writeEdit(const Binding& binding)
{
    // Asked with each key, but an edit already open answers true at once, so the rule's box can
    // appear only at the start of an entry.
    if (!m_cursor.Edit()) {
        refreshDataPanel();
        return;
    }
    QString text = binding.edit->text();
    TypedValue typed;
    if (TMemDataset* ds = bufds()) {
        auto lock = DataModule1->Lock();
        // The conversion needs the row's other fields and so runs under the lock; SetValue below
        // takes the lock itself and therefore comes after this block.
        typed = BufdsFieldFromText(binding.field, text, rowReader(*ds, ds->currentRow()), nowValue());
    }
    // Each key keeps the buffer up to date; a D-value's warnings wait for the end of its
    // entry, so that a lone "." typed on the way to ".5" raises nothing.
    if (typed.kind == TypedValue::Kind::Store)
        (void)m_cursor.SetValue(binding.field, typed.value);
    else if (typed.kind == TypedValue::Kind::NoRule)
        (void)m_cursor.SetValue(binding.field, text);
    // Marks that the closing message and range check are still due; dbeDValueExit clears the mark.
    if (binding.edit == dbeDValue)
        m_dvalueEntryOpen = true;
    RepaintGrid();
}

// Ends a typed D-value entry. It is reached from several sides, on leaving the edit, changing the
// row, posting or saving the panel, and the flag lets only the first of them do the work.
void TIncubationTab::dbeDValueExit()
{
    if (!m_dvalueEntryOpen)
        return;
    // Cleared before the value is stored, because storing can show a box. The box takes the focus
    // from the edit, which sends editingFinished and leads back here; with the flag still set the
    // entry would be handled twice.
    m_dvalueEntryOpen = false;
    (void)storeDValueEntry(m_cursor, dbeDValue->text(), nowValue());
    RepaintGrid();
}

// ---- popup commands -------------------------------------------------------------------------------------

void TIncubationTab::popGridPopup()
{
    // The status is -1 when there is no row, and cloning is then disabled. Archiving a single
    // record is offered for status 1 alone, while the clear commands stay available whatever the
    // row holds.
    const int status = m_cursor.CurrentStatus();
    m_window.mnuCloneData->setEnabled(status >= 0);
    for (int n = 1; n <= 12; ++n)
        m_window.action(QStringLiteral("actCloneRecord") + QString::number(n))->setEnabled(status >= 0);
    m_window.action(QStringLiteral("actArchiveRecord"))->setEnabled(status == 1);
    m_window.action(QStringLiteral("actClearAllRecords"))->setEnabled(true);
    m_window.action(QStringLiteral("actClearRecord"))->setEnabled(true);
}

// Writes 0 to the position's clear register on the active reader, up to `tries` times, and stops
// at the first success. The result is the status of the last try, or kFailed when there is no
// reader, no connection or no try to make.
std::uint8_t TIncubationTab::writeClear(int position, int tries)
{
    const std::shared_ptr<TIncubator> reader = activeReader ? activeReader() : nullptr;
    std::shared_ptr<TModBus> modbus;
    if (reader) {
        // The shared pointer is copied under the reader lock and used without it, so the lock is
        // not held during a slow reply and the connection object lives until the writes are done.
        auto lock = ReaderLock();
        modbus = reader->ModBus;
    }
    if (!modbus)
        return ModbusStatus::kFailed;
    std::uint8_t status = ModbusStatus::kFailed;
    for (int i = 0; i < tries; ++i) {
        TModbusReply reply;
        modbus->WriteSingleRegister(regmap::kUnit, regmap::BIPositionClearRegister(position), 0, reply);
        status = reply.Status;
        if (status == ModbusStatus::kOk)
            break;
    }
    return status;
}

void TIncubationTab::actArchiveDataExecute()
{
    const std::shared_ptr<TIncubator> reader = activeReader ? activeReader() : nullptr;
    if (!reader || !DataModule1)
        return;
    // Ends an open edit first, so that its pending entries are in the rows before they are
    // archived.
    m_cursor.PostIfEditing();
    // The hook takes the place of the plain loading when it is set. A failed loading is logged and
    // does not keep the results from being archived.
    if (hooks.ResetResultsTab) {
        hooks.ResetResultsTab();
    } else {
        try {
            DataModule1->LoadResults();
        } catch (const std::exception& e) {
            Log(0, QStringLiteral("* Warning: cannot load the results: ") + QString::fromUtf8(e.what()));
        }
    }
    int count = 0;
    {
        auto lock = ReaderLock();
        // Never goes beyond 12, the highest slot the tab handles: a reader with 8 slots gives 8,
        // one that reports 16 gives 12.
        count = std::min(reader->BISlotCount, 12);
    }
    for (int p = 1; p <= count; ++p) {
        if (!DataModule1->ValidateVolatileRecord(static_cast<std::uint8_t>(p), false))
            continue;
        // A result that could not be stored stays on the reader and in its row (the
        // operator was told); the reading tries it again.
        if (!DataModule1->ArchiveVolatileRecord(static_cast<std::uint8_t>(p)))
            continue;
        // The reader's position is cleared only after its result has been stored; the other way
        // round, a failed archive would leave the result nowhere.
        if (writeClear(p, kClearTries) != ModbusStatus::kOk)
            MegaLog(QStringLiteral("Error actArchiveDataEx_06"));
        reader->ClearPositionStatus(p);
    }
    RepaintGrid();
}

void TIncubationTab::actArchiveRecordExecute()
{
    const std::shared_ptr<TIncubator> reader = activeReader ? activeReader() : nullptr;
    if (!reader || !DataModule1)
        return;
    const int p = m_cursor.CurrentSlot();
    // The lower bound also catches slot 0, which CurrentSlot gives when there is no row. The
    // validation comes before the post, so a refused record leaves the open edit as it is.
    if (p < 1 || p > 12 || !DataModule1->ValidateVolatileRecord(static_cast<std::uint8_t>(p), false))
        return;
    m_cursor.PostIfEditing();
    if (!DataModule1->ArchiveVolatileRecord(static_cast<std::uint8_t>(p))) {
        RepaintGrid();
        return; // not stored: the position stays on the reader and in its row
    }
    // The status kept for the reader is cleared only once the reader has confirmed the write;
    // after a failure it is kept and the error logged.
    if (writeClear(p, kClearTries) == ModbusStatus::kOk)
        reader->ClearPositionStatus(p);
    else
        MegaLog(QStringLiteral("*Error archiveRecEx_06"));
    RepaintGrid();
}

// Forgets one position everywhere: the buffer row, the waiting archives of a finished test, the
// reader object's present and previous status, and the status last seen by the page. The callers
// have checked the data module and the slot before. The edit is cancelled, not posted, since its
// row is about to be emptied.
void TIncubationTab::clearPosition(int p)
{
    m_cursor.CancelEdit();
    {
        // The operator gives up what the row held, stored or not.
        auto lock = DataModule1->Lock();
        const TMemDataset& ds = DataModule1->Bufds;
        const int row = ds.rowCount() > 0 ? ds.locate(ds.field(bufds::kSlot), p) : -1;
        // The lot and the serial number identify the waiting archive and are read from the row, so
        // this has to happen before ClearBufdsRecord empties it.
        if (row >= 0 && ds.asInteger(row, ds.field(bufds::kStatus)) >= bufds::kFinished)
            DataModule1->ForgetPendingArchives(ds.asString(row, ds.field(bufds::kLote)),
                static_cast<int>(ds.asInteger(row, ds.field(bufds::kIncuSerial))), p, false);
    }
    DataModule1->ClearBufdsRecord(static_cast<std::uint8_t>(p));
    // The reader is fetched again and may be missing by now; the row has been cleared by then in
    // either case.
    if (const std::shared_ptr<TIncubator> reader = activeReader ? activeReader() : nullptr) {
        reader->ClearPositionStatus(p);
        reader->ClearPreviousPositionStatus(p);
    }
    if (resetLastSeen)
        resetLastSeen(p);
}

void TIncubationTab::actClearRecordExecute()
{
    const std::shared_ptr<TIncubator> reader = activeReader ? activeReader() : nullptr;
    if (!reader || !DataModule1)
        return;
    const int p = m_cursor.CurrentSlot();
    if (p < 1 || p > 12)
        return;
    // Nothing has been changed up to here, and any answer other than yes, closing the box
    // included, leaves it so.
    if (dialogs().message(&m_window, MsgIcon::Question, Msg("shorttitle"),
            ExpandLineBreaks(FormatMsg(Msg("rsclearrecconfirm"), { QString::number(p) })), MsgYes | MsgNo)
        != MsgYes)
        return;
    Log(2, QStringLiteral("Clear IB record, position ") + QString::number(p));
    int status = 0;
    {
        auto lock = ReaderLock();
        // This array counts from 0 and slots from 1, so slot 3 is read at index 2.
        status = reader->PositionStatus[static_cast<std::size_t>(p - 1)];
    }
    // The reader is written to only for a status above 1, and before anything is cleared here, so
    // a busy reader stops the command with the row untouched. Other results of the write do not
    // stop it.
    if (status > 1 && writeClear(p, 1) == ModbusStatus::kBusy) {
        Log(2, QStringLiteral("* Warning, Hay un LOCK, esperando para hacer 06"));
        return;
    }
    clearPosition(p);
    RepaintGrid();
}

void TIncubationTab::actClearAllRecordsExc()
{
    const std::shared_ptr<TIncubator> reader = activeReader ? activeReader() : nullptr;
    if (!reader || !DataModule1)
        return;
    // One question covers all the positions; they are not asked about one by one.
    if (dialogs().message(&m_window, MsgIcon::Question, Msg("shorttitle"),
            ExpandLineBreaks(Msg("rsclearallrecconfirm")), MsgYes | MsgNo)
        != MsgYes)
        return;
    Log(2, QStringLiteral("Clear all IB Records"));
    int count = 0;
    {
        auto lock = ReaderLock();
        count = std::min(reader->BISlotCount, 12);
    }
    for (int p = 1; p <= count; ++p) {
        int status = 0;
        {
            auto lock = ReaderLock();
            status = reader->PositionStatus[static_cast<std::size_t>(p - 1)];
        }
        // A busy reader ends the loop. If it happens at slot 5, slots 1 to 4 are already cleared,
        // while 5 and those after it keep their rows.
        if (status > 1 && writeClear(p, 1) == ModbusStatus::kBusy) {
            Log(2, QStringLiteral("* Warning, Hay un LOCK, esperando para hacer 06"));
            break;
        }
        clearPosition(p);
    }
    RepaintGrid();
}

void TIncubationTab::CloneDataFrom(int sourceSlot)
{
    if (!DataModule1 || sourceSlot < 1 || sourceSlot > 12)
        return;
    // Posted first, so that entries still open in the lists are in the buffer before the record is
    // copied.
    m_cursor.PostIfEditing();
    DataModule1->CloneVolatileRecord(static_cast<std::uint8_t>(sourceSlot));
    RepaintGrid();
}

void TIncubationTab::btnSearchGroupSteClick()
{
    QStringList chosen
        = hooks.SearchSterilizer ? hooks.SearchSterilizer(&m_window, Msg("rssearchsterilizer")) : QStringList();
    // Filled up to three texts so that the reads below stay within the list when the hook is not
    // set or returns fewer. The references are taken after this loop, because appending can move
    // the strings. An empty result thus clears the three fields.
    while (chosen.size() < 3)
        chosen << QString();
    const QString& brand = chosen.at(0);
    const QString& group = chosen.at(1);
    const QString& serial = chosen.at(2);
    (void)m_cursor.Edit();
    // Rebuilding the group list changes its text, and m_refreshing keeps
    // txtIdentificationcboSTEChange from storing the passing states; the three values are written
    // below.
    m_refreshing = true;
    for (auto [combo, text] : { std::pair { txtSterilizer1cboSTE, brand }, std::pair { txtIdentificationcboSTE, group },
             std::pair { txtSterilSerial1cboSTE, serial } }) {
        combo->clear();
        combo->addItem(text);
        combo->setCurrentIndex(0);
        showWhole(combo);
    }
    m_refreshing = false;
    // If the edit was refused, nothing is written, and RepaintGrid at the end brings the lists
    // back to what the row holds.
    if (m_cursor.Editing()) {
        (void)m_cursor.SetValue(QString::fromLatin1(bufds::kSterilSerial), serial);
        (void)m_cursor.SetValue(QString::fromLatin1(bufds::kSterilizer), brand);
        (void)m_cursor.SetValue(QString::fromLatin1(bufds::kGroupId), group);
    }
    if (hooks.ReloadResults)
        hooks.ReloadResults();
    RepaintGrid();
}

// ---- data panel handlers ---------------------------------------------------------------------------------

void TIncubationTab::cboProcessChange()
{
    // A choice counts only within an open edit. eventFilter opens it at the key or mouse press,
    // before the index changes, so a refusal there means that the choice is not stored here.
    if (!m_cursor.Editing())
        return;
    (void)m_cursor.SetValue(QString::fromLatin1(bufds::kProcess), ProcessList().GetCode(cboProcess->currentText()));
    RepaintGrid();
}

void TIncubationTab::cboSCBIChange()
{
    // Works like cboProcessChange, but the index itself is the value and needs no lookup.
    if (!m_cursor.Editing())
        return;
    (void)m_cursor.SetValue(QString::fromLatin1(bufds::kScbiStatus), cboSCBI->currentIndex());
    RepaintGrid();
}

void TIncubationTab::cboProcessDropDown()
{
    // Called from eventFilter at the press. The result of Edit() is not needed, since the change
    // handler tests Editing() by itself.
    if (!m_cursor.Editing())
        (void)m_cursor.Edit();
}

bool TIncubationTab::dbeDValueKeyDown()
{
    // The range check of a D-value needs its process, so keys are refused with a message until one
    // is chosen. A missing process converts to 0 and is refused in the same way.
    if (m_cursor.Value(QString::fromLatin1(bufds::kProcess)).toInt() < 1) {
        dialogs().message(
            &m_window, MsgIcon::Information, Msg("shorttitle"), ExpandLineBreaks(Msg("rsmustdefineprocess")), MsgOk);
        return false;
    }
    return true;
}

bool TIncubationTab::dbeDValueKeyPress(QChar c) const
{
    // Comma and point both count as the decimal sign, and an entry takes one of them once: after
    // "1.5" neither is accepted again. Other characters are let through here and left to the
    // edit's own entry rule.
    if (c != QLatin1Char(',') && c != QLatin1Char('.'))
        return true;
    const QString text = dbeDValue->text();
    return !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('.'));
}

void TIncubationTab::txtIdentificationcboSTEChange()
{
    // Reached only when the text changes outside a refresh; without an open edit it is not stored.
    if (m_cursor.Editing())
        (void)m_cursor.SetValue(QString::fromLatin1(bufds::kGroupId), txtIdentificationcboSTE->currentText());
}

// ---- keyboard-wedge scan ------------------------------------------------------------------------------------

void TIncubationTab::dbgIncubationKeyPress(QChar key)
{
    // Directs the label to the incubation slot; with the flag set, the timer would apply it to the
    // protein-test slot.
    BarcodeToPro = false;
    const QModelIndex at = dbgIncubation->currentIndex();
    if (!at.isValid())
        return;
    const QString field = QString::fromLatin1(IncubationColumns()[static_cast<std::size_t>(at.column())].field);
    if (isField(field, bufds::kStartTime) || isField(field, bufds::kFinishTime))
        dbgGetCodeBar(key);
}

// Collects one key of a scan. The first key, while ScanTag is 0, starts the timer; each key moves
// BarcodeLastKey, from which the timer sees when the keys have stopped. The slot is noted anew
// each time, so the label goes to the row that was current at the last key.
void TIncubationTab::dbgGetCodeBar(QChar key)
{
    BarcodeBuffer += key;
    BarcodeSlot = m_cursor.CurrentSlot();
    if (ScanTag == 0) {
        BarcodeFirstKey = clock();
        m_window.timerBarcodeScan->start();
    }
    BarcodeLastKey = clock();
    ScanTag = 1;
}

void TIncubationTab::timerBarcodeScanTimer()
{
    // A scan counts as finished after 100 ms without a key: a tick 60 ms after the last key
    // returns and waits for the next, one at 120 ms goes on.
    if (BarcodeLastKey.msecsTo(clock()) < 100)
        return;
    // Stopped before the label is applied. Applying can lead to the edit guard's box, and while
    // that waits the event loop would let the timer fire again on the same text.
    m_window.timerBarcodeScan->stop();
    // Without the hook, or when the text is no label, the collected keys are simply dropped.
    const std::optional<TEAN128> label = hooks.ParseGs1Label ? hooks.ParseGs1Label(BarcodeBuffer) : std::nullopt;
    if (label && label->Status == 0 && DataModule1) {
        BarcodeLabel = *label;
        if (BarcodeToPro)
            (void)DataModule1->ApplyLabelToProSlot(*label, 0, BarcodeSlot);
        else
            (void)DataModule1->ApplyLabelToIBSlot(*label, 0, BarcodeSlot);
        RepaintGrid();
    }
    // Reset whether or not a label was read, so that the next key starts a new scan and does not
    // extend the old text.
    BarcodeBuffer.clear();
    ScanTag = 0;
}

void TIncubationTab::placeEntryList()
{
    const QModelIndex at = dbgIncubation->currentIndex();
    // With the panel active the lists belong to its edits, so a change of the current grid cell
    // must not pull one over to the grid.
    if (!GridActive || !at.isValid())
        return;
    const QString field = QString::fromLatin1(IncubationColumns()[static_cast<std::size_t>(at.column())].field);
    QComboBox* combo = m_entryLists->comboOf(field);
    if (!combo)
        return;
    const QRect cell = dbgIncubation->visualRect(at);
    // visualRect is measured in the grid's viewport, while the lists were created on
    // tabIncubation, so the corner is mapped there; the size needs no change.
    const QPoint origin = dbgIncubation->viewport()->mapTo(m_window.tabIncubation, cell.topLeft());
    // The fixed part on the left is the row header plus the slot column. With a header of 30
    // pixels and a slot column of 40, a cell that lies under the first 70 gets no visible list.
    m_entryLists->PlaceComboOverCell(combo, QRect(origin, cell.size()),
        dbgIncubation->verticalHeader()->width() + dbgIncubation->columnWidth(0), dbgIncubation->width());
    // A list that is open already is only moved, so its uncommitted text is kept.
    if (!m_entryLists->isOpen(combo))
        m_entryLists->OpenEntryCombo(combo, field);
}

// ---- keys and focus ----------------------------------------------------------------------------------------

QWidget* TIncubationTab::panelNeighbour(QWidget* from, bool forward) const
{
    // Walks m_panelOrder as a ring, starting next to `from`. The result is null when `from` is not
    // in the order or no control can take the focus, and the caller then lets the key take its
    // normal way.
    const auto at = std::find(m_panelOrder.begin(), m_panelOrder.end(), from);
    if (at == m_panelOrder.end())
        return nullptr;
    const auto takesTab = [](QWidget* w) {
        // isVisibleTo asks whether the control would be seen if its window were shown, so the walk
        // gives the same answer while the window is hidden.
        if (!w->isEnabled() || !w->isVisibleTo(w->window()) || !(w->focusPolicy() & Qt::TabFocus))
            return false;
        const auto* edit = qobject_cast<QLineEdit*>(w);
        return !edit || !edit->isReadOnly();
    };
    const auto count = static_cast<std::ptrdiff_t>(m_panelOrder.size());
    std::ptrdiff_t i = at - m_panelOrder.begin();
    // The last step comes back to `from` itself, so a panel with a single usable control keeps the
    // focus there.
    for (std::ptrdiff_t step = 1; step <= count; ++step) {
        // Going back adds count - 1 instead of subtracting 1, which keeps the sum from turning
        // negative: among 23 controls, back from 0 is (0 + 22) % 23 = 22, the last one.
        i = (i + (forward ? 1 : count - 1)) % count;
        QWidget* candidate = m_panelOrder[static_cast<std::size_t>(i)];
        if (takesTab(candidate))
            return candidate;
    }
    return nullptr;
}

// Serves the grid, the data panel and the panel's controls, and returning true keeps the event
// from its receiver. The grid and panel branches return early, so everything after them concerns
// the controls only. There the order counts: Tab first, then focus, then the D-value's keys, and
// last the opening of an edit for the two lists.
bool TIncubationTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dbgIncubation) {
        if (event->type() == QEvent::FocusIn) {
            // Set before the call, because placeEntryList does nothing while the grid is not
            // active.
            GridActive = true;
            placeEntryList();
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier))
                return true; // the grid never deletes a buffer row
            const QModelIndex at = dbgIncubation->currentIndex();
            if (at.isValid()) {
                const QString field
                    = QString::fromLatin1(IncubationColumns()[static_cast<std::size_t>(at.column())].field);
                QComboBox* combo = m_entryLists->comboOf(field);
                if (combo && m_entryLists->isOpen(combo)) {
                    // A result of 0 means the list used up the key. Otherwise the original event
                    // goes on to the grid, which moves its current cell as usual.
                    if (m_entryLists->ForwardKeyToEntryCombo(combo, field, key->key(), key->text()) == 0)
                        return true;
                } else if (!key->text().isEmpty() && key->text().at(0).isPrint()
                    && (isField(field, bufds::kStartTime) || isField(field, bufds::kFinishTime))) {
                    // A label typed into the read-only time columns: the grid must not
                    // search its rows with these keys.
                    dbgIncubationKeyPress(key->text().at(0));
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
    if (watched == m_dataPanel) {
        // The pointer over the data panel: the entry lists belong to the panel's edits.
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove)
            GridActive = false;
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab and Shift+Tab move along the panel's own order, before any key rule of a
        // field sees them: they type nothing.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Tab normally arrives as Key_Backtab; Tab with the Shift modifier is taken as the
        // same thing.
        const bool backwards
            = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        // Tab together with Ctrl is left to the window. If no neighbour is found, the key also
        // goes on unhandled.
        if ((key->key() == Qt::Key_Tab || backwards) && !(key->modifiers() & Qt::ControlModifier)) {
            if (auto* from = qobject_cast<QWidget*>(watched)) {
                if (QWidget* next = panelNeighbour(from, !backwards)) {
                    next->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                    return true;
                }
            }
        }
    }
    if (event->type() == QEvent::FocusIn) {
        // Entering a data-panel control commits the open lists; the three edits of the
        // lists' fields open their own list over them.
        GridActive = false;
        m_window.ensureDataPanelShows(qobject_cast<QWidget*>(watched));
        // Commits before another list can open, so that a list left behind does not keep an
        // unsaved edit.
        m_entryLists->CommitOpenEntryCombos();
        // Acts only for the edit that received the focus and reports whether it did, so the chain
        // of calls below ends at the first match.
        const auto cover = [&](QLineEdit* edit, QComboBox* combo, const char* field) {
            if (watched != edit)
                return false;
            m_entryLists->PlaceComboOverEdit(combo, edit);
            if (!m_entryLists->isOpen(combo))
                m_entryLists->OpenEntryCombo(combo, QString::fromLatin1(field));
            // The entry list is not watched by this filter, so its own FocusIn does not come back
            // here and commit the list that was just opened.
            combo->setFocus();
            return true;
        };
        // The edit under its list has already lost the focus again: it must not start
        // its own cursor now, which would stay drawn.
        if (cover(dbeBrand, m_entryLists->cboBrand, bufds::kBrand)
            || cover(dbeProductCode, m_entryLists->cboProductCode, bufds::kProductCode)
            || cover(dbeBatch, m_entryLists->cboBatch, bufds::kBatch))
            return true;
    }
    if (watched == dbeDValue && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The process is checked before the character, so without a process even a digit is
        // refused. Tab has normally been dealt with above and does not bring up the message.
        if (!dbeDValueKeyDown())
            return true;
        if (!key->text().isEmpty() && !dbeDValueKeyPress(key->text().at(0)))
            return true;
    }
    // A choice made with the keys writes the field as one made in the opened list does.
    const bool choosing = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress;
    // The edit is opened before the combo handles the press and changes its index, because the
    // change handler drops a choice made outside an edit.
    if (watched == cboProcess && choosing)
        cboProcessDropDown();
    if (watched == cboSCBI && choosing && !m_cursor.Editing())
        (void)m_cursor.Edit();
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel::ui
