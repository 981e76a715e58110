/*
 * Runs three combo boxes with recent values that lie over a grid cell or a panel edit and feed the
 * buffer cursor. OpenEntryCombo shows a combo with the field's value, each text change goes to the
 * cursor while it is editing, and CommitEntryCombo stores the value, remembers it as recent and
 * closes the combo. The property "entryOpen" marks a combo as open from opening to commit, even
 * while it is hidden. Typed keys and clicks pass an event filter first, which starts the editing
 * that the writes depend on.
 */
#include "ui/incubation/EntryLists.h"

#include "data/base/Log.h"
#include "data/datamodule.h"
#include "data/records/BufferFields.h"
#include "data/records/WorkingBuffer.h"
#include "ui/incubation/IncubationTab.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>

namespace quorvel::ui {

namespace {

// Cuts blanks and control characters, codes 0 to 32, from both ends; a text made of them alone
// becomes empty.
QString trimmedOfControls(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from).unicode() <= 32)
        ++from;
    while (to > from && text.at(to - 1).unicode() <= 32)
        --to;
    return text.mid(from, to - from);
}

// The lists are sorted: a new item goes where it belongs.
void insertSorted(QComboBox* combo, const QString& text)
{
    // The scan relies on the items being in case-insensitive order, as LoadRecentValues sorts
    // them.
    int at = 0;
    while (at < combo->count() && QString::compare(combo->itemText(at), text, Qt::CaseInsensitive) < 0)
        ++at;
    combo->insertItem(at, text);
}

QComboBox* makeCombo(QWidget* parent, const char* name)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(true);
    // Return must not append the typed text; new items come in through AddRecentItem, in order.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setFocusPolicy(Qt::ClickFocus); // no tab stop
    combo->completer()->setCompletionMode(QCompleter::InlineCompletion);
    combo->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    combo->hide();
    combo->setEnabled(false);
    return combo;
}

} // namespace

void AddRecentItem(const QString& text, QComboBox* combo)
{
    // Three characters or fewer, once trimmed, are not kept: " abc " is dropped, "abcd" goes in.
    // The trimming serves this test alone; the text is stored as given.
    if (!combo || trimmedOfControls(text).size() <= 3)
        return;
    for (int i = 0; i < combo->count(); ++i) {
        if (QString::compare(combo->itemText(i), text, Qt::CaseInsensitive) == 0)
            return;
    }
    // Inserting into an empty combo selects the new item and changes the edit text, so the text is
    // put back afterwards.
    const QString current = combo->currentText();
    insertSorted(combo, text);
    combo->setEditText(current);
}

ComboPlacement PlaceOverCell(
    const QRect& cell, int firstColumnWidth, int gridWidth, int scrollBarWidth, int comboHeight)
{
    const int l = cell.left();
    const int r = cell.left() + cell.width();
    ComboPlacement out;
    // The cell must lie wholly between the first column and the scroll bar. With widths 50, 400
    // and 16 and a cell 80 wide, left 100 passes (60 to 302) and left 310 leaves the combo hidden.
    if (l < firstColumnWidth + 10 || l > gridWidth - (r - l) - scrollBarWidth - 2)
        return out;
    out.visible = true;
    out.geometry = QRect(l + 2, cell.top() + 2, r - l, comboHeight);
    return out;
}

TEntryLists::TEntryLists(TBufdsCursor& cursor, QWidget* parent)
    : QObject(nullptr) // owned by the tab; the combos belong to `parent`
    , m_cursor(cursor)
{
    setObjectName(QStringLiteral("entryLists"));
    cboBrand = makeCombo(parent, "cboBrand");
    cboProductCode = makeCombo(parent, "cboProductCode");
    cboBatch = makeCombo(parent, "cboBatch");
    m_watched = { Watched { cboBrand, cboBrand->lineEdit() }, Watched { cboProductCode, cboProductCode->lineEdit() },
        Watched { cboBatch, cboBatch->lineEdit() } };
    for (QComboBox* combo : { cboBrand, cboProductCode, cboBatch }) {
        combo->installEventFilter(this);
        combo->lineEdit()->installEventFilter(this);
        connect(combo, &QComboBox::editTextChanged, this, [this, combo] { onChange(combo); });
    }
}

QComboBox* TEntryLists::comboOf(const QString& field) const
{
    if (field.compare(QLatin1String(bufds::kBrand), Qt::CaseInsensitive) == 0)
        return cboBrand;
    if (field.compare(QLatin1String(bufds::kProductCode), Qt::CaseInsensitive) == 0)
        return cboProductCode;
    if (field.compare(QLatin1String(bufds::kBatch), Qt::CaseInsensitive) == 0)
        return cboBatch;
    return nullptr;
}

QString TEntryLists::fieldOf(const QComboBox* combo, const TEntryLists& lists)
{
    if (combo == lists.cboBrand)
        return QString::fromLatin1(bufds::kBrand);
    if (combo == lists.cboProductCode)
        return QString::fromLatin1(bufds::kProductCode);
    if (combo == lists.cboBatch)
        return QString::fromLatin1(bufds::kBatch);
    return {};
}

bool TEntryLists::isOpen(const QComboBox* combo) const
{
    // Its own flag: the combo is disabled as well while the whole tab is.
    return combo && combo->property("entryOpen").toBool();
}

void TEntryLists::LoadRecentValues()
{
    if (!DataModule1)
        return;
    for (QComboBox* combo : { cboBrand, cboProductCode, cboBatch }) {
        QStringList values;
        try {
            values = DataModule1->GetMruValues(fieldOf(combo, *this));
        } catch (const std::exception& e) {
            Log(0, QStringLiteral("* Warning: cannot read the recent values: ") + QString::fromUtf8(e.what()));
        }
        // Signals are blocked, or refilling the list would pass through onChange into a record
        // being edited.
        const QSignalBlocker quiet(combo);
        combo->clear();
        values.sort(Qt::CaseInsensitive);
        combo->addItems(values);
        // Filling an empty combo selects its first item, so the text is emptied again.
        combo->setEditText(QString());
    }
}

void TEntryLists::OpenEntryCombo(QComboBox* combo, const QString& field)
{
    combo->setProperty("entryOpen", true);
    combo->setEnabled(true);
    combo->show();
    combo->raise();
    // Showing the stored value is no change by the user and must not be written back.
    const QSignalBlocker quiet(combo);
    combo->setEditText(m_cursor.Value(field).toString());
}

void TEntryLists::CommitEntryCombo(QComboBox* combo, const QString& field)
{
    const QString text = combo->currentText();
    // Without an edit in progress the text is dropped and the combo merely closes.
    if (m_cursor.Editing()) {
        (void)m_cursor.SetValue(field, text);
        try {
            if (DataModule1)
                DataModule1->SaveMruValue(field, text);
        } catch (const std::exception& e) {
            Log(0, QStringLiteral("* Warning: cannot store the recent value: ") + QString::fromUtf8(e.what()));
        }
        AddRecentItem(text, combo);
    }
    combo->setProperty("entryOpen", false);
    combo->setEnabled(false);
    combo->hide();
}

void TEntryLists::CommitOpenEntryCombos()
{
    for (QComboBox* combo : { cboBrand, cboProductCode, cboBatch }) {
        // Also covers a combo that PlaceComboOverCell has hidden, since the flag and not the
        // visibility decides.
        if (isOpen(combo))
            CommitEntryCombo(combo, fieldOf(combo, *this));
    }
}

void TEntryLists::PlaceComboOverCell(QComboBox* combo, const QRect& cell, int firstColumnWidth, int gridWidth)
{
    const int scrollBar = combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const ComboPlacement p = PlaceOverCell(cell, firstColumnWidth, gridWidth, scrollBar, combo->sizeHint().height());
    // Hidden but still open: entryOpen stays set, and a later placement can show the combo again.
    if (!p.visible) {
        combo->hide();
        return;
    }
    combo->setGeometry(p.geometry);
    combo->show();
    combo->raise();
}

// The combo's parent must be an ancestor of the edit, as mapTo requires.
void TEntryLists::PlaceComboOverEdit(QComboBox* combo, QLineEdit* edit)
{
    // The edit may lie deeper than the list (the data panel scrolls): where it shows now.
    const QPoint at = combo->parentWidget() ? edit->mapTo(combo->parentWidget(), QPoint(0, 0)) : edit->pos();
    combo->setGeometry(at.x(), at.y(), edit->width(), combo->sizeHint().height());
    combo->show();
    combo->raise();
}

// Returns 0 when the combo took the key, and the key itself when it is left to the caller: Left
// and Right, or any key while the combo is hidden.
int TEntryLists::ForwardKeyToEntryCombo(QComboBox* combo, const QString& field, int key, const QString& text)
{
    if (key == Qt::Key_Left || key == Qt::Key_Right || !combo->isVisible())
        return key;
    combo->setFocus();
    (void)m_cursor.Edit();
    {
        const QSignalBlocker quiet(combo);
        combo->setEditText(m_cursor.Value(field).toString());
    }
    // The key reaches the list after its text was set, as a key typed into it would.
    QCoreApplication::postEvent(combo->lineEdit(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    return 0;
}

void TEntryLists::onChange(QComboBox* combo)
{
    if (m_cursor.Editing())
        (void)m_cursor.SetValue(fieldOf(combo, *this), combo->currentText());
}

void TEntryLists::onDropDown()
{
    if (!m_cursor.Editing())
        (void)m_cursor.Edit();
}

void TEntryLists::onTab(QComboBox* combo, bool forward)
{
    // Committed before the focus moves on, while the combo still holds the text for this field.
    CommitEntryCombo(combo, fieldOf(combo, *this));
    if (gridActive && gridActive()) {
        if (nextGridCell)
            nextGridCell(forward);
    } else if (panelNeighbour) {
        if (QWidget* next = panelNeighbour(combo, forward))
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
}

bool TEntryLists::eventFilter(QObject* watched, QEvent* event)
{
    QComboBox* combo = nullptr;
    for (const Watched& w : m_watched) {
        if (watched == w.combo || watched == w.edit)
            combo = w.combo;
    }
    if (combo && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier.
        const bool backwards
            = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (key->key() == Qt::Key_Tab || backwards) {
            onTab(combo, !backwards);
            // Consumed, so that Qt does not move the focus a second time.
            return true;
        }
        // Editing has to start before the line edit handles the key, or onChange would drop the
        // change.
        if (!m_cursor.Editing())
            (void)m_cursor.Edit();
    }
    // A press on the combo itself, not on its line edit, starts editing so that a picked item can
    // be written.
    if (combo && watched == combo && event->type() == QEvent::MouseButtonPress)
        onDropDown();
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel::ui
