/*
 * Tests the account rules in two layers. The AccountRules tests call free functions on plain
 * strings and need no database. The UserAccounts tests open a fresh module for each case, act
 * through TUserAccounts, and often check the outcome by reading USERS with the separate sqlcipher
 * tool, so a wrong write cannot be hidden by an equally wrong read. Some tests change rows
 * directly in SQL first, to reach states such as a disabled account or a missing administrator.
 * CheckCredentials returns an optional level, where empty means refused.
 */
#include "data/accounts/Users.h"
#include "data/datamodule.h"
#include "installation/Installation.h"

#include "DbTestSupport.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace dbtest;

namespace {

// With a std::string on one side, EXPECT_EQ compares the characters with a const char* instead of
// comparing addresses, and failures print readable text.
std::string str(const QString& text)
{
    return text.toStdString();
}

} // namespace

// Several inputs break more than one rule, which pins the order: "a-b" is both too short and has a
// bad character, and the length is reported. The lengths are tested at their edges: a user name of
// 16 characters passes and one of 17 does not. Strength is checked before the repeated password,
// and 4 ("Abcd1") is refused where 5 ("Abcde1") passes.
TEST(AccountRules, FirstFailingRuleInOrder)
{
    struct Case {
        const char* user;
        const char* password;
        const char* repeated;
        const char* message; // empty: accepted
        AccountField focus;
    };
    const Case cases[] = {
        { "abc", "Abcde1", "Abcde1", "The username must have at least 4 characters", AccountField::UserName },
        // Rule 1 comes before the character rules.
        { "a-b", "x", "", "The username must have at least 4 characters", AccountField::UserName },
        { "abcdefghijklmnopq", "Abcde1", "Abcde1", "The username cannot be longer than 16 characters",
            AccountField::UserName },
        { "ana-maria", "Abcde1", "Abcde1", "There are invalid characters in the username", AccountField::UserName },
        { "Anna", "Abcde1", "Abcde1", "There are invalid characters in the username", AccountField::UserName },
        { "1anna", "Abcde1", "Abcde1", "The username must start with a letter (a-z)", AccountField::UserName },
        { "_anna", "Abcde1", "Abcde1", "The username must start with a letter (a-z)", AccountField::UserName },
        // Equal to the user name in another case: refused before the length rules.
        { "anna", "ANNA", "ANNA", "The password must be different than the username.", AccountField::Password },
        { "anna", "Ab1", "Ab1", "The password must have at least 5 characters", AccountField::Password },
        { "anna", "Abcdefghijklmnop1", "Abcdefghijklmnop1", "The password cannot be longer than 16 characters",
            AccountField::Password },
        { "anna", "aaaaa", "aaaaa", "The password is not strong enough", AccountField::None },
        { "anna", "Abcd1", "Abcd1", "The password is not strong enough", AccountField::None },
        { "anna", "Abcde1", "Abcde2", "The passwords do not match. Please try again.", AccountField::Password },
        { "anna", "Abcde1", "Abcde1", "", AccountField::None },
        { "op_1", "Abcde1", "Abcde1", "", AccountField::None },
        { "abcdefghijklmnop", "Abcde1", "Abcde1", "", AccountField::None },
    };
    for (const Case& c : cases) {
        const auto failure = ValidateAccountInput(
            QString::fromUtf8(c.user), QString::fromUtf8(c.password), QString::fromUtf8(c.repeated));
        // An accepted input has no failure object, so the checks below must not run for it.
        if (*c.message == '\0') {
            // The streamed text is evaluated only when the expectation fails, and then failure
            // does hold a value to read.
            EXPECT_FALSE(failure.has_value()) << c.user << " / " << c.password << ": " << str(failure->text);
            continue;
        }
        // ASSERT leaves the test here, before the lines below read an empty optional.
        ASSERT_TRUE(failure.has_value()) << c.user << " / " << c.password;
        EXPECT_EQ(str(failure->text), c.message) << c.user << " / " << c.password;
        EXPECT_EQ(failure->focus, c.focus) << c.user << " / " << c.password;
    }
}

// Maps strength to a picture number and a caption. An empty password has strength 0 like "aaaaa"
// but gets picture -1 and no caption, so nothing is rated before typing starts. The other rows
// step through the bands: 2 is still very weak, 3 and 4 weak, 5 good, 8 strong and 9 very strong.
TEST(AccountRules, StrengthBands)
{
    struct Case {
        const char* password;
        int picture;
        const char* text;
    };
    const Case cases[] = {
        { "", -1, "" }, { "aaaaa", 0, "Very weak" }, // strength 0
        { "abc", 0, "Very weak" }, // 2
        { "abcdef", 1, "Weak" }, // 3
        { "Abcd1", 1, "Weak" }, // 4
        { "Abcde1", 2, "Good" }, // 5
        { "Abcdef12-+", 3, "Strong" }, // 30 / 4 = 7.5, to the even 8
        { "Abcdefgh12-+", 3, "Strong" }, // 34 / 4 = 8.5, to the even 8
        { "Abcdefgh12-+!", 4, "Very strong" }, // 9
    };
    for (const Case& c : cases) {
        const StrengthBand band = PasswordStrengthBand(QString::fromUtf8(c.password));
        EXPECT_EQ(band.picture, c.picture) << c.password;
        EXPECT_EQ(str(band.text), c.text) << c.password;
    }
}

// Each refusal has just one side too short: 3 characters for the user, then 4 for the password.
// The accepted pair sits exactly on both minimums, 4 and 5.
TEST(AccountRules, SignInNeedsMoreThanThreeAndFourCharacters)
{
    EXPECT_FALSE(CanSignIn(QStringLiteral("abc"), QStringLiteral("abcde")));
    EXPECT_FALSE(CanSignIn(QStringLiteral("abcd"), QStringLiteral("abcd")));
    EXPECT_TRUE(CanSignIn(QStringLiteral("abcd"), QStringLiteral("abcde")));
}

// A stored password counts as first-run when it is empty or exactly the user name, with case
// respected.
TEST(AccountRules, FirstRunState)
{
    EXPECT_TRUE(IsFirstRunPassword(QStringLiteral("admin"), QString()));
    EXPECT_TRUE(IsFirstRunPassword(QStringLiteral("admin"), QStringLiteral("admin")));
    EXPECT_FALSE(IsFirstRunPassword(QStringLiteral("admin"), QStringLiteral("Admin")));
    // 64 characters is the length of a SHA-256 digest in hex, the form in which a real password is
    // stored.
    EXPECT_FALSE(IsFirstRunPassword(QStringLiteral("admin"), QString(64, QLatin1Char('a'))));
}

// Opens the module on the base fixture's data folder and puts the accounts object on top of it.
// TearDown goes the other way: accounts first, then the module they were built on, and the base
// fixture last.
class UserAccounts : public DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        m_module = openModule();
        m_accounts = std::make_unique<TUserAccounts>(*m_module);
    }
    void TearDown() override
    {
        m_accounts.reset();
        m_module.reset();
        DataModuleFixture::TearDown();
    }
    // Gives one line per account, such as "2|10|1|maria|digest|0": id, level, enabled, name,
    // password and reset mark. A NULL and an empty password look the same here.
    std::string users() const
    {
        return sqlcipherOk(
            databasePath(), "SELECT id, level, enabled, username, password, reset_pwd FROM USERS ORDER BY id;");
    }

    // Declared before m_accounts so that it would also outlive it if the members were destroyed
    // without TearDown.
    std::unique_ptr<TDataModule1> m_module;
    std::unique_ptr<TUserAccounts> m_accounts;
};

// Follows a new database from its empty administrator password to the first sign-in. The row
// already exists here, so storing the password updates it.
TEST_F(UserAccounts, FirstRunAdministratorGetsItsPasswordAndSignsIn)
{
    const auto admin = m_accounts->AdministratorAccount();
    ASSERT_TRUE(admin.has_value());
    EXPECT_EQ(admin->id, 1);
    EXPECT_EQ(admin->level, 0);
    EXPECT_TRUE(IsFirstRunPassword(admin->username, admin->password));
    // No password matches the first-run state, not even the empty one or the name.
    EXPECT_FALSE(m_accounts->CheckCredentials(QStringLiteral("admin"), QString()));
    EXPECT_FALSE(m_accounts->CheckCredentials(QStringLiteral("admin"), QStringLiteral("admin")));

    m_accounts->StoreAdministratorPassword(QStringLiteral("Adm1n-Quorv"));
    // The stored digest is the plain SHA-256 of the password, as sha256sum computes it.
    EXPECT_EQ(users(), "1|0|1|admin|" + sha256Hex("Adm1n-Quorv") + "|0\n");
    // The administrator's level is 0, so the result is compared with 0 and not tested for truth:
    // an empty optional is not equal to 0.
    EXPECT_EQ(m_accounts->CheckCredentials(QStringLiteral("admin"), QStringLiteral("Adm1n-Quorv")), 0);
    EXPECT_FALSE(IsFirstRunPassword(QStringLiteral("admin"), m_accounts->AdministratorAccount()->password));
}

// Here the stored value is the name itself, not a digest. It must be recognised as first-run, yet
// typing "admin" must not sign in.
TEST_F(UserAccounts, OldReleasesFirstRunStateIsTheUserName)
{
    (void)m_module->db1().execute(QStringLiteral("UPDATE USERS SET password = 'admin' WHERE id = 1"));
    const auto admin = m_accounts->AdministratorAccount();
    ASSERT_TRUE(admin.has_value());
    EXPECT_TRUE(IsFirstRunPassword(admin->username, admin->password));
    EXPECT_FALSE(m_accounts->CheckCredentials(QStringLiteral("admin"), QStringLiteral("admin")));
}

// Without a row to update, StoreAdministratorPassword has to insert one with id 1, level 0 and
// enabled set.
TEST_F(UserAccounts, MissingAdministratorRowIsCreatedWithItsPassword)
{
    (void)m_module->db1().execute(QStringLiteral("DELETE FROM USERS"));
    EXPECT_FALSE(m_accounts->AdministratorAccount().has_value());
    m_accounts->StoreAdministratorPassword(QStringLiteral("Adm1n-Quorv"));
    EXPECT_EQ(users(), "1|0|1|admin|" + sha256Hex("Adm1n-Quorv") + "|0\n");
}

TEST_F(UserAccounts, SignInCases)
{
    m_accounts->StoreAdministratorPassword(QStringLiteral("Adm1n-Quorv"));
    m_accounts->AddAccount(QStringLiteral("maria"), QStringLiteral("Maria-2024"));
    m_accounts->AddAccount(QStringLiteral("pedro"), QStringLiteral("Pedro-2024"));
    (void)m_module->db1().execute(QStringLiteral("UPDATE USERS SET enabled = 0 WHERE username = 'pedro'"));

    struct Case {
        const char* user;
        const char* password;
        // nullopt stands for a refusal; new accounts get level 10.
        std::optional<int> level;
    };
    const Case cases[] = {
        { "admin", "Adm1n-Quorv", 0 },
        { "maria", "Maria-2024", 10 },
        { "maria", "maria-2024", std::nullopt }, // passwords are case-sensitive
        { "Maria", "Maria-2024", std::nullopt }, // so are user names
        { "maria", "", std::nullopt },
        { "pedro", "Pedro-2024", std::nullopt }, // disabled: the same refusal as a wrong password
        { "nobody", "Maria-2024", std::nullopt },
        { "maria' OR '1'='1", "x", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_accounts->CheckCredentials(QString::fromUtf8(c.user), QString::fromUtf8(c.password)), c.level)
            << c.user << " / " << c.password;

    const auto log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Logged user: maria ."), log.end());
    // Of the eight attempts just admin and maria succeed, so two log lines also prove that refused
    // attempts are not logged as sign-ins.
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Logged user", 0) == 0; }), 2);
}

TEST_F(UserAccounts, NewAccountsAndPasswordChanges)
{
    m_accounts->AddAccount(QStringLiteral("maria"), QStringLiteral("Maria-2024"));
    EXPECT_TRUE(m_accounts->UserExists(QStringLiteral("maria")));
    // A prefix of an existing name is not a match.
    EXPECT_FALSE(m_accounts->UserExists(QStringLiteral("mari")));
    EXPECT_TRUE(m_accounts->ChangePassword(QStringLiteral("maria"), QStringLiteral("Nueva-2025")));
    EXPECT_FALSE(m_accounts->ChangePassword(QStringLiteral("nobody"), QStringLiteral("Nueva-2025")));
    // The administrator still has no password, and the failed change for "nobody" has added no
    // row.
    EXPECT_EQ(users(), "1|0|1|admin||0\n2|10|1|maria|" + sha256Hex("Nueva-2025") + "|0\n");
    // The unique index refuses a second account of the same name.
    EXPECT_THROW(m_accounts->AddAccount(QStringLiteral("maria"), QStringLiteral("Otra-2025")), db::DatabaseError);
}

// Accounts are created out of alphabetical order to show that the list is sorted by name; the
// administrator is not in it. Resetting gives each marked account its user name plus the suffix as
// password, so ana gets "ana-975".
TEST_F(UserAccounts, ManagerListAndPasswordReset)
{
    for (const char* name : { "pedro", "ana", "maria" })
        m_accounts->AddAccount(QString::fromLatin1(name), QStringLiteral("Initial-99"));
    QList<UserAccount> list = m_accounts->ManagedAccounts();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].username, QStringLiteral("ana"));
    EXPECT_EQ(list[1].username, QStringLiteral("maria"));
    EXPECT_EQ(list[2].username, QStringLiteral("pedro"));

    list[0].resetPwd = true;
    list[2].enabled = false;
    list[2].resetPwd = true;
    // The list holds copies, so the marks reach the database only here. Maria is left out and must
    // keep her old password.
    m_accounts->SaveAccountMarks({ list[0], list[2] });
    EXPECT_EQ(m_accounts->CountResetMarked(), 2);
    EXPECT_EQ(m_accounts->ResetSuffix(), QStringLiteral("-975"));
    EXPECT_EQ(m_accounts->ResetMarkedPasswords(), 2);
    // The reset clears the marks, so a second run would find nothing to do.
    EXPECT_EQ(m_accounts->CountResetMarked(), 0);
    EXPECT_EQ(m_accounts->CheckCredentials(QStringLiteral("ana"), QStringLiteral("ana-975")), 10);
    EXPECT_EQ(m_accounts->CheckCredentials(QStringLiteral("maria"), QStringLiteral("Initial-99")), 10);
    // Disabled accounts are reset too, but still cannot sign in.
    EXPECT_FALSE(m_accounts->CheckCredentials(QStringLiteral("pedro"), QStringLiteral("pedro-975")));
    EXPECT_EQ(sqlcipherOk(databasePath(),
                  "SELECT username, password, enabled, reset_pwd FROM USERS WHERE id > 1 "
                  "ORDER BY username;"),
        "ana|" + sha256Hex("ana-975") + "|1|0\nmaria|" + sha256Hex("Initial-99") + "|1|0\npedro|"
            + sha256Hex("pedro-975") + "|0|0\n");
}

// The suffix stored in CONFIG wins over the one in the installation settings. The first check runs
// before reset_suffix is set, so it sees "#Site-1"; the second sees "-2024", and the reset then
// uses that.
TEST_F(UserAccounts, ResetSuffixFromTheSiteThenTheInstallation)
{
    m_accounts->AddAccount(QStringLiteral("ana"), QStringLiteral("Initial-99"));
    InstallationSettings settings;
    settings.set("DatabasePassPhrase", kPassPhrase);
    settings.set("PasswordResetSuffix", "#Site-1");
    setInstallationForTesting(settings);
    EXPECT_EQ(m_accounts->ResetSuffix(), QStringLiteral("#Site-1"));
    m_module->SetConfigValue(QStringLiteral("reset_suffix"), QStringLiteral("-2024"));
    EXPECT_EQ(m_accounts->ResetSuffix(), QStringLiteral("-2024"));
    (void)m_module->db1().execute(QStringLiteral("UPDATE USERS SET reset_pwd = 1 WHERE username = 'ana'"));
    EXPECT_EQ(m_accounts->ResetMarkedPasswords(), 1);
    EXPECT_EQ(m_accounts->CheckCredentials(QStringLiteral("ana"), QStringLiteral("ana-2024")), 10);
}

// A fresh database has just the administrator, so the list is empty and a reset with nothing
// marked returns 0 without failing.
TEST_F(UserAccounts, OnlyTheAdministratorMeansNothingToManage)
{
    EXPECT_TRUE(m_accounts->ManagedAccounts().isEmpty());
    EXPECT_EQ(m_accounts->ResetMarkedPasswords(), 0);
}
