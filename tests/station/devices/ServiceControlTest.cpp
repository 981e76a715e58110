// Asking for and starting the discovery service: the counting and logging rules over a
// fake service manager, the systemd manager's command lines over a stand-in systemctl,
// and the discovery endpoint that a service answers on without any service manager.
#include "DeviceTestSupport.h"

#include "devices/ServiceControl.h"
#include "installation/Installation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quorvel;

namespace {

class FakeServiceManager : public ServiceManager {
public:
    bool isRunning(const QString& service) override
    {
        asked.push_back(service.toStdString());
        return running;
    }
    void control(const QString& service, bool start) override
    {
        controlled.emplace_back(service.toStdString(), start);
        if (refuse)
            throw ServiceManagerError("access denied");
        if (unreachable)
            throw std::runtime_error("no service manager");
    }
    bool running = false;
    bool refuse = false;
    bool unreachable = false;
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, bool>> controlled;
};

// A loopback TCP port: bound, so that no one else takes it, and answering as `mode` says.
class Endpoint {
public:
    enum class Mode { Closed, Silent, Answers };
    explicit Endpoint(Mode mode)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        if (mode == Mode::Closed)
            return; // bound but not listening: a connection is refused
        ::listen(m_fd, 4);
        if (mode == Mode::Answers)
            m_thread = std::thread([this] { serve(); });
    }
    ~Endpoint()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] int requests() const { return m_requests.load(); }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 20) != 1)
                continue;
            const int client = ::accept(m_fd, nullptr, nullptr);
            char request[16] = {};
            const ssize_t n = ::recv(client, request, sizeof request - 1, 0);
            if (n == 7 && std::string(request) == "Refresh") {
                ++m_requests;
                (void)::send(client, "NONE", 4, MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    int m_fd;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_requests { 0 };
    std::thread m_thread;
};

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        setServiceManager(&m_manager);
        ServiceStoppedCount = 0;
        useEndpoint(m_nothingAnswers.port());
    }
    void TearDown() override
    {
        setServiceManager(nullptr);
        setInstallationForTesting(InstallationSettings());
    }
    static void useEndpoint(int port)
    {
        InstallationSettings settings;
        settings.set("DiscoveryHost", "127.0.0.1");
        settings.set("DiscoveryPort", std::to_string(port));
        setInstallationForTesting(settings);
    }
    int count(const std::string& fragment) const
    {
        const std::string text = m_log.text();
        int n = 0;
        for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
            ++n;
        return n;
    }

    FakeServiceManager m_manager;
    devicetest::LogCapture m_log;
    Endpoint m_nothingAnswers { Endpoint::Mode::Closed };
};

// A systemctl that records its arguments and exits with the code in a file beside it.
std::string standIn(const testsupport::TempDir& dir)
{
    const std::string script = (dir / "systemctl").string();
    testsupport::writeFile(script,
        "#!/bin/sh\n"
        "echo \"$@\" >> \""
            + (dir / "calls").string()
            + "\"\n"
              "exit $(cat \""
            + (dir / "code").string() + "\")\n");
    ::chmod(script.c_str(), 0755);
    testsupport::writeFile(dir / "code", "0");
    return script;
}

} // namespace

TEST_F(ServiceControl, StoppedServiceIsCountedAndLoggedFourTimes)
{
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(IsDiscoveryServiceRunning());
    EXPECT_EQ(ServiceStoppedCount, 6);
    EXPECT_EQ(count("Sondarix is stopped"), 4);
    EXPECT_EQ(m_manager.asked, std::vector<std::string>(6, "Sondarix"));
    m_manager.running = true;
    EXPECT_TRUE(IsDiscoveryServiceRunning());
    EXPECT_EQ(ServiceStoppedCount, 0);
    // A new row of answers is logged again.
    m_manager.running = false;
    EXPECT_FALSE(IsDiscoveryServiceRunning());
    EXPECT_EQ(count("Sondarix is stopped"), 5);
}

TEST_F(ServiceControl, StartReportsWhatTheManagerDid)
{
    EXPECT_TRUE(ControlDiscoveryService(true));
    EXPECT_TRUE(ControlDiscoveryService(false));
    EXPECT_EQ(m_manager.controlled,
        (std::vector<std::pair<std::string, bool>> { { "Sondarix", true }, { "Sondarix", false } }));
    // Refused by the manager: false, nothing logged.
    m_manager.refuse = true;
    EXPECT_FALSE(ControlDiscoveryService(true));
    EXPECT_EQ(count("Error al ejecutar servicio"), 0);
    // Any other failure is logged with its details.
    m_manager.refuse = false;
    m_manager.unreachable = true;
    EXPECT_FALSE(ControlDiscoveryService(true));
    EXPECT_EQ(count("Error al ejecutar servicio. Seguramente servicio apagado y programa sin permisos. "
                    "Technical details: Exception/no service manager"),
        1);
}

TEST(SystemdServiceManager, AsksSystemctlWithoutAShell)
{
    testsupport::TempDir dir;
    SystemdServiceManager systemd(QString::fromStdString(standIn(dir)), 15000);
    EXPECT_TRUE(systemd.isRunning(QStringLiteral("Sondarix")));
    testsupport::writeFile(dir / "code", "3"); // inactive
    EXPECT_FALSE(systemd.isRunning(QStringLiteral("Sondarix")));
    testsupport::writeFile(dir / "code", "0");
    systemd.control(QStringLiteral("Sondarix"), true);
    systemd.control(QStringLiteral("Sondarix"), false);
    testsupport::writeFile(dir / "code", "1");
    EXPECT_THROW(systemd.control(QStringLiteral("Sondarix"), true), ServiceManagerError);
    EXPECT_EQ(testsupport::readFile(dir / "calls"),
        "is-active --quiet Sondarix\nis-active --quiet Sondarix\nstart --no-block --no-ask-password Sondarix\n"
        "stop --no-ask-password Sondarix\nstart --no-block --no-ask-password Sondarix\n");
}

TEST_F(ServiceControl, MissingSystemctlIsLoggedAsAnError)
{
    testsupport::TempDir dir;
    SystemdServiceManager systemd(QString::fromStdString((dir / "no-such-systemctl").string()), 2000);
    EXPECT_FALSE(systemd.isRunning(QStringLiteral("Sondarix")));
    setServiceManager(&systemd);
    EXPECT_FALSE(ControlDiscoveryService(true));
    EXPECT_EQ(count("Technical details: ServiceProcessError/"), 1);
}

// A service that no service manager knows runs when it answers on the endpoint of the
// installation settings, and only then.
TEST_F(ServiceControl, AServiceAnsweringOnTheEndpointRunsWhateverTheManagerSays)
{
    Endpoint service(Endpoint::Mode::Answers);
    useEndpoint(service.port());
    EXPECT_TRUE(IsDiscoveryServiceRunning());
    EXPECT_EQ(ServiceStoppedCount, 0);
    EXPECT_EQ(service.requests(), 1);
    // The manager's own word is enough: the endpoint is not asked then.
    m_manager.running = true;
    EXPECT_TRUE(IsDiscoveryServiceRunning());
    EXPECT_EQ(service.requests(), 1);

    // Another endpoint where a listener takes the connection and never answers.
    m_manager.running = false;
    Endpoint silent(Endpoint::Mode::Silent);
    useEndpoint(silent.port());
    EXPECT_FALSE(IsDiscoveryServiceRunning());
    EXPECT_EQ(ServiceStoppedCount, 1);
    EXPECT_EQ(count("Sondarix is stopped"), 1);
}

TEST(DiscoveryEndpoint, AnswersOnlyWhereAServiceRepliesInTime)
{
    Endpoint answers(Endpoint::Mode::Answers);
    Endpoint silent(Endpoint::Mode::Silent);
    Endpoint closed(Endpoint::Mode::Closed);
    const DiscoveryEndpoint endpoint(300);
    EXPECT_TRUE(endpoint.answers(QStringLiteral("127.0.0.1"), answers.port()));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(endpoint.answers(QStringLiteral("127.0.0.1"), silent.port()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_FALSE(endpoint.answers(QStringLiteral("127.0.0.1"), closed.port()));
    EXPECT_EQ(answers.requests(), 1);
}
