#pragma once

#include "discovery/ReaderRegistry.h"

#include "installation/Installation.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quorvel::discovery {

// The service's own settings, from its settings file (the format of quorvel.ini). Paths
// are taken from the program's folder.
struct ServiceSettings {
    QString listenHost; // DiscoveryHost, default 127.0.0.1
    int listenPort = 0; // DiscoveryPort, default 13013
    QString readersFile; // ReadersFile, default readers.conf
    bool identityProbe = true; // IdentityProbe, default yes
    QString sweepRanges; // SweepRanges, default none
    int readerPort = 0; // ReaderPort, default 24
    qint64 probeIntervalMs = 300000; // ProbeIntervalMs: how often the readers are looked at
    qint64 readerIdleMs = 600000; // ReaderIdleMs: how long a station must have left a reader alone
    int clientTimeoutMs = 5000; // ClientTimeoutMs: a client that sends no request is dropped
    QString stateFile; // StateFile, default $STATE_DIRECTORY/known-readers, else none
    // "<key> = <value> is ...; <what> is used instead" for each value that cannot be taken
    // as written: of the keys read again on a reload, and of those read at start only.
    QStringList problems;
    QStringList startProblems;

    [[nodiscard]] static ServiceSettings from(
        const InstallationSettings& settings, const std::filesystem::path& programFolder);
};

// The first line of a settings file's text that is neither "key = value", a comment nor
// a section (a line of bytes that are no text among them), counted from 1; 0 when none.
[[nodiscard]] int StrangeSettingsLine(const QByteArray& text);

// The reader discovery service: answers "Refresh" on its address at once from what it
// knows; in threads of their own it re-reads its readers file when asked and probes the
// readers that no station uses.
class DiscoveryService {
public:
    explicit DiscoveryService(std::filesystem::path settingsFile);
    ~DiscoveryService();
    DiscoveryService(const DiscoveryService&) = delete;
    DiscoveryService& operator=(const DiscoveryService&) = delete;

    // Runs until a stop request: 0 then, 1 when the settings cannot be read or the address
    // cannot be listened on.
    int run();
    // Both may be called from a signal handler.
    void requestStop() noexcept;
    // Reads the readers file and the settings of the probes again (away from the thread
    // that answers), then probes the readers that no station uses.
    void requestReload() noexcept;

private:
    [[nodiscard]] bool loadSettings(bool first);
    void loadReaders();
    void serve(int listener);
    void reloadLoop();
    void probeLoop();
    void probeRound(bool explicitRequest);
    void saveState();

    std::filesystem::path m_settingsFile;
    std::filesystem::path m_folder;
    ReaderRegistry m_registry;
    std::mutex m_settingsMutex;
    ServiceSettings m_settings; // guarded by m_settingsMutex
    int m_wake[2] = { -1, -1 }; // the server's wake-up pipe, written by the request calls
    std::atomic<bool> m_stop { false };
    std::mutex m_probeMutex;
    std::condition_variable m_probeWake;
    bool m_explicitRound = false; // guarded by m_probeMutex
    std::thread m_prober;
    std::mutex m_reloadMutex;
    std::condition_variable m_reloadWake;
    bool m_reloadRequested = false; // guarded by m_reloadMutex
    std::thread m_reloader;
};

} // namespace quorvel::discovery
