// The title band over the discovery service as a site may run it: as a plain process that
// no service manager knows (a container, `scripts/run-station`), answering on its endpoint.
// The main window is the start-up's own; the service is the real Sondarix.

#include "ProductionWindow.h"
#include "ServiceProcess.h"

#include "devices/ServiceControl.h"
#include "devices/tcpserver.h"
#include "ui/mainwindow/Main.h"

#include "TestSupport.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace quorvel;
using namespace quorvel::ui;
using discoverytest::ServiceProcess;
using uitest::str;

namespace {

class StationServiceControl : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        // systemd, asked as the station asks it, knows no running Sondarix here.
        setServiceManager(&m_noSystemd);
    }
    void TearDown() override
    {
        setServiceManager(nullptr);
        ProductionWindow::TearDown();
    }
    // The station's discovery settings name `port` on loopback.
    void useEndpoint(int port)
    {
        setSetting("DiscoveryHost", "127.0.0.1");
        setSetting("DiscoveryPort", std::to_string(port));
    }
    // What the title band paints: its lines are asked at every painting.
    QString paintedUserText(TfrmMain& window)
    {
        (void)window.toolbar->grab();
        return window.toolbar->userText();
    }
    // Past the moment for which the service control reuses an answer.
    static void afterTheReusedAnswer() { QTest::qWait(1200); }

    SystemdServiceManager m_noSystemd { QStringLiteral("/bin/false"), 5000, 0 };
};

} // namespace

TEST_F(StationServiceControl, ARunningPlainProcessIsNotCalledStoppedAndAStoppedOneIs)
{
    testsupport::TempDir folder;
    testsupport::writeFile(folder / "readers.conf", "");
    const int port = ServiceProcess::freePort();
    auto service = std::make_unique<ServiceProcess>(folder.path(),
        "DiscoveryHost = 127.0.0.1\nDiscoveryPort = " + std::to_string(port)
            + "\nReadersFile = " + (folder / "readers.conf").string() + "\nIdentityProbe = no\n");
    ASSERT_TRUE(service->running()) << service->log();
    useEndpoint(port);

    TfrmMain& window = openWindow();
    // The discovery thread's pass: the service answers "NONE".
    m_daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), QString::number(port));
    ASSERT_TRUE(DiscoveryAnswered.load());
    EXPECT_EQ(str(paintedUserText(window)), "User: admin");
    EXPECT_EQ(ServiceStoppedCount, 0);

    // Nothing answers any more: the given text, as for a service systemd stopped.
    ASSERT_EQ(service->stop(), 0);
    service.reset();
    afterTheReusedAnswer();
    EXPECT_EQ(str(paintedUserText(window)), "Sondrik is stopped||User: admin");
    EXPECT_GE(ServiceStoppedCount, 1);

    // Started again by hand: running again at the next painting.
    service = std::make_unique<ServiceProcess>(folder.path(),
        "DiscoveryHost = 127.0.0.1\nDiscoveryPort = " + std::to_string(port)
            + "\nReadersFile = " + (folder / "readers.conf").string() + "\nIdentityProbe = no\n");
    ASSERT_TRUE(service->running()) << service->log();
    afterTheReusedAnswer();
    EXPECT_EQ(str(paintedUserText(window)), "User: admin");
    EXPECT_EQ(ServiceStoppedCount, 0);
}
