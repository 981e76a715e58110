#pragma once

#include "data/lists/ChangeTexts.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QAction;
class QLabel;
class QTableView;
class QTableWidget;

// How the result grids show that a stored result was changed after it was stored: a
// mark on its row, a hint naming the changed fields, and on request a small read-only
// list of its changes.
namespace quorvel::ui {

// The role of every cell of a result grid that holds the changed fields of its row (a
// QStringList, empty for a row never changed).
inline constexpr int ChangedFieldsRole = Qt::UserRole + 20;

// The picture of the mark (drawn once, GUI thread only).
[[nodiscard]] QIcon ChangeMarkIcon();
// The hint of a changed row, from the captions of its changed fields.
[[nodiscard]] QString ChangedRowHint(const QStringList& captions);

// The changes of one result, read only. It is no modal window: the station goes on while
// it is open; the grid's command shows the next result's changes in it.
class TChangesWindow final : public QDialog {
    Q_OBJECT
public:
    explicit TChangesWindow(QWidget* parent);
    void showChanges(const QString& result, const std::vector<ShownChange>& changes);

    QLabel* lblResult;
    QTableWidget* grdChanges;
};

// Gives a result grid its "Show changes" command: an action of the grid (object name
// "actShowChanges") for the current row, offered in the grid's context menu and enabled
// there only on a changed row. `changes` reads the changes of a row, `describe` names
// its result for the window's heading; neither is called with a lock held.
QAction* AddShowChanges(QTableView* grid, std::function<std::vector<ShownChange>(int row)> changes,
    std::function<QString(int row)> describe);
// The window the grid's command opened last; nullptr when none is open.
[[nodiscard]] TChangesWindow* ChangesWindowOf(const QTableView* grid);

} // namespace quorvel::ui
