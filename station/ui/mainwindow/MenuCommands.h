#pragma once

#include "ui/accounts/login.h"

#include <QList>
#include <QObject>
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

// ---- file work of the backup and the log export --------------------------------------------------
// A copy that failed; the text names the file ("Unable to open file "..."" ...).
class FileCopyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Copies `source` to `target` byte for byte, in blocks of 4096 bytes, replacing `target`;
// the copy gets the source's modification time. The copy is written under a temporary
// name and renamed into place, so that `target` is never half written. Throws
// FileCopyError.
void CopyFileKeepingTime(const QString& source, const QString& target);

struct ZipEntry {
    QString file; // the file on disk
    QString name; // its name in the archive
};
// Writes a zip archive (deflated entries) through a temporary name; nothing of it is left
// when writing fails. Returns the failure's text, empty on success.
[[nodiscard]] QString WriteZipArchive(const QString& archive, const QList<ZipEntry>& entries);

// The log export from a data folder into a chosen folder.
struct LogExportResult {
    enum class Kind {
        Nothing, // neither log exists
        Archive, // the archive was written (or there was nothing to put in it)
        ArchiveFailed,
        PlainLog, // the program log alone was copied
    };
    Kind kind = Kind::Nothing;
    QString fileName; // "Quorvel.zip" or "quorvelLog.log"
    QString error; // ArchiveFailed: why
};
// `dataDir` ends with "/"; `tempFolder` is the older place of the program log (empty:
// none). Throws FileCopyError when a copy fails.
[[nodiscard]] LogExportResult ExportLogFiles(const QString& folder, const QString& dataDir, const QString& tempFolder);

// The folder of TEMP, or of TMP when TEMP is empty; empty when both are.
[[nodiscard]] QString TemporaryFolderSetting();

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
    void actExportLogExecute();

private:
    void guarded(const std::function<void()>& work) const;
    [[nodiscard]] QString WizardProgram() const;

    TfrmMain& m_window;
    TDataModule1& m_dataModule;
    TUserAccounts& m_accounts;
    Services m_services;
};

} // namespace quorvel::ui
