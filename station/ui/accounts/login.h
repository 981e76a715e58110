#pragma once

#include "data/accounts/Users.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel::ui {

// Who signed in, and at which level.
struct SignedIn {
    QString user;
    int level = kNoLevel;
};

// The sign-in window: accepted once the typed user name and password belong to an
// enabled account; `Level` then holds the account's level.
class TfrmLogin final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(TUserAccounts& accounts, QWidget* parent = nullptr);

    QLabel* lblUsername;
    QLabel* lblPassword;
    QLineEdit* txtUsername;
    QLineEdit* txtPassword;
    QPushButton* btnSignIn;

    int Level = kNoLevel;

    [[nodiscard]] bool CanSignIn() const;
    // Looks the account up; on failure tells the user and moves the focus to the name.
    [[nodiscard]] bool CheckCredentials();

public slots:
    void FormShow();
    void btnSignInClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void editChange();

    TUserAccounts& m_accounts;
};

} // namespace quorvel::ui
