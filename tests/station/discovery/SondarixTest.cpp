// The discovery service as its own process against reader simulators on loopback
// addresses, and the station's own discovery client and reader objects talking to it and
// to the same readers.
#include "ReaderTestSupport.h"
#include "ServiceProcess.h"

#include "devices/tcpserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quorvel;
using discoverytest::ServiceProcess;
using quorvel::testdoubles::ReaderSimulator;

namespace {

class Sondarix : public readertest::ReaderFixture {
protected:
    // The service's settings: the station's fast protocol waits and short rounds.
    std::string settings(int readerPort, const std::string& more = {}) const
    {
        return "DiscoveryHost = 127.0.0.1\nDiscoveryPort = " + std::to_string(m_servicePort)
            + "\nReadersFile = readers.conf\n"
              "ReaderPort = "
            + std::to_string(readerPort)
            + "\nSessionPauseMs = 0\nAfterSendMs = 20\nReceiveTimeoutMs = 250\nProbePauseMs = 40\n"
              "ProbeReplyTimeoutMs = 400\nProbeIntervalMs = 300\nReaderIdleMs = 2000\nListedGraceMs = 300\n"
              "ClientTimeoutMs = 400\nStateFile =\n"
            + more;
    }
    // The readers file lies beside the program... of the test: a relative path is taken
    // from the program's folder, so the tests name it in full.
    std::unique_ptr<ServiceProcess> startService(
        const std::string& readers, int readerPort, const std::string& more = {})
    {
        testsupport::writeFile(m_tmp / "readers.conf", readers);
        std::string text = settings(readerPort, more);
        const std::string relative = "ReadersFile = readers.conf";
        text.replace(text.find(relative), relative.size(), "ReadersFile = " + (m_tmp / "readers.conf").string());
        auto service = std::make_unique<ServiceProcess>(m_tmp.path(), text);
        EXPECT_TRUE(service->running()) << service->log();
        return service;
    }
    static int connections(ReaderSimulator& sim) { return sim.stats().value("connections", -1); }
    static int sessions(ReaderSimulator& sim) { return sim.stats().value("sessions", -1); }

    int m_servicePort = ServiceProcess::freePort();
};

} // namespace

TEST_F(Sondarix, ListsItsReadersWithWhatTheyTellAndRefusesWhatIsNoRequest)
{
    auto a = startSim("QX3676WL", {}, "127.0.0.2");
    const int port = a->port();
    auto b = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", port);
    auto silent = startSim("KEx12", {}, "127.0.0.4", port);
    silent->fault({ { "kind", "probe_silent" }, { "count", 1000 } });
    auto swept = startSim("TEKUPRO", { "--serial-number", "9", "--lote", "46" }, "127.0.0.6", port);
    // One that drops every session it is asked for.
    auto dropping = startSim("KEx12", {}, "127.0.0.8", port);
    dropping->fault({ { "kind", "drop" }, { "on", "session" }, { "count", 1000 } });

    auto service = startService("# the site's readers\n"
                                "127.0.0.2   auto    Sterilization left\n"
                                "127.0.0.3   KEx12   Washer room\n"
                                "127.0.0.4   KEx12   Silent one\n"
                                "127.0.0.5   QXwhat  Bad line\n"
                                "127.0.0.8   KEx12   Dropping\n",
        port, "SweepRanges = 127.0.0.5-7\nProbeIntervalMs = 60000\n"); // the first round only
    const std::string readersFile = (m_tmp / "readers.conf").string();
    EXPECT_TRUE(service->waitForLog("readers file " + readersFile + " line 5: unknown model \"QXwhat\"; line skipped"));
    const std::string p = ":" + std::to_string(port);
    // What each reader told: the model asked of the first, the file's model corrected for
    // the second (a three-position reader of type 4), the silent one dropped, the swept one found.
    EXPECT_TRUE(service->waitForLog(
        "reader 127.0.0.2" + p + " (Sterilization left): model type 1, lote 45, serial 123; listed as QX3676WLLC"))
        << service->log();
    EXPECT_TRUE(service->waitForLog("reader 127.0.0.3" + p
        + " (Washer room): model type 4, lote 45, serial 7; listed as QXtekuBIO (the readers file says KEx12)"));
    EXPECT_TRUE(service->waitForLog(
        "reader 127.0.0.4" + p + " (Silent one): connected, but no answer to the compatibility probe; not listed"));
    EXPECT_TRUE(service->waitForLog(
        "reader 127.0.0.6" + p + " (127.0.0.6): model type 3, lote 46, serial 9; listed as QXtekuPRO"));
    // A reader that misbehaves is listed as the file says, and the service goes on.
    EXPECT_TRUE(service->waitForLog("reader 127.0.0.8" + p
        + " (Dropping): answers, but its registers could not be read (status 1); listed as KEx12"))
        << service->log();
    // Empty addresses of the sweep are no news.
    EXPECT_EQ(service->logCount("127.0.0.7" + p), 0);

    EXPECT_EQ(service->ask("Refresh"),
        "QX3676WLLC\t0045-123\t127.0.0.2\t\"Sterilization left\"\r\n"
        "QXtekuBIO\t0045-007\t127.0.0.3\t\"Washer room\"\r\n"
        "KEx12\t-\t127.0.0.8\tDropping\r\n"
        "QXtekuPRO\t0046-009\t127.0.0.6\t127.0.0.6\r\n");

    // Anything else gets nothing, and a client that says nothing is dropped.
    EXPECT_EQ(service->ask("GET / HTTP/1.0\r\n"), "");
    EXPECT_TRUE(service->waitForLog("refused the request \"GET / HTTP/1.0\\x0d\\x0a\" of 127.0.0.1:"));
    EXPECT_EQ(service->ask("Refreshing"), "");
    EXPECT_EQ(service->ask(""), "");
    EXPECT_TRUE(service->waitForLog("no request within 400 ms"));
    // Asked again while a reload probes every reader, it answers at once from what it knows.
    std::this_thread::sleep_for(std::chrono::milliseconds(350)); // ListedGraceMs
    service->reload();
    ASSERT_TRUE(service->waitForLog("reloading the readers file"));
    const auto asked = std::chrono::steady_clock::now();
    (void)service->ask("Refresh");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
    // None of it stops the service.
    // (a reader under a probe is left out until the probe ends)
    std::string again;
    EXPECT_TRUE(readertest::waitFor([&] {
        again = service->ask("Refresh\r\n");
        return std::count(again.begin(), again.end(), '\n') == 4;
    })) << again;
    EXPECT_EQ(service->stop(), 0);
}

TEST_F(Sondarix, TheStationsDiscoveryClientTakesTheReadersItLists)
{
    auto a = startSim("QX3676WL", {}, "127.0.0.2");
    auto b = startSim("TEKUPRO", { "--serial-number", "7" }, "127.0.0.3", a->port());
    auto service = startService(
        "127.0.0.2 auto Sterilization left\n127.0.0.3 QXtekuPRO Washer\n", a->port(), "ProbeIntervalMs = 60000\n");
    ASSERT_TRUE(service->waitForLog("(Sterilization left): model type 1"));
    ASSERT_TRUE(service->waitForLog("(Washer): model type 3"));

    TTCPEchoDaemon::Options options;
    options.start = false;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QString::number(service->port());
    TTCPEchoDaemon daemon(options);
    DiscoveryAnswered = false;
    daemon.RefreshIncubators(options.host, options.port);
    EXPECT_TRUE(DiscoveryAnswered.load());
    ASSERT_EQ(daemon.IncubatorCount(), 2);
    const auto left = daemon.FindIncubator(QStringLiteral("Sterilization left"));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->Model.toStdString(), "QX3676WL");
    EXPECT_EQ(left->SerialNumber, 123);
    const auto washer = daemon.FindIncubator(QStringLiteral("Washer"));
    ASSERT_TRUE(washer);
    EXPECT_EQ(washer->Model.toStdString(), "TEKUPRO");
    EXPECT_EQ(washer->SerialNumber, 7);
    const QStringList lines = daemon.GetIncubatorStrings();
    EXPECT_TRUE(lines.contains(QStringLiteral("QX3676WL 127.0.0.2 0045 123")))
        << lines.join(QLatin1Char('|')).toStdString();
    // The next pass knows them all.
    daemon.RefreshIncubators(options.host, options.port);
    EXPECT_EQ(daemon.IncubatorCount(), 2);
}

TEST_F(Sondarix, AStationPollingAReaderLosesNoRequestAndNoSessionWhileTheServiceProbes)
{
    auto a = startSim("QX3676WL", {}, "127.0.0.2");
    auto b = startSim("KEx12", { "--serial-number", "8" }, "127.0.0.3", a->port());
    // The station holds reader A and polls it all along.
    std::shared_ptr<TIncubator> reader = create(*a, "A1", "QX3676WLLC");
    ASSERT_TRUE(reader);
    std::atomic<bool> polling { true };
    std::atomic<int> polls { 0 };
    const int goodBefore = reader->GoodPolls;
    std::thread station([&] {
        while (polling.load()) {
            reader->updateState();
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    auto service = startService("127.0.0.2 QX3676WL A1\n127.0.0.3 KEx12 B1\n", a->port());
    const std::string bProbed = "(B1): model type 1, lote 45, serial 8";
    EXPECT_TRUE(service->waitForLog(bProbed)) << service->log();
    const int bSessions = sessions(*b);
    // An explicit request probes again whatever no station holds, never the polled reader.
    service->reload();
    EXPECT_TRUE(service->waitForLog("reloading the readers file"));
    EXPECT_TRUE(readertest::waitFor([&] { return sessions(*b) > bSessions; }, 10000));
    // Several periodic rounds pass meanwhile; the reply lists A as the file says (and B
    // once no probe of it is under way).
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::string reply;
    EXPECT_TRUE(readertest::waitFor([&] {
        reply = service->ask("Refresh");
        return reply.find("B1") != std::string::npos;
    }));
    EXPECT_EQ(reply, "QX3676WLLC\t-\t127.0.0.2\tA1\r\nKEx12\t0045-008\t127.0.0.3\tB1\r\n");
    polling = false;
    station.join();

    // Only the station's connection reached A; every poll and every request went through
    // in the station's own sessions.
    ASSERT_GT(polls.load(), 3);
    EXPECT_EQ(reader->GoodPolls - goodBefore, polls.load());
    EXPECT_FALSE(reader->ReadyToRemove);
    EXPECT_EQ(connections(*a), 1);
    EXPECT_TRUE(a->log("device_error").empty());
    const int requests = reader->ModBus->RequestsTotal();
    EXPECT_EQ(a->stats().value("requests", -1), requests);
    EXPECT_EQ(sessions(*a), 1 + (requests - 1) / TModBus::kSessionRequests);
    EXPECT_EQ(service->logCount("(A1):"), 0);

    // Once the station lets A go and leaves it alone a while, the service asks it too.
    reader.reset();
    EXPECT_TRUE(service->waitForLog("(A1): model type 1, lote 45, serial 123; listed as QX3676WLLC", 10000))
        << service->log();
    EXPECT_EQ(connections(*a), 2);
}

TEST_F(Sondarix, AnAddressInUseEndsItWithCodeOne)
{
    auto first = startService("", 24);
    EXPECT_EQ(first->ask("Refresh"), "NONE");
    std::filesystem::create_directories(m_tmp / "second");
    ServiceProcess second(m_tmp / "second", settings(24));
    EXPECT_TRUE(readertest::waitFor([&] { return !second.running(); }, 10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_NE(
        second.log().find("cannot listen on 127.0.0.1:" + std::to_string(m_servicePort) + ": Address already in use"),
        std::string::npos)
        << second.log();
    EXPECT_EQ(first->stop(), 0);
}
