// Asking for and starting the discovery service: the counting and logging rules over a
// fake service manager, and the systemd manager's command lines over a stand-in systemctl.
#include "DeviceTestSupport.h"

#include "devices/ServiceControl.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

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

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        setServiceManager(&m_manager);
        ServiceStoppedCount = 0;
    }
    void TearDown() override { setServiceManager(nullptr); }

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
    EXPECT_EQ(count("Sondrik is stopped"), 4);
    EXPECT_EQ(m_manager.asked, std::vector<std::string>(6, "Sondarix"));
    m_manager.running = true;
    EXPECT_TRUE(IsDiscoveryServiceRunning());
    EXPECT_EQ(ServiceStoppedCount, 0);
    // A new row of answers is logged again.
    m_manager.running = false;
    EXPECT_FALSE(IsDiscoveryServiceRunning());
    EXPECT_EQ(count("Sondrik is stopped"), 5);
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
    SystemdServiceManager systemd(QString::fromStdString(standIn(dir)), 15000, 0);
    EXPECT_TRUE(systemd.isRunning(QStringLiteral("Sondarix")));
    testsupport::writeFile(dir / "code", "3"); // inactive
    EXPECT_FALSE(systemd.isRunning(QStringLiteral("Sondarix")));
    testsupport::writeFile(dir / "code", "0");
    systemd.control(QStringLiteral("Sondarix"), true);
    systemd.control(QStringLiteral("Sondarix"), false);
    testsupport::writeFile(dir / "code", "1");
    EXPECT_THROW(systemd.control(QStringLiteral("Sondarix"), true), ServiceManagerError);
    EXPECT_EQ(testsupport::readFile(dir / "calls"),
        "is-active --quiet Sondarix\nis-active --quiet Sondarix\nstart --no-block Sondarix\nstop Sondarix\n"
        "start --no-block Sondarix\n");
}

TEST(SystemdServiceManager, AnswerIsReusedForAMomentButNotAfterAStart)
{
    testsupport::TempDir dir;
    SystemdServiceManager systemd(QString::fromStdString(standIn(dir)), 15000, 60000);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(systemd.isRunning(QStringLiteral("Sondarix")));
    testsupport::writeFile(dir / "code", "3");
    EXPECT_TRUE(systemd.isRunning(QStringLiteral("Sondarix")));
    EXPECT_FALSE(systemd.isRunning(QStringLiteral("Other")));
    testsupport::writeFile(dir / "code", "0");
    systemd.control(QStringLiteral("Sondarix"), false);
    testsupport::writeFile(dir / "code", "3");
    EXPECT_FALSE(systemd.isRunning(QStringLiteral("Sondarix")));
    EXPECT_EQ(testsupport::readFile(dir / "calls"),
        "is-active --quiet Sondarix\nis-active --quiet Other\nstop Sondarix\nis-active --quiet Sondarix\n");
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
