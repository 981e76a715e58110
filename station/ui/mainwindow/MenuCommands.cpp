/*
 * Connects the main window's menu actions to slots and runs what they ask for through a set of
 * replaceable services. The constructor puts a default behind several services left empty, then
 * ties action names to slots, so a slot calls a service without knowing whether it opens a real
 * dialog. Command slots pass their work to guarded, which turns an exception into a report by the
 * application's handler; signing out does its own catching because the hidden window has to come
 * back. The log export outlives its slot: it runs on, reports through a signal, and blocks a
 * second export until then.
 */
#include "ui/mainwindow/MenuCommands.h"

#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "installation/Installation.h"
#include "ui/accounts/config.h"
#include "ui/accounts/login.h"
#include "ui/accounts/signup.h"
#include "ui/accounts/usrmgr.h"
#include "ui/common/Application.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ModalRun.h"
#include "ui/mainwindow/Main.h"
#include "ui/mainwindow/about.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>

namespace quorvel::ui {

// ---- the commands --------------------------------------------------------------------------------------

TMenuCommands::TMenuCommands(TfrmMain& window, TDataModule1& dataModule, TUserAccounts& accounts, Services services)
    : QObject(&window)
    , m_window(window)
    , m_dataModule(dataModule)
    , m_accounts(accounts)
    , m_services(std::move(services))
{
    // of() finds this object by this name among the window's direct children, so the name and the
    // parent given to QObject must both stay as they are.
    setObjectName(QStringLiteral("MenuCommands"));
    Services& s = m_services;
    // An empty std::function tests false, so a service supplied by the caller is kept and the
    // default fills a gap. controlCharts and setRequiredFieldLabels get no default, which is why
    // their slots test them before calling.
    if (!s.chooseFolder)
        s.chooseFolder = [](QWidget* parent, const QString& title) { return dialogs().chooseFolder(parent, title); };
    if (!s.signIn)
        s.signIn = [this]() -> std::optional<SignedIn> {
            TfrmLogin login(m_accounts);
            if (RunModal(login) != QDialog::Accepted)
                return std::nullopt;
            // The name and level are read from the dialog's own members, so this has to happen
            // while login is still in scope.
            return SignedIn { login.txtUsername->text(), login.Level };
        };
    if (!s.signUp)
        s.signUp = [this](int mode, const QString& preset) {
            TfrmSignUp window(m_accounts, &m_window);
            window.Mode = mode;
            window.PresetUserName = preset;
            (void)RunModal(window);
        };
    if (!s.manageUsers)
        s.manageUsers = [this] {
            TfrmManageUsers window(m_accounts, &m_window);
            (void)RunModal(window);
        };
    if (!s.options)
        s.options = [this] {
            TfrmConfig window(m_dataModule, &m_window);
            (void)RunModal(window);
        };
    if (!s.about)
        s.about = [this] {
            // Its own window: the one made at start-up keeps the tray icon of the
            // discovery thread's notices.
            TfrmAbout window(&m_window);
            (void)RunModal(window);
        };
    if (!s.startDetached)
        s.startDetached = [](const QString& program) { return QProcess::startDetached(program, {}); };
    if (s.appDir.isEmpty())
        s.appDir = QString::fromStdString(applicationDir().string());

    // A name the window has no action for is skipped silently. Passing this as the context ends
    // the connection when this object is destroyed.
    const auto bind = [this](const char* name, void (TMenuCommands::*slot)()) {
        if (QAction* a = m_window.action(QString::fromLatin1(name)))
            connect(a, &QAction::triggered, this, slot);
    };
    bind("actSignOut", &TMenuCommands::actSignOutExecute);
    bind("actAddUser", &TMenuCommands::actAddUserExecute);
    bind("actChangePassword", &TMenuCommands::actChangePasswordExecute);
    bind("actManageUsers", &TMenuCommands::actManageUsersExecute);
    bind("actOptions", &TMenuCommands::actOptionsExecute);
    bind("actAbout", &TMenuCommands::actAboutExecute);
    bind("actIQASGraph", &TMenuCommands::actIQASGraphExecute);
    bind("actBackup", &TMenuCommands::actBackupExecute);
    bind("actExportLog", &TMenuCommands::actExportLogExecute);
    // The wizard's entry runs its own click event; the action itself does nothing.
    bind("MenuItem23", &TMenuCommands::MenuItem1Click);
    // The wizard is a program of its own that a site may lack: where it is absent the
    // entry is disabled and says why, instead of failing each time it is chosen.
    m_window.mnuWizTolvex->setToolTipsVisible(true);
    // Checking again each time the menu opens catches a wizard that was installed or removed while
    // the program runs.
    connect(m_window.mnuWizTolvex, &QMenu::aboutToShow, this, &TMenuCommands::UpdateWizardEntry);
    UpdateWizardEntry();
}

QString TMenuCommands::WizardProgram() const
{
    // The check and the start both take the path from here, so the entry cannot be enabled for one
    // file and launch another. With appDir "/opt/station" the result is
    // "/opt/station/languages/Tolvexzard".
    return QDir(m_services.appDir).filePath(QStringLiteral("languages/Tolvexzard"));
}

void TMenuCommands::UpdateWizardEntry()
{
    QAction* entry = m_window.action(QStringLiteral("MenuItem23"));
    if (!entry)
        return;
    // A directory of that name fails isFile, and a file without execute permission fails
    // isExecutable; either one disables the entry, and the tooltip then names the path that was
    // looked for.
    const QFileInfo program(WizardProgram());
    const bool present = program.isFile() && program.isExecutable();
    entry->setEnabled(present);
    entry->setToolTip(present ? Msg("rswiztolvex") : FormatMsg(Msg("rswizardmissing"), { program.filePath() }));
}

TMenuCommands* TMenuCommands::of(const TfrmMain& window)
{
    // Gives null when the window has no such child, for example before the commands were created.
    return window.findChild<TMenuCommands*>(QStringLiteral("MenuCommands"), Qt::FindDirectChildrenOnly);
}

void TMenuCommands::guarded(const std::function<void()>& work) const
{
    // Qt does not support exceptions leaving a slot, so they end here. Work reports failure by
    // throwing something derived from std::exception, with its text in UTF-8. The caller carries
    // on after a failure, which the sign-out uses to run several independent steps.
    try {
        work();
    } catch (const std::exception& e) {
        ApplicationExceptionHandler()(QString::fromUtf8(e.what()));
    }
}

void TMenuCommands::actSignOutExecute()
{
    m_window.hide();
    std::optional<SignedIn> signedIn;
    // Not run through guarded, because a failure here must also show the window again and skip the
    // steps for a new user.
    try {
        signedIn = m_services.signIn();
    } catch (const std::exception& e) {
        // The signed-in user stays; the window must not stay hidden.
        m_window.show();
        ApplicationExceptionHandler()(QString::fromUtf8(e.what()));
        return;
    }
    // Cancelling the sign-in does not return to the former session: the main window is closed
    // instead.
    if (!signedIn) {
        m_window.close();
        return;
    }
    // ApplyUserRights takes no arguments, so the new user and level have to be in place before it
    // runs. The level is narrowed to eight bits and must lie within 0 to 255.
    SetCurrentUser(signedIn->user, static_cast<std::uint8_t>(signedIn->level));
    m_window.ApplyUserRights();
    // No row of the former user stays on show.
    // Each list on its own: one that cannot be reopened is left closed and empty.
    for (const auto& clear : m_services.clearUserViews)
        guarded(clear);
    // Guarded apart from the clearing steps, so that a failed load is reported and the title and
    // window still follow.
    guarded([this] { m_dataModule.LoadIndQuimicosResults(); });
    // For a user "ana" the title ends in " [ ana ] ". It is set before the window reappears, so
    // the former user's name is not seen again.
    m_window.setWindowTitle(Msg("apptitle") + QStringLiteral(" [ ") + CurrentUser + QStringLiteral(" ] "));
    m_window.show();
    MainStarted = true;
}

void TMenuCommands::actAddUserExecute()
{
    guarded([this] { m_services.signUp(TfrmSignUp::ModeNewAccount, QString()); });
}

void TMenuCommands::actChangePasswordExecute()
{
    // CurrentUser is read when the command runs, so after a change of user the preset is the new
    // name.
    guarded([this] { m_services.signUp(TfrmSignUp::ModeChangePassword, CurrentUser); });
}

void TMenuCommands::actManageUsersExecute()
{
    guarded([this] { m_services.manageUsers(); });
}

void TMenuCommands::actOptionsExecute()
{
    guarded([this] {
        // The default dialog is modal, so the labels are refreshed after it has closed, whether it
        // was accepted or cancelled. If the service throws, the refresh is skipped.
        m_services.options();
        if (m_services.setRequiredFieldLabels)
            m_services.setRequiredFieldLabels();
    });
}

void TMenuCommands::actAboutExecute()
{
    guarded([this] { m_services.about(); });
}

void TMenuCommands::actIQASGraphExecute()
{
    guarded([this] {
        if (m_services.controlCharts)
            m_services.controlCharts();
    });
}

void TMenuCommands::MenuItem1Click()
{
    guarded([this] {
        const QString program = WizardProgram();
        // A start that fails yields false rather than an exception, so it is turned into one here
        // for guarded to report. A detached process keeps running after this program ends.
        if (!m_services.startDetached(program))
            throw std::runtime_error((QStringLiteral("Unable to start ") + QuotedFileName(program)).toStdString());
    });
}

void TMenuCommands::actBackupExecute()
{
    guarded([this] {
        const QString folder = m_services.chooseFolder(&m_window, Msg("rschoosebackupdir"));
        if (folder.isEmpty())
            return;
        // The name is fixed, so a second backup into the same folder aims at the same file.
        const QString target = QDir(folder).filePath(QStringLiteral("quorvbackup.zip"));
        {
            // The upgrade's copy: the database held exclusively (our own threads write it only
            // under the data-module lock, others wait or fail), the copy opened with the key
            // before it takes its name; an earlier backup is replaced only by a good one.
            auto lock = m_dataModule.Lock();
            // Caught here, inside guarded, to report the target's path along with the reason for
            // the failure.
            try {
                m_dataModule.CopyDatabaseTo(target);
            } catch (const std::exception& e) {
                FailFileWork("Unable to create file ", target, QString::fromUtf8(e.what()));
            }
        }
        {
            // The inner block has ended, so the data-module lock is released before the message
            // box waits for the user. The copy takes the database file's modification time and so
            // shows the age of the data, not of the copying. ReadWrite opens the file without
            // truncating it, and setFileTime needs an open file. If it cannot be opened, the time
            // is left as it is and the backup is still announced.
            QFile copy(target);
            if (copy.open(QIODevice::ReadWrite))
                (void)copy.setFileTime(QFileInfo(DatabaseFileName).lastModified(), QFileDevice::FileModificationTime);
        }
        (void)ShowMessage(
            &m_window, MsgIcon::Information, FormatMsg(Msg("rsbackupready"), { QStringLiteral("quorvbackup.zip") }));
    });
}

void TMenuCommands::actExportLogExecute()
{
    // m_logExport is a QPointer, so it also turns null if the run object is deleted by other
    // means, and the command becomes available again.
    if (m_logExport)
        return; // its progress box is up
    guarded([this] {
        const QString folder = m_services.chooseFolder(&m_window, Msg("rschoosebackupdir"));
        if (folder.isEmpty())
            return;
        // A folder set in the services takes precedence over the one from the environment.
        const QString temp = m_services.tempFolder ? *m_services.tempFolder : TemporaryFolderSetting();
        m_logExport = new TLogExportRun(folder, DataDir, temp, &m_window, this);
        // The run is the sender of this signal, so it is released with deleteLater rather than
        // deleted while it may still be emitting. The pointer is cleared before the outcome is
        // shown, because the message box runs its own event loop and a new export may be chosen
        // meanwhile.
        connect(m_logExport, &TLogExportRun::finished, this, [this](const LogExportResult& result) {
            if (m_logExport)
                m_logExport->deleteLater();
            m_logExport = nullptr;
            showLogExport(result);
        });
        // Started after the connection is made, so that even a run that ends at once has its
        // outcome delivered.
        m_logExport->start();
    });
}

void TMenuCommands::showLogExport(const LogExportResult& result)
{
    // There is no default label, so a compiler can warn when a new kind is added without being
    // handled here.
    switch (result.kind) {
    case LogExportResult::Kind::Nothing:
        return;
    case LogExportResult::Kind::Cancelled:
        Log(2, QStringLiteral("log export cancelled"));
        return;
    case LogExportResult::Kind::CopyFailed:
        ApplicationExceptionHandler()(result.error);
        return;
    case LogExportResult::Kind::ArchiveFailed:
        // Written to the log before the box opens, so the reason is recorded even while the user
        // has not yet answered.
        Log(0, QStringLiteral("* Error: log archive: ") + result.error);
        (void)ShowMessage(&m_window, MsgIcon::Error,
            FormatMsg(
                QStringLiteral("Zipfile could not be created%sReason: %s"), { QStringLiteral("#"), result.error }));
        return;
    // Both kinds count as success; fileName tells the user which file was made.
    case LogExportResult::Kind::Archive:
    case LogExportResult::Kind::PlainLog:
        (void)ShowMessage(&m_window, MsgIcon::Information, FormatMsg(Msg("rsbackupready"), { result.fileName }));
        return;
    }
}

} // namespace quorvel::ui
