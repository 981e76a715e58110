#include "data/accounts/Users.h"
#include "data/datamodule.h"
#include "ui/accounts/login.h"
#include "ui/accounts/signup.h"
#include "ui/accounts/usrmgr.h"

#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

class AccountWindows : public UiFixture {
protected:
    std::string users() const
    {
        return dbtest::sqlcipherOk(
            databasePath(), "SELECT id, level, enabled, username, password, reset_pwd FROM USERS ORDER BY id;");
    }
    void addOperators(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            m_accounts->AddAccount(QString::fromLatin1(name), QStringLiteral("Initial-99"));
    }
};

} // namespace

// ---- the account window ----------------------------------------------------------------------

TEST_F(AccountWindows, FirstAdministratorPassword)
{
    TfrmSignUp window(*m_accounts);
    window.Mode = TfrmSignUp::ModeFirstAdminPassword;
    window.PresetUserName = QStringLiteral("admin");
    window.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Enable administrator account"));
    EXPECT_EQ(window.txtUsername->text(), QStringLiteral("admin"));
    EXPECT_FALSE(window.txtUsername->isEnabled());
    EXPECT_EQ(window.btnClose->text(), QStringLiteral("&Close"));
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(m_dialogs.boxes[0].caption, QStringLiteral("Quorvel"));
    EXPECT_EQ(str(m_dialogs.boxes[0].text),
        "Before using the software you must set a password\rfor the Administrator account (admin). After setting\r"
        "the password for that account you'll be able to use\rthe program and create additional user accounts.");

    // A weak password is refused and nothing is stored.
    QTest::keyClicks(window.txtPassword, QStringLiteral("aaaaa"));
    QTest::keyClicks(window.txtPassword2, QStringLiteral("aaaaa"));
    EXPECT_EQ(window.lblStrength->text(), QStringLiteral("Very weak"));
    EXPECT_EQ(window.strengthPicture(), 0);
    window.btnOk->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(str(m_dialogs.boxes.back().text), "The password is not strong enough");
    EXPECT_EQ(m_dialogs.boxes.back().icon, MsgIcon::Warning);
    EXPECT_EQ(users(), "1|0|1|admin||0\n");

    window.txtPassword->clear();
    window.txtPassword2->clear();
    EXPECT_EQ(window.lblStrength->text(), QString());
    EXPECT_EQ(window.strengthPicture(), -1);
    QTest::keyClicks(window.txtPassword, QStringLiteral("Adm1n-Quorv"));
    QTest::keyClicks(window.txtPassword2, QStringLiteral("Adm1n-Quorv"));
    EXPECT_EQ(window.lblStrength->text(), QStringLiteral("Strong"));
    window.btnOk->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(users(), "1|0|1|admin|" + dbtest::sha256Hex("Adm1n-Quorv") + "|0\n");
}

TEST_F(AccountWindows, NewAccountIsLowerCaseAndUnique)
{
    addOperators({ "maria" });
    TfrmSignUp window(*m_accounts);
    window.Mode = TfrmSignUp::ModeNewAccount;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Create user account"));
    EXPECT_TRUE(window.txtUsername->isEnabled());
    EXPECT_TRUE(m_dialogs.boxes.empty());

    // Typed capitals become small letters; the edits stop at 16 characters.
    QTest::keyClicks(window.txtUsername, QStringLiteral("MARIA"));
    EXPECT_EQ(window.txtUsername->text(), QStringLiteral("maria"));
    QTest::keyClicks(window.txtPassword, QStringLiteral("Maria-2024-abcdefghij"));
    EXPECT_EQ(window.txtPassword->text().size(), 16);
    window.txtPassword->setText(QStringLiteral("Maria-2024"));
    window.txtPassword2->setText(QStringLiteral("Maria-2024"));
    window.btnOk->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(str(m_dialogs.boxes.back().text), "The username already exists. Please try a different one.");
    EXPECT_EQ(window.txtUsername->selectedText(), QStringLiteral("maria"));

    window.txtUsername->setText(QStringLiteral("pedro_2"));
    window.btnOk->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(users(),
        "1|0|1|admin||0\n2|10|1|maria|" + dbtest::sha256Hex("Initial-99") + "|0\n3|10|1|pedro_2|"
            + dbtest::sha256Hex("Maria-2024") + "|0\n");
}

TEST_F(AccountWindows, ChangePasswordOfThePresetUserAndCloseStoresNothing)
{
    addOperators({ "maria" });
    {
        TfrmSignUp window(*m_accounts);
        window.Mode = TfrmSignUp::ModeChangePassword;
        window.PresetUserName = QStringLiteral("maria");
        window.show();
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Change password"));
        EXPECT_FALSE(window.txtUsername->isEnabled());
        window.txtPassword->setText(QStringLiteral("Nueva-2025"));
        window.txtPassword2->setText(QStringLiteral("Nueva-2025"));
        window.btnOk->click();
        EXPECT_EQ(window.result(), QDialog::Accepted);
    }
    EXPECT_EQ(m_accounts->CheckCredentials(QStringLiteral("maria"), QStringLiteral("Nueva-2025")), 10);
    {
        TfrmSignUp window(*m_accounts);
        window.Mode = TfrmSignUp::ModeChangePassword;
        window.PresetUserName = QStringLiteral("maria");
        window.show();
        window.txtPassword->setText(QStringLiteral("Otra-2026!"));
        window.txtPassword2->setText(QStringLiteral("Otra-2026!"));
        window.btnClose->click();
        EXPECT_EQ(window.result(), QDialog::Rejected);
    }
    EXPECT_EQ(m_accounts->CheckCredentials(QStringLiteral("maria"), QStringLiteral("Nueva-2025")), 10);
}

// ---- the sign-in window ------------------------------------------------------------------------

TEST_F(AccountWindows, SignInButtonAndCredentials)
{
    m_accounts->StoreAdministratorPassword(QStringLiteral("Adm1n-Quorv"));
    addOperators({ "maria" });
    TfrmLogin window(*m_accounts);
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvel : Sign In"));
    EXPECT_EQ(window.btnSignIn->text(), QStringLiteral("Sign In"));
    EXPECT_EQ(window.Level, 255);

    QTest::keyClicks(window.txtUsername, QStringLiteral("MAR"));
    QTest::keyClicks(window.txtPassword, QStringLiteral("Init"));
    EXPECT_FALSE(window.btnSignIn->isEnabled()); // 3 and 4 characters
    QTest::keyClicks(window.txtUsername, QStringLiteral("ia"));
    EXPECT_FALSE(window.btnSignIn->isEnabled());
    QTest::keyClicks(window.txtPassword, QStringLiteral("ial"));
    EXPECT_TRUE(window.btnSignIn->isEnabled());
    EXPECT_EQ(window.txtUsername->text(), QStringLiteral("maria"));

    window.btnSignIn->click(); // "Initial" is not the password
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), "The username or password you entered is incorrect");
    EXPECT_EQ(m_dialogs.boxes[0].icon, MsgIcon::Warning);
    EXPECT_EQ(window.Level, 255);

    window.txtPassword->setText(QStringLiteral("Initial-99"));
    window.btnSignIn->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.Level, 10);
}

TEST_F(AccountWindows, DisabledAccountGetsTheSameRefusal)
{
    addOperators({ "pedro" });
    (void)m_module->db1().execute(QStringLiteral("UPDATE USERS SET enabled = 0 WHERE username = 'pedro'"));
    TfrmLogin window(*m_accounts);
    window.show();
    window.txtUsername->setText(QStringLiteral("pedro"));
    window.txtPassword->setText(QStringLiteral("Initial-99"));
    window.btnSignIn->click();
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), "The username or password you entered is incorrect");
}

// ---- the user manager ----------------------------------------------------------------------------

TEST_F(AccountWindows, ManagerWithNothingToManageSaysSoAndCloses)
{
    TfrmManageUsers window(*m_accounts);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(str(m_dialogs.boxes[0].text), "There are no user accounts to manage");
    EXPECT_EQ(m_dialogs.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(AccountWindows, ManagerListsOperatorsAndResetsMarkedPasswords)
{
    addOperators({ "pedro", "ana", "maria" });
    TfrmManageUsers window(*m_accounts);
    QAbstractItemModelTester tester(window.qryUsers2, QAbstractItemModelTester::FailureReportingMode::Warning);
    window.show();
    QCoreApplication::processEvents();
    TUsersModel& model = *window.qryUsers2;
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("User"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Enabled"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Reset password"));
    EXPECT_EQ(window.DBGrid1->columnWidth(1), 100);
    EXPECT_EQ(window.DBGrid1->columnWidth(2), 160);
    QStringList names;
    for (int r = 0; r < 3; ++r)
        names << model.data(model.index(r, 0), Qt::DisplayRole).toString();
    EXPECT_EQ(names, (QStringList { QStringLiteral("ana"), QStringLiteral("maria"), QStringLiteral("pedro") }));
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.setData(model.index(0, 0), QStringLiteral("x"), Qt::EditRole));
    EXPECT_EQ(window.btnApply->text(), QStringLiteral("Apply"));
    EXPECT_FALSE(window.Changed);

    // Mark ana for a reset and disable pedro; the confirmation is cancelled first.
    window.DBGrid1->setCurrentIndex(model.index(2, 1));
    ASSERT_TRUE(model.setData(model.index(0, 2), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(model.setData(model.index(2, 1), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(window.Changed);
    m_dialogs.answers = { MsgCancel };
    window.btnApplyClick();
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].buttons, MsgOk | MsgCancel);
    EXPECT_EQ(m_dialogs.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(str(m_dialogs.boxes[0].text),
        "The user accounts that have the \"Reset password\" checkbox ticked \rwill have their passwords reset to a "
        "default one.\rPlease press \"OK\" to confirm or \"Cancel\" to cancel this operation.");
    EXPECT_FALSE(window.Changed);
    // The marks were saved all the same; the passwords were not reset.
    EXPECT_EQ(dbtest::sqlcipherOk(databasePath(), "SELECT username, enabled, reset_pwd FROM USERS ORDER BY username;"),
        "admin|1|0\nana|1|1\nmaria|1|0\npedro|0|0\n");
    EXPECT_EQ(window.DBGrid1->currentIndex().row(), 2); // back on pedro's row

    window.btnApplyClick(); // confirmed this time
    EXPECT_EQ(m_dialogs.boxes.size(), 2u);
    EXPECT_EQ(m_accounts->CheckCredentials(QStringLiteral("ana"), QStringLiteral("ana-975")), 10);
    EXPECT_EQ(model.data(model.index(0, 2), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    window.reject();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(m_dialogs.boxes.size(), 2u); // nothing pending: no question
}

TEST_F(AccountWindows, ManagerAsksBeforeDroppingUnsavedMarks)
{
    addOperators({ "ana" });
    TfrmManageUsers window(*m_accounts);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.qryUsers2->setData(window.qryUsers2->index(0, 1), Qt::Unchecked, Qt::CheckStateRole));

    m_dialogs.answers = { MsgNo };
    window.btnClose->click();
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].icon, MsgIcon::Question);
    EXPECT_EQ(m_dialogs.boxes[0].buttons, MsgYes | MsgNo);
    EXPECT_EQ(str(m_dialogs.boxes[0].text),
        "You have made changes that have not been saved yet.\rDo you want to exit without saving them?");

    m_dialogs.answers = { MsgYes };
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(dbtest::sqlcipherOk(databasePath(), "SELECT enabled FROM USERS WHERE username = 'ana';"), "1\n");
}
