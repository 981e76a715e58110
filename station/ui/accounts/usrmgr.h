#pragma once

#include "data/accounts/Users.h"

#include <QAbstractTableModel>
#include <QDialog>

class QPushButton;
class QTableView;

namespace quorvel::ui {

// The managed accounts (all but the administrator's) with their enabled and reset marks
// as check boxes. Edits stay here until they are saved or dropped.
class TUsersModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColUsername = 0, ColEnabled = 1, ColResetPwd = 2, ColumnCount = 3 };

    explicit TUsersModel(QObject* parent = nullptr);

    void setAccounts(QList<UserAccount> accounts);
    [[nodiscard]] const QList<UserAccount>& accounts() const { return m_accounts; }
    // The accounts whose marks differ from what was loaded.
    [[nodiscard]] QList<UserAccount> changedAccounts() const;
    [[nodiscard]] int rowOfId(qint64 id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // A field of a row changed.
    void rowEdited();

private:
    QList<UserAccount> m_accounts;
    QList<UserAccount> m_loaded;
};

// The user manager: the administrator enables and disables accounts and marks them for
// a password reset.
class TfrmManageUsers final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmManageUsers(TUserAccounts& accounts, QWidget* parent = nullptr);

    QTableView* DBGrid1;
    QPushButton* btnApply;
    QPushButton* btnClose;
    TUsersModel* qryUsers2;

    // Set whenever a field of a row was changed and not saved yet.
    bool Changed = false;

    // Loads the accounts; false (after telling the user) when there are none to manage.
    [[nodiscard]] bool FormShow();
    // Saves the marks, then resets the marked passwords once the user confirms.
    void ResetPasswords();
    // False keeps the window open.
    [[nodiscard]] bool FormCloseQuery();

public slots:
    void btnApplyClick();
    void UsersDataChange();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] bool reload();
    void reportDatabaseError(const QString& text);

    TUserAccounts& m_accounts;
    // Open or changed since the last commit: the state in which Apply has work to do.
    bool m_transactionActive = false;
};

} // namespace quorvel::ui
