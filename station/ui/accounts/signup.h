#pragma once

#include "data/accounts/Users.h"

#include <QDialog>
#include <QList>
#include <QPixmap>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel::ui {

// The account window: the administrator's first password (mode 0), a new operator
// account (mode 1) or a new password for the signed-in user (mode 2). Accepted only when
// it stored something.
class TfrmSignUp final : public QDialog {
    Q_OBJECT
public:
    enum : int { ModeFirstAdminPassword = 0, ModeNewAccount = 1, ModeChangePassword = 2 };

    explicit TfrmSignUp(TUserAccounts& accounts, QWidget* parent = nullptr);

    // Set by the caller before showing the window.
    int Mode = ModeNewAccount;
    QString PresetUserName;

    QLabel* lblUsername;
    QLabel* lblPassword;
    QLabel* lblPassword2;
    QLineEdit* txtUsername;
    QLineEdit* txtPassword;
    QLineEdit* txtPassword2;
    QLabel* lblStrength;
    QLabel* imgStrength;
    QPushButton* btnOk;
    QPushButton* btnClose;
    // The five strength pictures, from very weak to very strong.
    QList<QPixmap> imgLst;
    // The picture shown now; -1 for none.
    [[nodiscard]] int strengthPicture() const { return m_picture; }

    [[nodiscard]] bool ValidateInput();

public slots:
    void FormShow();
    void btnOkClick();
    void ShowPasswordStrength();

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] bool store();

    TUserAccounts& m_accounts;
    int m_picture = -1;
};

} // namespace quorvel::ui
