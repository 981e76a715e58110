#include "app/StationStartup.h"

#include "app/StationWiring.h"
#include "backup/FolderFiles.h"
#include "data/base/Clock.h"
#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/Processes.h"
#include "data/store/DataStore.h"
#include "data/store/Database.h"
#include "data/store/DatabaseCheck.h"
#include "data/store/Leftovers.h"
#include "devices/ServiceControl.h"
#include "devices/TrayBalloon.h"
#include "devices/tcpserver.h"
#include "installation/Installation.h"
#include "platform/ProgramFile.h"
#include "platform/SingleInstance.h"
#include "platform/SystemName.h"
#include "ui/accounts/config.h"
#include "ui/accounts/login.h"
#include "ui/accounts/signup.h"
#include "ui/common/Dialogs.h"
#include "ui/incubation/IncubationPage.h"
#include "ui/incubation/IncubationTab.h"
#include "ui/mainwindow/BackupNotice.h"
#include "ui/mainwindow/Main.h"
#include "ui/mainwindow/MenuCommands.h"
#include "ui/mainwindow/about.h"
#include "ui/mainwindow/splash.h"
#include "ui/protein/ProTab.h"
#include "ui/results/ResultsTabs.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

namespace quorvel::ui {

namespace {

QString appFolder()
{
    return QString::fromStdString(applicationDir().string());
}

} // namespace

QString StationDataDir()
{
    QString dir = QString::fromStdString(installation().dataDir());
    if (dir.isEmpty())
        return {};
    if (QDir::isRelativePath(dir))
        dir = QDir(appFolder()).filePath(dir);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// The about window's tray icon as the target of the discovery thread's balloons.
class TStationStartup::AboutBalloon final : public TrayBalloon {
public:
    explicit AboutBalloon(TfrmAbout& about)
        : m_about(about)
    {
    }
    void ShowTrayBalloon(const QString& text, int timeoutMs) override { m_about.ShowTrayBalloon(text, timeoutMs); }

private:
    TfrmAbout& m_about;
};

TStationStartup::TStationStartup(Options options)
    : m_options(std::move(options))
    , m_dataDir(StationDataDir())
{
}

TStationStartup::~TStationStartup()
{
    // The main window first: closing it stops the discovery thread, which uses the rest.
    m_main.reset();
    m_check.reset();
    if (DataModule1 == m_dataModule.get())
        DataModule1 = nullptr;
    setUserNotifier(nullptr);
    m_accounts.reset();
    m_dataModule.reset();
    if (m_aboutBalloon)
        setBackgroundBalloon(nullptr);
    m_aboutBalloon.reset();
    m_about.reset();
    for (QTranslator* t : std::as_const(m_translators)) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

bool TStationStartup::acquireSingleInstance()
{
    m_instance = std::make_unique<platform::SingleInstance>(m_dataDir);
    // Without a data folder there is nothing to share; the data module reports it.
    return m_instance->acquire() != platform::SingleInstance::Result::HeldByOther;
}

void TStationStartup::notifyRunningInstance()
{
    if (m_instance)
        (void)m_instance->notifyRunningInstance();
}

QString TStationStartup::openLog()
{
    return logFile().open(m_dataDir);
}

void TStationStartup::log(int level, const QString& text)
{
    Log(level, text);
}

bool TStationStartup::isProcessRunning(const QString& name)
{
    return IsProcessRunning(name);
}

QString TStationStartup::platformText()
{
    // The system really run on: the Windows version table names no other system.
    return platform::OperatingSystemText();
}

void TStationStartup::initializeApplication()
{
    // The main window is shown by the start-up itself, and closing the last dialog of the
    // start-up must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    setUserNotifier(&m_notifier);
}

LanguageCodes TStationStartup::languageCodes()
{
    const QString name = QLocale::system().name();
    return { name, name.section(QLatin1Char('_'), 0, 0) };
}

void TStationStartup::loadTranslations(const QStringList& catalogues)
{
    for (const QString& catalogue : catalogues) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(QDir(appFolder()).filePath(catalogue)))
            continue;
        QCoreApplication::installTranslator(translator.get());
        m_translators.append(translator.release());
    }
}

void TStationStartup::showError(const QString& text)
{
    (void)ShowMessage(nullptr, MsgIcon::Error, text);
}

void TStationStartup::showInformation(const QString& text)
{
    (void)ShowMessage(nullptr, MsgIcon::Information, text);
}

void TStationStartup::showOptionError(const QString& text)
{
    dialogs().showException(nullptr, text);
}

void TStationStartup::beginDatabaseCheck()
{
    // A database this start makes needs no check; the data module reports a data folder
    // that is missing or may not be used.
    const QString file = m_dataDir + QLatin1String(backup::kDatabaseName);
    if (m_dataDir.isEmpty() || !QFileInfo(file).isFile())
        return;
    m_check = std::make_unique<DatabaseCheck>(file, DatabaseKey());
}

void TStationStartup::runSplash()
{
    TfrmSplash splash;
    QEventLoop loop;
    QObject::connect(&splash, &TfrmSplash::finished, &loop, &QEventLoop::quit);
    splash.show();
    if (!splash.Finished)
        loop.exec();
}

bool TStationStartup::isSystemDateValid()
{
    return IsSystemDateValid();
}

void TStationStartup::createAboutWindow()
{
    m_about = std::make_unique<TfrmAbout>();
    // The discovery thread's notices of readers that are not shown go to its tray icon.
    m_aboutBalloon = std::make_unique<AboutBalloon>(*m_about);
    setBackgroundBalloon(m_aboutBalloon.get());
}

DataModuleStatus TStationStartup::createDataModule()
{
    // What writes killed in an earlier run left; this station holds the data folder now.
    (void)RemoveLeftoverFiles(m_dataDir, DateTimeToQDateTime(ProgramStartTime()));
    m_dataModule = std::make_unique<TDataModule1>();
    DataModule1 = m_dataModule.get();
    m_accounts = std::make_unique<TUserAccounts>(*m_dataModule);
    m_dataModule->UseDatabaseCheck(std::move(m_check));
    // An upgrade of a large database takes minutes: the desktop is served meanwhile, and
    // the splash window shows how far it has come.
    const DataModuleStatus status = RunStartWork(*m_dataModule);
    // Told here, on this thread and holding no lock, with the way out.
    if (const QString fault = StoreFaultText(*m_dataModule); !fault.isEmpty())
        showError(fault);
    return status;
}

std::unique_ptr<TDiscoveryThread> TStationStartup::startDiscoveryThread()
{
    if (m_options.discoveryThread)
        return m_options.discoveryThread();
    return std::make_unique<TTCPEchoDaemon>();
}

bool TStationStartup::isDiscoveryServiceRunning()
{
    return IsDiscoveryServiceRunning();
}

void TStationStartup::startDiscoveryService()
{
    (void)ControlDiscoveryService(true);
}

std::optional<UserAccount> TStationStartup::administratorAccount()
{
    return m_accounts->AdministratorAccount();
}

QString TStationStartup::setupCommand()
{
    return QString::fromStdString(installation().setupCommand());
}

std::optional<QString> TStationStartup::runFirstAdministratorPassword(const QString& presetUser)
{
    TfrmSignUp window(*m_accounts);
    window.Mode = TfrmSignUp::ModeFirstAdminPassword;
    window.PresetUserName = presetUser;
    if (window.exec() != QDialog::Accepted)
        return std::nullopt;
    return window.txtUsername->text();
}

std::optional<SignedIn> TStationStartup::runSignIn()
{
    TfrmLogin window(*m_accounts);
    if (window.exec() != QDialog::Accepted)
        return std::nullopt;
    return SignedIn { window.txtUsername->text(), window.Level };
}

QString TStationStartup::configValue(const QString& option)
{
    try {
        return m_dataModule->GetConfigValue(option);
    } catch (const db::DatabaseError& e) {
        Log(0, QStringLiteral("* Error: reading ") + option + QStringLiteral(": ") + e.message());
        return {};
    }
}

bool TStationStartup::runOptions()
{
    TfrmConfig window(*m_dataModule);
    return window.exec() == QDialog::Accepted;
}

TfrmMain::Services StationMainWindowServices(TDataModule1& data, TUserAccounts& accounts)
{
    TfrmMain::Services services;
    services.appDir = appFolder();
    services.programFile = std::make_shared<platform::ProgramFile>();
    services.proPage = &AttachProPage;
    services.incubationPage = &AttachIncubationPage;
    services.panels.push_back([&data, &accounts](TfrmMain& window) {
        auto* pages = new TResultsPages(window, data);
        TMenuCommands::Services commands;
        WireMenuCommands(commands, window, *pages);
        new TMenuCommands(window, data, accounts, std::move(commands));
    });
    services.panels.push_back(&AttachAnalyzerPage);
    services.panels.push_back(&ConnectStationCommands);
    services.panels.push_back(&AttachBackupNotice);
    return services;
}

int TStationStartup::runMainWindow(std::unique_ptr<TDiscoveryThread> daemon)
{
    m_main = std::make_unique<TfrmMain>(StationMainWindowServices(*m_dataModule, *m_accounts));
    m_main->setDaemon(std::move(daemon));
    if (m_instance) {
        TfrmMain* window = m_main.get();
        (void)m_instance->listen([window] { window->uniqueOtherInstance(); });
    }
    ShowMainWindow(*m_main);
    return QApplication::exec();
}

void ShowMainWindow(TfrmMain& window)
{
    // Without a window manager "maximised" means nothing: the screen's work area is the
    // size the window asks for first.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
}

} // namespace quorvel::ui
