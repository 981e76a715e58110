#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <array>
#include <functional>

class QComboBox;
class QLineEdit;
class QWidget;

namespace quorvel::ui {

class TBufdsCursor;

// Adds `text` to the combo's items unless it is three characters or fewer once blanks
// and control characters at either end are left out, or an item equals it ignoring case.
void AddRecentItem(const QString& text, QComboBox* combo);

// Where an entry list floats over a grid cell: nothing (hidden) when the cell lies under
// the fixed columns or runs past the visible area.
struct ComboPlacement {
    bool visible = false;
    QRect geometry;
};
[[nodiscard]] ComboPlacement PlaceOverCell(
    const QRect& cell, int firstColumnWidth, int gridWidth, int scrollBarWidth, int comboHeight);

// The three in-place entry lists of the incubation tab (brand, product code, batch): plain
// combo boxes with auto-completion that float over the edited grid cell or over the data
// panel's edit of their field. An enabled combo is an open list holding an uncommitted edit.
class TEntryLists final : public QObject {
    Q_OBJECT
public:
    TEntryLists(TBufdsCursor& cursor, QWidget* parent);

    QComboBox* cboBrand;
    QComboBox* cboProductCode;
    QComboBox* cboBatch;

    // The combo of a buffer field ("brand", "product_code", "batch"); null for others.
    [[nodiscard]] QComboBox* comboOf(const QString& field) const;
    [[nodiscard]] static QString fieldOf(const QComboBox* combo, const TEntryLists& lists);
    [[nodiscard]] bool isOpen(const QComboBox* combo) const;

    // Fills the lists with the recent values of their fields.
    void LoadRecentValues();
    void OpenEntryCombo(QComboBox* combo, const QString& field);
    void CommitEntryCombo(QComboBox* combo, const QString& field);
    void CommitOpenEntryCombos();
    void PlaceComboOverCell(QComboBox* combo, const QRect& cell, int firstColumnWidth, int gridWidth);
    void PlaceComboOverEdit(QComboBox* combo, QLineEdit* edit);
    // The key the grid still has to handle (0 when the list took it).
    // `text` is what the key types, when it types anything.
    int ForwardKeyToEntryCombo(QComboBox* combo, const QString& field, int key, const QString& text = {});

    // Tab (or Shift+Tab) in a list: commit, then the next (previous) cell of the grid
    // (`GridActive`) or the next (previous) control of the data panel takes the focus.
    std::function<bool()> gridActive;
    // The grid takes the focus, moves right (left) and edits.
    std::function<void(bool forward)> nextGridCell;
    // The data-panel control after (before) the edit the list covers.
    std::function<QWidget*(QComboBox*, bool forward)> panelNeighbour;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onChange(QComboBox* combo);
    void onDropDown();
    void onTab(QComboBox* combo, bool forward);

    TBufdsCursor& m_cursor;
    // The combos and their line edits as the filter watches them. The filter only compares
    // with these: it must not ask a combo for its line edit while the combo is torn down.
    struct Watched {
        QComboBox* combo;
        QObject* edit;
    };
    std::array<Watched, 3> m_watched {};
};

} // namespace quorvel::ui
