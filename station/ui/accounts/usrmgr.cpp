/*
 * Shows the managed accounts in a grid and writes the changed marks back through TUserAccounts.
 * The model keeps two lists, the rows as edited and the rows as loaded, and their difference is
 * what gets saved. A click on a check box goes through setData, which emits rowEdited, and the
 * window then notes that there is something to save. Apply stores the marks, resets passwords if
 * the user agrees, and reloads the grid. Closing goes through FormCloseQuery, which asks first
 * while edits are unsaved.
 */
#include "ui/accounts/usrmgr.h"

#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/store/Database.h"
#include "ui/common/ColumnFit.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ScreenFit.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel::ui {

// ---- the accounts grid's model -------------------------------------------------------------

TUsersModel::TUsersModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

// Starts a new baseline: right after this call changedAccounts is empty. The list is taken by
// value, so passing the model's own accounts() is fine, as ResetPasswords does after a save.
void TUsersModel::setAccounts(QList<UserAccount> accounts)
{
    beginResetModel();
    m_accounts = std::move(accounts);
    // Copied from m_accounts because the parameter has just been moved from.
    m_loaded = m_accounts;
    endResetModel();
}

// Compares the two lists index by index. That works because setAccounts fills both together and
// setData changes a row in place, so size and order stay equal. A mark that is set and then taken
// back no longer counts as a change.
QList<UserAccount> TUsersModel::changedAccounts() const
{
    QList<UserAccount> changed;
    for (qsizetype i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i) != m_loaded.at(i))
            changed.append(m_accounts.at(i));
    }
    return changed;
}

// Gives -1 when the account is not in the list, for example after a reload that no longer returns
// it.
int TUsersModel::rowOfId(qint64 id) const
{
    for (qsizetype i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).id == id)
            return static_cast<int>(i);
    }
    return -1;
}

int TUsersModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_accounts.size());
}

int TUsersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TUsersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_accounts.size())
        return {};
    const UserAccount& a = m_accounts.at(index.row());
    switch (index.column()) {
    case ColUsername:
        if (role == Qt::DisplayRole)
            return a.username;
        break;
    case ColEnabled:
    case ColResetPwd:
        // Answering this role is what makes the view draw a check box. The user name column gives
        // nothing for it and so has none.
        if (role == Qt::CheckStateRole) {
            const bool on = index.column() == ColEnabled ? a.enabled : a.resetPwd;
            return on ? Qt::Checked : Qt::Unchecked;
        }
        break;
    default:
        break;
    }
    return {};
}

bool TUsersModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.row() >= m_accounts.size())
        return false;
    if (index.column() != ColEnabled && index.column() != ColResetPwd)
        return false;
    // The value has to be a Qt::CheckState. Qt::Checked is 2, so a plain true, which converts to
    // 1, would count as off.
    const bool on = value.toInt() == Qt::Checked;
    UserAccount& a = m_accounts[index.row()];
    bool& field = index.column() == ColEnabled ? a.enabled : a.resetPwd;
    // Setting the same state again succeeds without signals, so the window is not marked as
    // changed.
    if (field == on)
        return true;
    field = on;
    emit dataChanged(index, index, { Qt::CheckStateRole });
    emit rowEdited();
    return true;
}

Qt::ItemFlags TUsersModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() != ColUsername)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TUsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColUsername:
        return Msg("rsuser");
    case ColEnabled:
        return Msg("rsenabled");
    case ColResetPwd:
        return Msg("rspasswordreset");
    default:
        return {};
    }
}

// ---- the window ------------------------------------------------------------------------------

TfrmManageUsers::TfrmManageUsers(TUserAccounts& accounts, QWidget* parent)
    : QDialog(parent)
    , DBGrid1(new QTableView(this))
    , btnApply(new QPushButton(this))
    , btnClose(new QPushButton(this))
    , qryUsers2(new TUsersModel(this))
    , m_accounts(accounts)
{
    setObjectName(QStringLiteral("frmManageUsers"));
    setWindowTitle(Msg("rsmanageusers"));
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    DBGrid1->setModel(qryUsers2);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->verticalHeader()->hide();
    btnApply->setText(Msg("rsapplychanges"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
    // of them.
    btnApply->setAutoDefault(false);
    btnClose->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnApply);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(buttons);
    ResizeWithinScreen(*this, QSize(480, 340));

    connect(qryUsers2, &TUsersModel::rowEdited, this, &TfrmManageUsers::UsersDataChange);
    connect(btnApply, &QPushButton::clicked, this, &TfrmManageUsers::btnApplyClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmManageUsers::reject);
}

void TfrmManageUsers::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dialog is still being shown here, so closing waits until control is back in the event
    // loop. Calling done directly goes past reject and its question.
    if (!FormShow())
        QTimer::singleShot(0, this, [this] { done(QDialog::Accepted); });
}

// ManagedAccounts runs before the model is touched, so when it throws the old rows stay in the
// grid.
bool TfrmManageUsers::reload()
{
    try {
        qryUsers2->setAccounts(m_accounts.ManagedAccounts());
        // Set even though nothing has been edited yet, so Apply also works on reset marks that
        // were stored earlier.
        m_transactionActive = true;
        return true;
    } catch (const db::DatabaseError& e) {
        reportDatabaseError(e.message());
        return false;
    }
}

bool TfrmManageUsers::FormShow()
{
    btnClose->setText(Msg("rscloseshortcut"));
    // A failed load and an empty list both end here, and showEvent then closes the window.
    if (!reload() || qryUsers2->rowCount() == 0) {
        (void)ShowMessage(this, MsgIcon::Information, Msg("usrmgr.rsnouseraccounts"));
        return false;
    }
    DBGrid1->horizontalHeader()->setSectionResizeMode(TUsersModel::ColUsername, QHeaderView::Stretch);
    FitColumn(*DBGrid1, TUsersModel::ColEnabled, 100);
    FitColumn(*DBGrid1, TUsersModel::ColResetPwd, 160);
    // Gives the grid a current row, which btnApplyClick uses to find its place again.
    DBGrid1->selectRow(0);
    return true;
}

void TfrmManageUsers::UsersDataChange()
{
    Changed = true;
    m_transactionActive = true;
}

void TfrmManageUsers::reportDatabaseError(const QString& text)
{
    Log(0, QStringLiteral("* Error: user manager: ") + text);
    (void)dialogs().message(
        this, MsgIcon::Error, Msg("usrmgr.rserrortitle"), FormatMsg(Msg("usrmgr.rsdberror"), { text }), MsgOk);
}

// Works in a fixed order: store the marks, count the accounts marked for reset, ask, then reset.
// The count and the reset take no list from the grid, so the marks have to be stored first. Cancel
// therefore skips only the reset, and the marks remain saved.
void TfrmManageUsers::ResetPasswords()
{
    if (!m_transactionActive)
        return;
    try {
        m_accounts.SaveAccountMarks(qryUsers2->changedAccounts());
        // What is stored now is what the grid shows.
        qryUsers2->setAccounts(qryUsers2->accounts());
        m_transactionActive = false;
        Changed = false;
        if (m_accounts.CountResetMarked() == 0)
            return;
        const QString question = FormatMsg(
            Msg("usrmgr.rspwdresetconfirm"), { Msg("rspasswordreset"), OkButtonCaption(), CancelButtonCaption() });
        if (ShowMessage(this, MsgIcon::Information, question, MsgOk | MsgCancel) != MsgOk)
            return;
        const int reset = m_accounts.ResetMarkedPasswords();
        Log(2, QStringLiteral("Passwords reset: ") + QString::number(reset));
    } catch (const db::DatabaseError& e) {
        reportDatabaseError(e.message());
    }
}

void TfrmManageUsers::btnApplyClick()
{
    const QModelIndex current = DBGrid1->currentIndex();
    // Remembered by id because the reload resets the model, which clears the current cell, and the
    // account may come back in another row. 0 stands for no current row.
    const qint64 id = current.isValid() ? qryUsers2->accounts().at(current.row()).id : 0;
    ResetPasswords();
    if (!reload())
        return;
    const int row = qryUsers2->rowOfId(id);
    if (row >= 0)
        DBGrid1->setCurrentIndex(qryUsers2->index(row, current.isValid() ? current.column() : 0));
}

bool TfrmManageUsers::FormCloseQuery()
{
    if (!Changed)
        return true;
    if (ShowMessage(this, MsgIcon::Question, Msg("usrmgr.rssavedbchanges"), MsgYes | MsgNo) != MsgYes)
        return false;
    // Drop the pending edits.
    qryUsers2->setAccounts({});
    Changed = false;
    m_transactionActive = false;
    return true;
}

// The Close button, Esc and the title bar's close box all arrive here, so none of them passes by
// the question.
void TfrmManageUsers::reject()
{
    if (FormCloseQuery())
        QDialog::reject();
}

} // namespace quorvel::ui
