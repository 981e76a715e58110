#include "ui/accounts/login.h"

#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/store/Database.h"
#include "ui/common/Dialogs.h"
#include "ui/common/EditHelpers.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel::ui {

TfrmLogin::TfrmLogin(TUserAccounts& accounts, QWidget* parent)
    : QDialog(parent)
    , lblUsername(new QLabel(this))
    , lblPassword(new QLabel(this))
    , txtUsername(new QLineEdit(this))
    , txtPassword(new QLineEdit(this))
    , btnSignIn(new QPushButton(this))
    , m_accounts(accounts)
{
    setObjectName(QStringLiteral("frmLogin"));
    txtUsername->setObjectName(QStringLiteral("txtUsername"));
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    btnSignIn->setObjectName(QStringLiteral("btnSignIn"));
    MakeUserNameEdit(txtUsername, kUserNameMaxLength);
    MakePasswordEdit(txtPassword, kPasswordMaxLength);

    setWindowTitle(Msg("signincaption"));
    lblUsername->setText(Msg("rsusername") + QLatin1Char(':'));
    lblPassword->setText(Msg("rspassword") + QLatin1Char(':'));
    btnSignIn->setText(Msg("signincaption"));
    btnSignIn->setDefault(true);
    btnSignIn->setEnabled(false);

    auto* form = new QFormLayout;
    form->addRow(lblUsername, txtUsername);
    form->addRow(lblPassword, txtPassword);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSignIn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // As large as its contents at the station's font, and no larger: a window manager
    // offers no resize handle, which would show as a strip below the button.
    for (QLineEdit* edit : { txtUsername, txtPassword })
        edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 32);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(txtUsername, &QLineEdit::textChanged, this, &TfrmLogin::editChange);
    connect(txtPassword, &QLineEdit::textChanged, this, &TfrmLogin::editChange);
    connect(btnSignIn, &QPushButton::clicked, this, &TfrmLogin::btnSignInClick);
}

void TfrmLogin::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TfrmLogin::FormShow()
{
    setWindowTitle(Msg("shorttitle") + QStringLiteral(" : ") + Msg("signincaption"));
    txtUsername->setFocus();
}

bool TfrmLogin::CanSignIn() const
{
    return quorvel::CanSignIn(txtUsername->text(), txtPassword->text());
}

void TfrmLogin::editChange()
{
    btnSignIn->setEnabled(CanSignIn());
}

bool TfrmLogin::CheckCredentials()
{
    std::optional<int> level;
    try {
        level = m_accounts.CheckCredentials(txtUsername->text(), txtPassword->text());
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("* Error: sign-in: ") + e.message());
        (void)ShowMessage(this, MsgIcon::Error, FormatMsg(Msg("usrmgr.rsdberror"), { e.message() }));
        return false;
    }
    if (!level) {
        (void)ShowMessage(this, MsgIcon::Warning, Msg("login.invalidcredentials"));
        txtUsername->setFocus();
        return false;
    }
    Level = *level;
    return true;
}

void TfrmLogin::btnSignInClick()
{
    // The default button answers Enter even while it is disabled.
    if (!CanSignIn())
        return;
    if (CheckCredentials())
        accept();
}

} // namespace quorvel::ui
