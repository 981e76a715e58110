#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace quorvel {

// The discovery service's name for the service manager.
inline constexpr const char* kDiscoveryServiceName = "Sondarix";

// The service manager refused or failed a request (no such service, no rights).
class ServiceManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's service manager, as far as the station needs it.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Whether the service runs; false for any other state and when the manager cannot
    // tell (no such service, no access).
    [[nodiscard]] virtual bool isRunning(const QString& service) = 0;
    // Starts the service, or stops it together with the services that depend on it.
    // Throws ServiceManagerError when the manager refuses; any other exception when the
    // manager cannot be reached at all.
    virtual void control(const QString& service, bool start) = 0;
};

// systemd through `systemctl`: "is-active", "start --no-block" (the request is queued,
// as a service start is on any manager), "stop" (which stops the units that need it
// first). Nothing runs through a shell. A desktop user may not start or stop a system
// service: the request is refused at once ("--no-ask-password"), never turned into a
// password prompt. Each question runs systemctl: callers that must not wait ask it on a
// thread of their own (TServiceWatch).
class SystemdServiceManager final : public ServiceManager {
public:
    explicit SystemdServiceManager(QString systemctl = QStringLiteral("systemctl"), int timeoutMs = 15000);
    [[nodiscard]] bool isRunning(const QString& service) override;
    void control(const QString& service, bool start) override;

private:
    // Exit code of systemctl; throws std::runtime_error when it cannot be run.
    int run(const QStringList& arguments);

    QString m_systemctl;
    int m_timeoutMs;
};

// Whether a service answers the request "Refresh" on the discovery endpoint: a service
// that runs without the service manager (a plain process, as in a container) answers
// there all the same. A service that does not answer within `timeoutMs` does not answer.
class DiscoveryEndpoint {
public:
    explicit DiscoveryEndpoint(int timeoutMs = 500);
    [[nodiscard]] bool answers(const QString& host, int port) const;

private:
    int m_timeoutMs;
};

// The manager the station uses; tests install their own (nullptr restores systemd).
ServiceManager& serviceManager();
void setServiceManager(ServiceManager* manager);

// Consecutive answers that the discovery service is not running (GUI thread only).
extern int ServiceStoppedCount;

// The question whether the discovery service runs: the service manager says so, or a
// service answers on the discovery endpoint of the installation settings as they are
// when the question is made. Asking it blocks (systemctl, a socket exchange) for up to the
// manager's and the endpoint's time-outs; it may be asked on any thread.
[[nodiscard]] std::function<bool()> DiscoveryServiceQuestion();
// Counts the answers that the service does not run, logs the first four of a row, and
// returns `running` (the thread that shows the answer: ServiceStoppedCount is its own).
bool NoteDiscoveryServiceAnswer(bool running);
// Both at once, for a caller that may wait for the answer (the start-up).
[[nodiscard]] bool IsDiscoveryServiceRunning();
// Starts (or stops) the discovery service; false when that could not be asked for.
bool ControlDiscoveryService(bool Start);

} // namespace quorvel
