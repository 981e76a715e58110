#include "data/accounts/Users.h"

#include "data/accounts/PasswordStrength.h"
#include "data/base/Digest.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/store/DataStore.h"
#include "installation/Installation.h"

namespace quorvel {

namespace {

bool isNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || u == u'_';
}

UserAccount accountOf(const db::Statement& row)
{
    UserAccount a;
    a.id = row.toInt64(0);
    a.level = row.toInt(1);
    a.enabled = row.toInt(2) != 0;
    a.username = row.toText(3);
    a.password = row.toText(4);
    a.resetPwd = row.toInt(5) != 0;
    return a;
}

const QString kColumns = QStringLiteral("id, level, enabled, username, password, reset_pwd");

} // namespace

QString AdministratorUserName()
{
    return QStringLiteral("admin");
}

bool CanSignIn(const QString& userName, const QString& password)
{
    return userName.size() > 3 && password.size() > 4;
}

std::optional<AccountRuleFailure> ValidateAccountInput(
    const QString& userName, const QString& password, const QString& repeated)
{
    const auto fail = [](QString text, AccountField focus) {
        return std::optional<AccountRuleFailure>(AccountRuleFailure { std::move(text), focus });
    };
    if (userName.size() < kUserNameMinLength)
        return fail(FormatMsg(Msg("signup.usernameminlength"), { QString::number(kUserNameMinLength) }),
            AccountField::UserName);
    if (userName.size() > kUserNameMaxLength)
        return fail(FormatMsg(Msg("signup.usernamemaxlength"), { QString::number(kUserNameMaxLength) }),
            AccountField::UserName);
    for (const QChar c : userName) {
        if (!isNameCharacter(c))
            return fail(Msg("signup.invalidusername"), AccountField::UserName);
    }
    const char16_t first = userName.at(0).unicode();
    if (first < u'a' || first > u'z')
        return fail(Msg("signup.invalidusername2"), AccountField::UserName);
    if (password.toLower() == userName.toLower())
        return fail(Msg("signup.passwordequaluser"), AccountField::Password);
    if (password.size() < kPasswordMinLength)
        return fail(FormatMsg(Msg("signup.passwordminlength"), { QString::number(kPasswordMinLength) }),
            AccountField::Password);
    if (password.size() > kPasswordMaxLength)
        return fail(FormatMsg(Msg("signup.passwordmaxlength"), { QString::number(kPasswordMaxLength) }),
            AccountField::Password);
    if (PasswordStrength(password) < kMinPasswordStrength)
        return fail(Msg("signup.weakpassword"), AccountField::None);
    if (repeated != password)
        return fail(Msg("signup.passwordmismatch"), AccountField::Password);
    return std::nullopt;
}

StrengthBand PasswordStrengthBand(const QString& password)
{
    if (password.isEmpty())
        return {};
    const int strength = PasswordStrength(password);
    if (strength <= 2)
        return { 0, Msg("signup.passwordlevel1") };
    if (strength <= 4)
        return { 1, Msg("signup.passwordlevel2") };
    if (strength <= 7)
        return { 2, Msg("signup.passwordlevel3") };
    if (strength == 8)
        return { 3, Msg("signup.passwordlevel4") };
    return { 4, Msg("signup.passwordlevel5") };
}

bool IsFirstRunPassword(const QString& userName, const QString& storedPassword)
{
    return storedPassword.isEmpty() || storedPassword == userName;
}

TUserAccounts::TUserAccounts(DataStore& dataModule)
    : m_dataModule(dataModule)
{
}

std::optional<UserAccount> TUserAccounts::AdministratorAccount()
{
    auto lock = m_dataModule.Lock();
    db::Statement row = m_dataModule.db1().prepare(
        QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM USERS WHERE username = ?1 ORDER BY id LIMIT 1"));
    row.bindAll(AdministratorUserName());
    if (!row.step())
        return std::nullopt;
    return accountOf(row);
}

std::optional<int> TUserAccounts::CheckCredentials(const QString& userName, const QString& password)
{
    std::optional<UserAccount> account;
    {
        auto lock = m_dataModule.Lock();
        db::Statement row = m_dataModule.db1().prepare(QStringLiteral("SELECT ") + kColumns
            + QStringLiteral(" FROM USERS WHERE username = ?1 AND enabled = 1 ORDER BY id LIMIT 1"));
        row.bindAll(userName);
        if (row.step())
            account = accountOf(row);
    }
    if (!account || account->username != userName || account->password != Sha256Hex(password))
        return std::nullopt;
    Log(2, QStringLiteral("Logged user: %1 .").arg(userName));
    return account->level;
}

bool TUserAccounts::UserExists(const QString& userName)
{
    auto lock = m_dataModule.Lock();
    return m_dataModule.db1()
        .queryValue(QStringLiteral("SELECT 1 FROM USERS WHERE username = ?1 LIMIT 1"), userName)
        .has_value();
}

void TUserAccounts::StoreAdministratorPassword(const QString& password)
{
    auto lock = m_dataModule.Lock();
    db::Connection& c = m_dataModule.db1();
    db::Transaction tx(c);
    const int changed = c.execute(QStringLiteral("UPDATE USERS SET password = ?1 WHERE username = ?2"),
        Sha256Hex(password), AdministratorUserName());
    if (changed == 0) {
        Log(0, QStringLiteral("* Warning: the administrator account was missing; it is created again"));
        const bool idFree = !c.queryValue(QStringLiteral("SELECT 1 FROM USERS WHERE id = 1")).has_value();
        if (idFree)
            (void)c.execute(QStringLiteral("INSERT INTO USERS (id, level, enabled, username, password, reset_pwd) "
                                           "VALUES (1, ?1, 1, ?2, ?3, 0)"),
                kAdministratorLevel, AdministratorUserName(), Sha256Hex(password));
        else
            (void)c.execute(QStringLiteral("INSERT INTO USERS (level, enabled, username, password, reset_pwd) "
                                           "VALUES (?1, 1, ?2, ?3, 0)"),
                kAdministratorLevel, AdministratorUserName(), Sha256Hex(password));
    }
    tx.commit();
}

bool TUserAccounts::ChangePassword(const QString& userName, const QString& password)
{
    auto lock = m_dataModule.Lock();
    return m_dataModule.db1().execute(
               QStringLiteral("UPDATE USERS SET password = ?1 WHERE username = ?2"), Sha256Hex(password), userName)
        > 0;
}

void TUserAccounts::AddAccount(const QString& userName, const QString& password)
{
    auto lock = m_dataModule.Lock();
    (void)m_dataModule.db1().execute(QStringLiteral("INSERT INTO USERS (level, enabled, username, password, reset_pwd) "
                                                    "VALUES (?1, 1, ?2, ?3, 0)"),
        kOperatorLevel, userName, Sha256Hex(password));
}

QList<UserAccount> TUserAccounts::ManagedAccounts()
{
    auto lock = m_dataModule.Lock();
    db::Statement row = m_dataModule.db1().prepare(
        QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM USERS WHERE id > 1 ORDER BY username"));
    QList<UserAccount> accounts;
    while (row.step())
        accounts.append(accountOf(row));
    return accounts;
}

void TUserAccounts::SaveAccountMarks(const QList<UserAccount>& accounts)
{
    auto lock = m_dataModule.Lock();
    db::Connection& c = m_dataModule.db1();
    db::Transaction tx(c);
    for (const UserAccount& a : accounts)
        (void)c.execute(QStringLiteral("UPDATE USERS SET enabled = ?1, reset_pwd = ?2 WHERE id = ?3"),
            a.enabled ? 1 : 0, a.resetPwd ? 1 : 0, a.id);
    tx.commit();
}

int TUserAccounts::CountResetMarked()
{
    auto lock = m_dataModule.Lock();
    const auto n
        = m_dataModule.db1().queryValue(QStringLiteral("SELECT count(*) FROM USERS WHERE id > 1 AND reset_pwd = 1"));
    return n ? n->toInt() : 0;
}

QString TUserAccounts::ResetSuffix()
{
    auto lock = m_dataModule.Lock();
    const auto stored = m_dataModule.db1().queryValue(
        QStringLiteral("SELECT value FROM CONFIG WHERE option = ?1"), QString::fromLatin1(kResetSuffixKey));
    if (stored)
        return stored->toString();
    return QString::fromStdString(installation().passwordResetSuffix());
}

int TUserAccounts::ResetMarkedPasswords()
{
    auto lock = m_dataModule.Lock();
    const QString suffix = ResetSuffix();
    db::Connection& c = m_dataModule.db1();
    QList<UserAccount> marked;
    {
        db::Statement row = c.prepare(
            QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM USERS WHERE id > 1 AND reset_pwd = 1"));
        while (row.step())
            marked.append(accountOf(row));
    }
    db::Transaction tx(c);
    for (const UserAccount& a : marked)
        (void)c.execute(QStringLiteral("UPDATE USERS SET password = ?1, reset_pwd = 0 WHERE id = ?2"),
            Sha256Hex(a.username + suffix), a.id);
    tx.commit();
    return static_cast<int>(marked.size());
}

} // namespace quorvel
