// The title band over the discovery service, in the main window as the start-up builds it:
// the service run as a plain process that no service manager knows (a container,
// `scripts/run-station`), answering on its endpoint; the same window under a real systemd
// (run by the systemd check inside its container); and painting, which asks nothing outside.

#include "ProductionWindow.h"
#include "ServiceProcess.h"

#include "devices/ServiceControl.h"
#include "devices/ServiceWatch.h"
#include "devices/tcpserver.h"
#include "ui/mainwindow/Main.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace quorvel;
using namespace quorvel::ui;
using discoverytest::ServiceProcess;
using uitest::str;

namespace {

constexpr int kWithinMs = 5000;

// A service manager that says what `inner` says, and counts on which thread it was asked.
class CountingManager final : public ServiceManager {
public:
    explicit CountingManager(ServiceManager& inner)
        : m_inner(inner)
    {
    }
    bool isRunning(const QString& service) override
    {
        ++(QThread::currentThread() == qApp->thread() ? onGuiThread : elsewhere);
        return m_inner.isRunning(service);
    }
    void control(const QString& service, bool start) override { m_inner.control(service, start); }

    std::atomic<int> onGuiThread { 0 };
    std::atomic<int> elsewhere { 0 };

private:
    ServiceManager& m_inner;
};

class StationServiceControl : public uitest::ProductionWindow {
protected:
    void TearDown() override
    {
        setServiceManager(&m_noDiscovery.manager());
        ProductionWindow::TearDown();
    }
    // The station's discovery settings name `port` on loopback.
    void useEndpoint(int port)
    {
        setSetting("DiscoveryHost", "127.0.0.1");
        setSetting("DiscoveryPort", std::to_string(port));
    }
    // Milliseconds until the title band, painting by itself, shows `text`; -1 when it has
    // not within kWithinMs.
    static qint64 msUntilTheBandShows(TfrmMain& window, const QString& text)
    {
        QElapsedTimer clock;
        clock.start();
        const bool shown = QTest::qWaitFor([&] { return window.toolbar->paintedUserText() == text; }, kWithinMs);
        return shown ? clock.elapsed() : -1;
    }
    std::unique_ptr<ServiceProcess> startService(const testsupport::TempDir& folder, int port)
    {
        auto service = std::make_unique<ServiceProcess>(folder.path(),
            "DiscoveryHost = 127.0.0.1\nDiscoveryPort = " + std::to_string(port)
                + "\nReadersFile = " + (folder / "readers.conf").string() + "\nIdentityProbe = no\n");
        EXPECT_TRUE(service->running()) << service->log();
        return service;
    }

    // Managers a test installs live until TearDown has closed the window, whose watch may
    // still be asking one of them.
    testsupport::TempDir m_managerDir;
    std::unique_ptr<SystemdServiceManager> m_systemd;
    std::unique_ptr<CountingManager> m_counting;
};

} // namespace

TEST_F(StationServiceControl, TheBandTellsAStopAndAStartOfAPlainProcessWithinSeconds)
{
    // The fixture's systemd, asked as the station asks it, knows no running Sondarix.
    testsupport::TempDir folder;
    testsupport::writeFile(folder / "readers.conf", "");
    const int port = ServiceProcess::freePort();
    auto service = startService(folder, port);
    useEndpoint(port);

    TfrmMain& window = openWindow();
    // The discovery thread's pass: the service answers "NONE".
    m_daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), QString::number(port));
    ASSERT_TRUE(DiscoveryAnswered.load());
    EXPECT_GE(msUntilTheBandShows(window, QStringLiteral("User: admin")), 0);
    EXPECT_EQ(ServiceStoppedCount, 0);

    // Nothing answers any more: the stopped service, named as it is installed.
    ASSERT_EQ(service->stop(), 0);
    service.reset();
    const qint64 stopped = msUntilTheBandShows(window, QStringLiteral("Sondarix is stopped||User: admin"));
    EXPECT_GE(stopped, 0) << str(window.toolbar->paintedUserText());
    EXPECT_GE(ServiceStoppedCount, 1);
    EXPECT_GE(logCount("Sondarix is stopped"), 1);

    // Started again by hand: the band clears by itself.
    service = startService(folder, port);
    const qint64 cleared = msUntilTheBandShows(window, QStringLiteral("User: admin"));
    EXPECT_GE(cleared, 0) << str(window.toolbar->paintedUserText());
    EXPECT_EQ(ServiceStoppedCount, 0);
    std::printf("band: stopped shown %lld ms after the stop, cleared %lld ms after the start\n",
        static_cast<long long>(stopped), static_cast<long long>(cleared));
}

// Painting the window, as often as it may be asked to, never asks the service manager (no
// systemctl) nor the endpoint: the watch asks on its own thread.
TEST_F(StationServiceControl, PaintingAsksNothingOutsideTheWindow)
{
    const testsupport::TempDir& dir = m_managerDir;
    const std::string systemctl = (dir / "systemctl").string();
    testsupport::writeFile(systemctl, "#!/bin/sh\necho \"$@\" >> \"" + (dir / "calls").string() + "\"\nexit 3\n");
    std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
    m_systemd = std::make_unique<SystemdServiceManager>(QString::fromStdString(systemctl), 5000);
    m_counting = std::make_unique<CountingManager>(*m_systemd);
    CountingManager& counting = *m_counting;
    setServiceManager(&counting);
    const testsupport::ClosedPort nowhere; // held, so that no other test takes it
    useEndpoint(nowhere.port()); // where nothing answers
    DiscoveryAnswered = true;

    TfrmMain& window = openWindow();
    ASSERT_GE(msUntilTheBandShows(window, QStringLiteral("Sondarix is stopped||User: admin")), 0);
    ASSERT_GE(counting.elsewhere.load(), 1);
    for (int i = 0; i < 200; ++i) {
        window.repaint();
        (void)window.toolbar->grab();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(counting.onGuiThread.load(), 0);
    // What systemctl was asked, each time by the watch: one question every few seconds.
    const std::string calls = testsupport::readFile(dir / "calls");
    EXPECT_EQ(calls.find("is-active --quiet Sondarix\n"), 0u) << calls;
    EXPECT_LE(std::count(calls.begin(), calls.end(), '\n'), counting.elsewhere.load());
}

// Run by the systemd check inside its container (QUORVEL_SYSTEMD_CHECK set), as root beside
// the installed Sondarix unit: the station's own service control, systemctl and the
// endpoint 127.0.0.1:13013.
TEST_F(StationServiceControl, TheBandTellsAStopAndAStartOfTheSystemdServiceWithinSeconds)
{
    if (!std::getenv("QUORVEL_SYSTEMD_CHECK"))
        GTEST_SKIP() << "runs in the systemd check's container (tests/install/systemd_check.sh)";
    setServiceManager(nullptr); // the station's own: systemd
    useEndpoint(13013);
    const auto systemctl = [](const char* verb) {
        const auto run = [verb] {
            return QProcess::execute(
                QStringLiteral("systemctl"), { QString::fromLatin1(verb), QStringLiteral("Sondarix") });
        };
        int status = run();
        // 219/CGROUP: the container's host could not hand systemd a fresh control group
        // (seen on machines whose cgroup tree refuses cgroup.kill). That is the host's
        // fault, not the unit's, so one more try; any other failure stands.
        if (status != 0 && std::string(verb) == "start") {
            QProcess show;
            show.start(QStringLiteral("systemctl"),
                { QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("ExecMainStatus"),
                    QStringLiteral("--value"), QStringLiteral("Sondarix") });
            show.waitForFinished(10000);
            if (show.readAllStandardOutput().trimmed() == "219") {
                std::printf("systemctl start: 219/CGROUP from the host; started again\n");
                QThread::msleep(2000);
                status = run();
            }
        }
        return status;
    };
    ASSERT_EQ(systemctl("start"), 0);
    DiscoveryAnswered = true; // as the start-up sets it
    TfrmMain& window = openWindow();
    ASSERT_GE(msUntilTheBandShows(window, QStringLiteral("User: admin")), 0) << str(window.toolbar->paintedUserText());

    ASSERT_EQ(systemctl("stop"), 0);
    const qint64 stopped = msUntilTheBandShows(window, QStringLiteral("Sondarix is stopped||User: admin"));
    ASSERT_EQ(systemctl("start"), 0);
    const qint64 cleared = msUntilTheBandShows(window, QStringLiteral("User: admin"));
    std::printf("band: stopped shown %lld ms after systemctl stop, cleared %lld ms after systemctl start\n",
        static_cast<long long>(stopped), static_cast<long long>(cleared));
    EXPECT_GE(stopped, 0);
    EXPECT_GE(cleared, 0) << str(window.toolbar->paintedUserText());
}
