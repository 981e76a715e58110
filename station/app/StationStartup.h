#pragma once

#include "app/Startup.h"
#include "ui/common/MessageBoxNotifier.h"
#include "ui/mainwindow/Main.h"

#include <QList>

#include <functional>
#include <memory>

class QTranslator;

namespace quorvel {
class DatabaseCheck;
}

namespace quorvel::platform {
class SingleInstance;
}

namespace quorvel::ui {

class TfrmAbout;

// The data folder of the installation, resolved against the program's folder, ending
// with "/".
[[nodiscard]] QString StationDataDir();

// What the station builds its main window from: the pages' panels and the command wiring,
// over the run's data module and accounts. Tests build the window from the same list.
[[nodiscard]] TfrmMain::Services StationMainWindowServices(TDataModule1& data, TUserAccounts& accounts);

// Shows the main window as the start does: over the screen's work area, maximised.
void ShowMainWindow(TfrmMain& window);

// The start-up's steps as the station runs them: real windows, the real data module, the
// platform's services. Owns the objects that live for the whole run.
class TStationStartup final : public StartupServices {
public:
    struct Options {
        // Creates the discovery client thread; empty: the real one (TTCPEchoDaemon).
        std::function<std::unique_ptr<TDiscoveryThread>()> discoveryThread;
    };

    explicit TStationStartup(Options options);
    ~TStationStartup() override;

    bool acquireSingleInstance() override;
    void notifyRunningInstance() override;
    QString openLog() override;
    void log(int level, const QString& text) override;
    bool isProcessRunning(const QString& name) override;
    QString platformText() override;
    void initializeApplication() override;
    LanguageCodes languageCodes() override;
    void loadTranslations(const QStringList& catalogues) override;
    void showError(const QString& text) override;
    void showInformation(const QString& text) override;
    void showOptionError(const QString& text) override;
    void beginDatabaseCheck() override;
    void runSplash() override;
    bool isSystemDateValid() override;
    void createAboutWindow() override;
    DataModuleStatus createDataModule() override;
    std::unique_ptr<TDiscoveryThread> startDiscoveryThread() override;
    bool isDiscoveryServiceRunning() override;
    void startDiscoveryService() override;
    std::optional<UserAccount> administratorAccount() override;
    QString setupCommand() override;
    std::optional<QString> runFirstAdministratorPassword(const QString& presetUser) override;
    std::optional<SignedIn> runSignIn() override;
    QString configValue(const QString& option) override;
    bool runOptions() override;
    int runMainWindow(std::unique_ptr<TDiscoveryThread> daemon) override;

    [[nodiscard]] TfrmAbout* aboutWindow() const { return m_about.get(); }

private:
    Options m_options;
    QString m_dataDir;
    std::unique_ptr<platform::SingleInstance> m_instance;
    MessageBoxNotifier m_notifier;
    QList<QTranslator*> m_translators;
    std::unique_ptr<TfrmAbout> m_about;
    class AboutBalloon;
    std::unique_ptr<AboutBalloon> m_aboutBalloon;
    std::unique_ptr<DatabaseCheck> m_check; // until the data module takes it
    std::unique_ptr<TDataModule1> m_dataModule;
    std::unique_ptr<TUserAccounts> m_accounts;
    std::unique_ptr<TfrmMain> m_main;
};

} // namespace quorvel::ui
