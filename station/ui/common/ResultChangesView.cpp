/*
 * Marks changed results in a grid and lists their changes in a window that leaves the station
 * usable. A changed row is known by the field list under ChangedFieldsRole, which is read to
 * enable the menu entry and again when the action runs. The action fetches the changes, then fills
 * the grid's window, creating it if none is open. No pointer to that window is kept: it is found
 * by an object name derived from the grid's, so grids within one top-level window need distinct
 * object names.
 */
#include "ui/common/ResultChangesView.h"

#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "ui/common/ScreenFit.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quorvel::ui {

namespace {

QString windowNameOf(const QTableView* grid)
{
    return QStringLiteral("frmResultChanges_") + grid->objectName();
}

bool rowChanged(const QTableView* grid, int row)
{
    // Column 0 stands for the row, as every cell carries the same list. A row of -1, when no cell
    // is current, and a missing model both count as unchanged.
    const QAbstractItemModel* model = grid->model();
    return model && row >= 0 && row < model->rowCount()
        && !model->index(row, 0).data(ChangedFieldsRole).toStringList().isEmpty();
}

} // namespace

QIcon ChangeMarkIcon()
{
    // Built on the first call, since a QPixmap needs the running GUI application and cannot be
    // made during static initialisation.
    static const QIcon icon = [] {
        // An amber dot: seen on the white and the grey rows alike.
        QPixmap picture(12, 12);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(150, 90, 0), 1));
        painter.setBrush(QColor(240, 160, 20));
        // The circle is 9 wide and 1.5 in from each edge. Half of the 1 pixel pen falls outside
        // it, so the outline starts at 1.0 and is not cut off.
        painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        painter.end();
        return QIcon(picture);
    }();
    return icon;
}

QString ChangedRowHint(const QStringList& captions)
{
    return FormatMsg(Msg("rschangedresult"), { captions.join(QStringLiteral(", ")) });
}

TChangesWindow::TChangesWindow(QWidget* parent)
    : QDialog(parent)
    , lblResult(new QLabel(this))
    , grdChanges(new QTableWidget(this))
{
    setWindowTitle(Msg("rsresultchanges"));
    setModal(false);
    // Closing destroys the window, so a later command finds none and builds a new one at the
    // default size.
    setAttribute(Qt::WA_DeleteOnClose);
    lblResult->setObjectName(QStringLiteral("lblResult"));
    lblResult->setWordWrap(true);
    grdChanges->setObjectName(QStringLiteral("grdChanges"));
    grdChanges->setColumnCount(5);
    grdChanges->setHorizontalHeaderLabels({ Msg("rschangetime"), Msg("rschangeuser"), Msg("rschangefield"),
        Msg("rschangebefore"), Msg("rschangeafter") });
    grdChanges->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdChanges->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdChanges->verticalHeader()->hide();
    grdChanges->horizontalHeader()->setStretchLastSection(true);
    auto* close = new QPushButton(Msg("rsclose"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblResult);
    layout->addWidget(grdChanges, 1);
    layout->addLayout(buttons);
    ResizeWithinScreen(*this, QSize(720, 300));
}

void TChangesWindow::showChanges(const QString& result, const std::vector<ShownChange>& changes)
{
    lblResult->setText(result);
    // Another result reuses the table: surplus rows go here, and setItem deletes the item it
    // replaces and owns the new one.
    grdChanges->setRowCount(static_cast<int>(changes.size()));
    for (int r = 0; r < static_cast<int>(changes.size()); ++r) {
        const ShownChange& c = changes[static_cast<std::size_t>(r)];
        const QString cells[] = { c.time, c.user, c.field, c.before, c.after };
        for (int col = 0; col < 5; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            item->setToolTip(cells[col]);
            grdChanges->setItem(r, col, item);
        }
    }
    grdChanges->resizeColumnsToContents();
    show();
    raise();
    activateWindow();
}

QAction* AddShowChanges(QTableView* grid, std::function<std::vector<ShownChange>(int row)> changes,
    std::function<QString(int row)> describe)
{
    auto* action = new QAction(Msg("rsshowchanges"), grid);
    action->setObjectName(QStringLiteral("actShowChanges"));
    grid->addAction(action);
    QObject::connect(
        action, &QAction::triggered, grid, [grid, changes = std::move(changes), describe = std::move(describe)] {
            const int row = grid->currentIndex().row();
            // Checked here too, because the action can be triggered without the menu and its
            // disabled entry.
            if (!rowChanged(grid, row))
                return;
            // Read first, shown after: the window never waits with the data-module lock held.
            const std::vector<ShownChange> shown = changes(row);
            const QString result = describe(row);
            TChangesWindow* window = ChangesWindowOf(grid);
            if (!window) {
                // The parent must be the grid's top-level window, since ChangesWindowOf searches
                // below it.
                window = new TChangesWindow(grid->window());
                window->setObjectName(windowNameOf(grid));
            }
            window->showChanges(result, shown);
        });
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(grid, &QWidget::customContextMenuRequested, grid, [grid, action](const QPoint& pos) {
        const QModelIndex index = grid->indexAt(pos);
        if (!index.isValid())
            return;
        // The action works on the current row, so the clicked row has to become current first.
        grid->setCurrentIndex(index);
        // Shown without waiting for it: the menu runs in the window's own event loop.
        auto* menu = new QMenu(grid);
        menu->setObjectName(QStringLiteral("mnuResultRow"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* entry = menu->addAction(action->text(), action, &QAction::trigger);
        // Only the entry is disabled; the action serves all rows and stays enabled.
        entry->setEnabled(rowChanged(grid, index.row()));
        menu->popup(grid->viewport()->mapToGlobal(pos));
    });
    return action;
}

TChangesWindow* ChangesWindowOf(const QTableView* grid)
{
    QWidget* top = grid->window();
    return top ? top->findChild<TChangesWindow*>(windowNameOf(grid)) : nullptr;
}

} // namespace quorvel::ui
