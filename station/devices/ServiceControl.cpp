#include "devices/ServiceControl.h"

#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "installation/Installation.h"

#include <QProcess>

#include <atomic>
#include <cerrno>
#include <string>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorvel {

int ServiceStoppedCount = 0;

namespace {

// The manager could not be reached (systemctl missing or hanging).
class ServiceProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::atomic<ServiceManager*> g_manager { nullptr };

QString errorClass(const std::exception& e)
{
    if (dynamic_cast<const ServiceProcessError*>(&e))
        return QStringLiteral("ServiceProcessError");
    return QStringLiteral("Exception");
}

} // namespace

SystemdServiceManager::SystemdServiceManager(QString systemctl, int timeoutMs)
    : m_systemctl(std::move(systemctl))
    , m_timeoutMs(timeoutMs)
{
}

int SystemdServiceManager::run(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(m_systemctl);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(m_timeoutMs))
        throw ServiceProcessError(
            (m_systemctl + QStringLiteral(" cannot be run: ") + process.errorString()).toStdString());
    if (!process.waitForFinished(m_timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        throw ServiceProcessError((m_systemctl + QStringLiteral(" did not answer")).toStdString());
    }
    if (process.exitStatus() != QProcess::NormalExit)
        throw ServiceProcessError((m_systemctl + QStringLiteral(" ended abnormally")).toStdString());
    return process.exitCode();
}

bool SystemdServiceManager::isRunning(const QString& service)
{
    try {
        return run({ QStringLiteral("is-active"), QStringLiteral("--quiet"), service }) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

void SystemdServiceManager::control(const QString& service, bool start)
{
    const QStringList arguments = start
        ? QStringList { QStringLiteral("start"), QStringLiteral("--no-block"), QStringLiteral("--no-ask-password"),
              service }
        : QStringList { QStringLiteral("stop"), QStringLiteral("--no-ask-password"), service };
    const int code = run(arguments);
    if (code != 0)
        throw ServiceManagerError(
            "systemctl " + arguments.join(QLatin1Char(' ')).toStdString() + " gave exit code " + std::to_string(code));
}

namespace {

// One "Refresh" on a blocking socket whose time-outs bound the connect (Linux honours the
// send time-out there), the send and the wait for the first byte of the reply.
bool refreshAnswered(const QString& host, int port, int timeoutMs)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* target = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), std::to_string(port).c_str(), &hints, &target) != 0 || !target)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool answered = false;
    if (fd >= 0) {
        timeval limit {};
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_usec = (timeoutMs % 1000) * 1000;
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        static constexpr char kRequest[] = "Refresh";
        if (::connect(fd, target->ai_addr, target->ai_addrlen) == 0
            && ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1)) {
            char first = 0;
            ssize_t n;
            do {
                n = ::recv(fd, &first, 1, 0);
            } while (n < 0 && errno == EINTR);
            answered = n == 1;
        }
        ::close(fd);
    }
    ::freeaddrinfo(target);
    return answered;
}

} // namespace

DiscoveryEndpoint::DiscoveryEndpoint(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

bool DiscoveryEndpoint::answers(const QString& host, int port) const
{
    return refreshAnswered(host, port, m_timeoutMs);
}

ServiceManager& serviceManager()
{
    if (ServiceManager* manager = g_manager.load())
        return *manager;
    static SystemdServiceManager systemd;
    return systemd;
}

void setServiceManager(ServiceManager* manager)
{
    g_manager.store(manager);
}

std::function<bool()> DiscoveryServiceQuestion()
{
    const InstallationSettings& settings = installation();
    // What the question needs is taken here, so that asking it reads nothing that another
    // thread may change meanwhile.
    return [manager = &serviceManager(), host = QString::fromStdString(settings.discoveryHost()),
               port = settings.discoveryPort()] {
        return manager->isRunning(QString::fromLatin1(kDiscoveryServiceName))
            || DiscoveryEndpoint().answers(host, port);
    };
}

bool NoteDiscoveryServiceAnswer(bool running)
{
    if (running) {
        ServiceStoppedCount = 0;
        return true;
    }
    if (++ServiceStoppedCount < 5)
        Log(2, Msg("rsservicenotrunning"));
    return false;
}

bool IsDiscoveryServiceRunning()
{
    return NoteDiscoveryServiceAnswer(DiscoveryServiceQuestion()());
}

bool ControlDiscoveryService(bool Start)
{
    ServiceManager& manager = serviceManager();
    try {
        manager.control(QString::fromLatin1(kDiscoveryServiceName), Start);
        return true;
    } catch (const ServiceManagerError&) {
        return false;
    } catch (const std::exception& e) {
        Log(2,
            QStringLiteral("Error al ejecutar servicio. Seguramente servicio apagado y programa sin permisos. "
                           "Technical details: ")
                + errorClass(e) + QLatin1Char('/') + QString::fromUtf8(e.what()));
        return false;
    }
}

} // namespace quorvel
