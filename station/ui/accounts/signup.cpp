#include "ui/accounts/signup.h"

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
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel::ui {

namespace {

// A bar of five cells, `filled` of them in the band's colour.
QPixmap strengthBar(int filled, const QColor& color)
{
    QPixmap picture(100, 12);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    for (int i = 0; i < 5; ++i) {
        const QRect cell(i * 20, 0, 18, 11);
        p.fillRect(cell, i < filled ? color : QColor(225, 225, 225));
        p.setPen(QColor(150, 150, 150));
        p.drawRect(cell);
    }
    return picture;
}

} // namespace

TfrmSignUp::TfrmSignUp(TUserAccounts& accounts, QWidget* parent)
    : QDialog(parent)
    , lblUsername(new QLabel(this))
    , lblPassword(new QLabel(this))
    , lblPassword2(new QLabel(this))
    , txtUsername(new QLineEdit(this))
    , txtPassword(new QLineEdit(this))
    , txtPassword2(new QLineEdit(this))
    , lblStrength(new QLabel(this))
    , imgStrength(new QLabel(this))
    , btnOk(new QPushButton(this))
    , btnClose(new QPushButton(this))
    , m_accounts(accounts)
{
    setObjectName(QStringLiteral("frmSignUp"));
    txtUsername->setObjectName(QStringLiteral("txtUsername"));
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword2->setObjectName(QStringLiteral("txtPassword2"));
    lblStrength->setObjectName(QStringLiteral("lblStrength"));
    imgStrength->setObjectName(QStringLiteral("imgStrength"));
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnClose->setObjectName(QStringLiteral("btnClose"));

    imgLst = { strengthBar(1, QColor(214, 43, 43)), strengthBar(2, QColor(232, 111, 47)),
        strengthBar(3, QColor(230, 190, 40)), strengthBar(4, QColor(120, 180, 60)),
        strengthBar(5, QColor(43, 168, 90)) };

    lblUsername->setText(Msg("rsusername"));
    lblPassword->setText(Msg("rspassword"));
    lblPassword2->setText(Msg("rsrepeatpassword"));
    setWindowTitle(Msg("rssignup"));
    MakeUserNameEdit(txtUsername, kUserNameMaxLength);
    MakePasswordEdit(txtPassword, kPasswordMaxLength);
    MakePasswordEdit(txtPassword2, kPasswordMaxLength);
    btnOk->setText(QStringLiteral("OK"));
    btnOk->setDefault(true);
    btnOk->setAutoDefault(true);
    btnClose->setAutoDefault(false);
    imgStrength->setFixedSize(100, 12);

    auto* form = new QFormLayout;
    form->addRow(lblUsername, txtUsername);
    form->addRow(lblPassword, txtPassword);
    form->addRow(lblPassword2, txtPassword2);
    auto* strength = new QHBoxLayout;
    strength->addWidget(imgStrength);
    strength->addWidget(lblStrength, 1);
    form->addRow(QString(), strength);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    connect(txtPassword, &QLineEdit::textChanged, this, &TfrmSignUp::ShowPasswordStrength);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSignUp::btnOkClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmSignUp::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TfrmSignUp::FormShow()
{
    btnClose->setText(Msg("rscloseshortcut"));
    switch (Mode) {
    case ModeFirstAdminPassword:
        setWindowTitle(Msg("signup.rscreateadmin"));
        txtUsername->setText(PresetUserName);
        txtUsername->setEnabled(false);
        txtPassword->setFocus();
        // Shown once the window is up, over it.
        QTimer::singleShot(
            0, this, [this] { (void)ShowMessage(this, MsgIcon::Information, Msg("signup.createadminaccount")); });
        break;
    case ModeChangePassword:
        setWindowTitle(Msg("rschangepassword"));
        txtUsername->setText(PresetUserName);
        txtUsername->setEnabled(false);
        txtPassword->setFocus();
        break;
    default:
        setWindowTitle(Msg("rssignup"));
        txtUsername->setEnabled(true);
        txtUsername->setFocus();
        break;
    }
}

void TfrmSignUp::ShowPasswordStrength()
{
    const StrengthBand band = PasswordStrengthBand(txtPassword->text());
    m_picture = band.picture;
    lblStrength->setText(band.text);
    if (band.picture < 0)
        imgStrength->clear();
    else
        imgStrength->setPixmap(imgLst.at(band.picture));
}

bool TfrmSignUp::ValidateInput()
{
    const auto failure = ValidateAccountInput(txtUsername->text(), txtPassword->text(), txtPassword2->text());
    if (!failure)
        return true;
    (void)ShowMessage(this, MsgIcon::Warning, failure->text);
    if (failure->focus == AccountField::UserName)
        txtUsername->setFocus();
    else if (failure->focus == AccountField::Password)
        txtPassword->setFocus();
    return false;
}

bool TfrmSignUp::store()
{
    const QString user = txtUsername->text();
    const QString password = txtPassword->text();
    try {
        switch (Mode) {
        case ModeFirstAdminPassword:
            m_accounts.StoreAdministratorPassword(password);
            Log(2, QStringLiteral("Administrator password set"));
            return true;
        case ModeChangePassword:
            if (!m_accounts.ChangePassword(PresetUserName, password))
                Log(2, QStringLiteral("* Warning: no account to change the password of: ") + PresetUserName);
            return true;
        default:
            if (m_accounts.UserExists(user)) {
                (void)ShowMessage(this, MsgIcon::Warning, Msg("signup.duplicateusername"));
                txtUsername->setFocus();
                txtUsername->selectAll();
                return false;
            }
            m_accounts.AddAccount(user, password);
            Log(2, QStringLiteral("User account created: ") + user);
            return true;
        }
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("* Error: storing the account of ") + user + QStringLiteral(": ") + e.message());
        (void)ShowMessage(this, MsgIcon::Error, FormatMsg(Msg("usrmgr.rsdberror"), { e.message() }));
        return false;
    }
}

void TfrmSignUp::btnOkClick()
{
    if (!ValidateInput())
        return;
    if (store())
        accept();
}

} // namespace quorvel::ui
