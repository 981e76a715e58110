#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>

namespace discoverytest {

// The discovery service run as its own process with a settings file of the test's,
// its standard error (the log) going to a file.
class ServiceProcess {
public:
    // Starts it and waits until it listens (or ends); `settings` is the text of its file,
    // `program` another build of it (empty: this build's).
    ServiceProcess(const std::filesystem::path& folder, const std::string& settings, const std::string& program = {});
    // The same with whatever lies at `file` as its settings file; it listens on `port`.
    struct SettingsAt {
        std::filesystem::path file;
        int port = 0;
    };
    ServiceProcess(const std::filesystem::path& folder, const SettingsAt& settings);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] bool running();
    // Its exit code once it ended (-1 while it runs, 128 + signal when killed).
    [[nodiscard]] int exitCode();
    [[nodiscard]] std::string log() const;
    [[nodiscard]] int logCount(const std::string& fragment) const;
    // Waits until the log holds `fragment` `times` times; false after `timeoutMs`.
    bool waitForLog(const std::string& fragment, int timeoutMs = 15000, int times = 1) const;

    // One exchange as a client: sends `request` (`delayMs` after connecting), reads until
    // the service closes.
    [[nodiscard]] std::string ask(const std::string& request, int delayMs = 0) const;
    void reload() const; // SIGHUP, as systemctl reload sends it
    int stop(); // SIGTERM; the exit code

    static int freePort();
    // A client's connection to a port of loopback 127.0.0.1, -1 when refused;
    // `receiveBuffer` and `segment` shrink what the kernel takes for it at a time (0: the
    // system's); `source` is the address it connects from (null: the kernel's choice).
    static int connectClient(int port, int receiveBuffer = 0, int segment = 0, const char* source = nullptr);
    // The floods connect from here: the kernel gives a connection a port of its source
    // address, and the thousands a flood takes are then never a port that freePort() just
    // gave a test running beside it.
    static constexpr const char* kFloodSource = "127.0.0.200";

private:
    void start(const std::filesystem::path& settingsFile, const std::string& program);

    std::filesystem::path m_log;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_exit = -1;
};

// Local programs that hold `count` connections to a port of loopback 127.0.0.1, each
// connecting again as soon as it is closed. Idle ones send nothing and connect again when
// the service closes them; askers send `request` at once, never read, and close after
// `holdMs` to connect and ask again.
class ClientFlood {
public:
    ClientFlood(int port, int count, std::string request = {}, int holdMs = 0);
    ~ClientFlood();
    ClientFlood(const ClientFlood&) = delete;
    ClientFlood& operator=(const ClientFlood&) = delete;
    [[nodiscard]] int reconnections() const { return m_reconnections.load(); }

private:
    void run(int port, int count);

    const std::string m_request;
    const int m_holdMs;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_reconnections { 0 };
    std::thread m_thread;
};

} // namespace discoverytest
