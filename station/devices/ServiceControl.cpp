#include "devices/ServiceControl.h"

#include "data/Log.h"
#include "data/Messages.h"

#include <QProcess>

#include <atomic>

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

SystemdServiceManager::SystemdServiceManager(QString systemctl, int timeoutMs, int cacheMs)
    : m_systemctl(std::move(systemctl))
    , m_timeoutMs(timeoutMs)
    , m_cacheMs(cacheMs)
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
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_cacheMs > 0 && service == m_cachedService && now - m_cachedAt < std::chrono::milliseconds(m_cacheMs))
        return m_cachedRunning;
    bool running = false;
    try {
        running = run({ QStringLiteral("is-active"), QStringLiteral("--quiet"), service }) == 0;
    } catch (const std::exception&) {
        running = false;
    }
    m_cachedService = service;
    m_cachedRunning = running;
    m_cachedAt = std::chrono::steady_clock::now();
    return running;
}

void SystemdServiceManager::control(const QString& service, bool start)
{
    const QStringList arguments = start ? QStringList { QStringLiteral("start"), QStringLiteral("--no-block"), service }
                                        : QStringList { QStringLiteral("stop"), service };
    {
        std::lock_guard lock(m_mutex);
        m_cachedService.clear(); // the next question asks again
    }
    const int code = run(arguments);
    if (code != 0)
        throw ServiceManagerError(
            "systemctl " + arguments.join(QLatin1Char(' ')).toStdString() + " gave exit code " + std::to_string(code));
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

bool IsDiscoveryServiceRunning()
{
    if (serviceManager().isRunning(QString::fromLatin1(kDiscoveryServiceName))) {
        ServiceStoppedCount = 0;
        return true;
    }
    if (++ServiceStoppedCount < 5)
        Log(2, Msg("rsservicenotrunning"));
    return false;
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
