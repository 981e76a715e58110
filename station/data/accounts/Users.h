#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

class DataStore;

// ---- account rules -------------------------------------------------------------------------
inline constexpr int kUserNameMinLength = 4;
inline constexpr int kUserNameMaxLength = 16;
inline constexpr int kPasswordMinLength = 5;
inline constexpr int kPasswordMaxLength = 16;
// PasswordStrength below this is refused.
inline constexpr int kMinPasswordStrength = 5;
inline constexpr int kAdministratorLevel = 0;
inline constexpr int kOperatorLevel = 10;
// The level of a sign-in window before anybody signed in.
inline constexpr int kNoLevel = 255;
// The CONFIG key of the site's reset suffix.
inline constexpr const char* kResetSuffixKey = "reset_suffix";

QString AdministratorUserName(); // "admin"

// The sign-in button is offered only for a user name of more than 3 and a password of
// more than 4 characters.
[[nodiscard]] bool CanSignIn(const QString& userName, const QString& password);

enum class AccountField { None, UserName, Password };

struct AccountRuleFailure {
    QString text; // ready to show
    AccountField focus = AccountField::None;
};

// The rules of the account window, in their order; the first that fails is returned.
[[nodiscard]] std::optional<AccountRuleFailure> ValidateAccountInput(
    const QString& userName, const QString& password, const QString& repeated);

// What the account window shows for a password: the picture of the image list (-1 for
// none) and the label text (empty for none).
struct StrengthBand {
    int picture = -1;
    QString text;
};
[[nodiscard]] StrengthBand PasswordStrengthBand(const QString& password);

// Whether a stored password column means "no password set yet": the empty text, or the
// user name itself (databases of earlier releases). No typed password can match it.
[[nodiscard]] bool IsFirstRunPassword(const QString& userName, const QString& storedPassword);

struct UserAccount {
    qint64 id = 0;
    int level = kOperatorLevel;
    bool enabled = true;
    QString username;
    QString password;
    bool resetPwd = false;
    friend bool operator==(const UserAccount&, const UserAccount&) = default;
};

// The USERS table as the account windows use it. Every call takes the data module's lock
// for itself and commits its own write; database errors (db::DatabaseError) reach the
// caller, which reports them.
class TUserAccounts {
public:
    explicit TUserAccounts(DataStore& dataModule);

    // The row whose user name is "admin", or nothing when the table has none.
    [[nodiscard]] std::optional<UserAccount> AdministratorAccount();
    // The level of the enabled account with exactly this user name and password; nothing
    // for a missing, disabled or differently spelt account or a wrong password alike.
    [[nodiscard]] std::optional<int> CheckCredentials(const QString& userName, const QString& password);
    [[nodiscard]] bool UserExists(const QString& userName);

    // The administrator's first password. A table without the administrator row (a
    // damaged database) gets the row back, so that the password is never silently lost.
    void StoreAdministratorPassword(const QString& password);
    // Changes the password of an existing account; false when there is no such account.
    bool ChangePassword(const QString& userName, const QString& password);
    // Appends an enabled operator account without a reset mark.
    void AddAccount(const QString& userName, const QString& password);

    // Every account but the administrator's (id above 1), ordered by user name.
    [[nodiscard]] QList<UserAccount> ManagedAccounts();
    // Writes the enabled and reset marks of the given accounts in one transaction.
    void SaveAccountMarks(const QList<UserAccount>& accounts);
    [[nodiscard]] int CountResetMarked();
    // The site's reset suffix: CONFIG reset_suffix, else the installation's default.
    [[nodiscard]] QString ResetSuffix();
    // Gives every marked account its user name plus the reset suffix as password and
    // clears its mark, in one transaction; returns how many were reset.
    int ResetMarkedPasswords();

private:
    DataStore& m_dataModule;
};

} // namespace quorvel
