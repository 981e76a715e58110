#pragma once

#include "ui/accounts/login.h"
#include "ui/mainwindow/LogExport.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace quorvel {
class TDataModule1;
class TUserAccounts;
} // namespace quorvel

namespace quorvel::ui {

class TfrmMain;

// ---- the commands ------------------------------------------------------------------------------------
// The main window's commands that act on the whole program: exit, sign-out, accounts,
// options, backup, log export, about, control charts and the language wizard.
class TMenuCommands final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The folder dialog; empty when cancelled. Default: the platform's dialog.
        std::function<QString(QWidget* parent, const QString& title)> chooseFolder;
        // The sign-in window after a sign-out; nothing when cancelled. Default: TfrmLogin.
        std::function<std::optional<SignedIn>()> signIn;
        // The account window in a mode (1 new account, 2 change password) with a preset
        // user. Default: TfrmSignUp.
        std::function<void(int mode, const QString& presetUser)> signUp;
        std::function<void()> manageUsers; // default: TfrmManageUsers
        std::function<void()> options; // default: TfrmConfig
        std::function<void()> about; // default: a TfrmAbout of its own
        // The control-charts window; nothing happens without it.
        std::function<void()> controlCharts;
        // Updates the required-field marks of the entry labels after the options.
        std::function<void()> setRequiredFieldLabels;
        // After a sign-in of another user: each empties what the former user left on show
        // (the result lists and their filters). Each runs on its own; one that throws is
        // reported and the others still run.
        std::vector<std::function<void()>> clearUserViews;
        // Starts a program without waiting; false when it could not be started.
        // Default: QProcess::startDetached.
        std::function<bool(const QString& program)> startDetached;
        // The program's folder ("languages/Tolvexzard" lies below it).
        QString appDir;
        // The older place of the program log; nothing: TEMP / TMP.
        std::optional<QString> tempFolder;
    };

    TMenuCommands(TfrmMain& window, TDataModule1& dataModule, TUserAccounts& accounts, Services services = {});

    [[nodiscard]] static TMenuCommands* of(const TfrmMain& window);

public slots:
    void actSignOutExecute();
    void actAddUserExecute();
    void actChangePasswordExecute();
    void actManageUsersExecute();
    void actOptionsExecute();
    void actAboutExecute();
    void actIQASGraphExecute();
    void MenuItem1Click();
    // Enables the wizard's entry while its program is there; its tooltip says why not.
    void UpdateWizardEntry();
    void actBackupExecute();
    // Chooses the folder, then exports on a thread of its own while the window goes on
    // (one export at a time); its outcome is shown once it has ended.
    void actExportLogExecute();

private:
    void guarded(const std::function<void()>& work) const;
    [[nodiscard]] QString WizardProgram() const;
    void showLogExport(const LogExportResult& result);

    TfrmMain& m_window;
    TDataModule1& m_dataModule;
    TUserAccounts& m_accounts;
    Services m_services;
    QPointer<TLogExportRun> m_logExport;
};

} // namespace quorvel::ui
