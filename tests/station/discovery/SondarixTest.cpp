// The discovery service as its own process against reader simulators on loopback
// addresses, and the station's own discovery client and reader objects talking to it and
// to the same readers.
#include "HostileFiles.h"
#include "ReaderTestSupport.h"
#include "ServiceProcess.h"

#include "devices/ReaderLock.h"
#include "devices/tcpserver.h"
#include "discovery/ReadersFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;
using discoverytest::ClientFlood;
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
            + "\nSessionPauseMs = 0\nAfterSendMs = 20\nReceiveTimeoutMs = 250\nReceiveGapMs = 25\nProbePauseMs = 40\n"
              "ProbeReplyTimeoutMs = 400\nProbeIntervalMs = 300\nReaderIdleMs = 2000\n"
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

    // The station's discovery client on the service, its thread not started.
    std::unique_ptr<TTCPEchoDaemon> stationClient(TTCPEchoDaemon::ReaderFactory factory = {}) const
    {
        TTCPEchoDaemon::Options options;
        options.start = false;
        options.host = QStringLiteral("127.0.0.1");
        options.port = QString::number(m_servicePort);
        options.createIncubator = std::move(factory);
        return std::make_unique<TTCPEchoDaemon>(options);
    }

    int m_servicePort = ServiceProcess::freePort();
};

std::string readerName(int i, int length)
{
    std::string name = "reader-" + std::to_string(i) + "-";
    name.append(static_cast<std::size_t>(std::max<int>(0, length - static_cast<int>(name.size()))), 'x');
    return name;
}

// `count` readers on addresses nobody answers at, each with a name of `nameLength`.
std::string manyReaders(int count, int nameLength)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + " KEx12 "
            + readerName(i, nameLength) + "\n";
    return text;
}

// Reads what comes, `chunk` bytes at a time with `pauseMs` between reads (and `stallMs`
// once after the first read), until the service closes.
std::string readSlowly(int fd, std::size_t chunk, int pauseMs, int stallMs = 0)
{
    std::string out;
    std::vector<char> buffer(chunk);
    bool first = true;
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(first && stallMs ? stallMs : pauseMs));
        first = false;
    }
    return out;
}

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
    EXPECT_TRUE(service->waitForLog("reader 127.0.0.2" + p
        + " (Sterilization left): model type 1, lote 45, serial 123; listed as QX3676WLLC "
          "(model type 1 is also KEx12, which its registers do not tell apart: name the model in the readers file)"))
        << service->log();
    EXPECT_TRUE(service->waitForLog("reader 127.0.0.3" + p
        + " (Washer room): model type 4, lote 45, serial 7; listed as QXtekuBIO (the readers file says KEx12; model "
          "type 4 is also KEx3, which its registers do not tell apart: name the model in the readers file)"));
    EXPECT_TRUE(service->waitForLog(
        "reader 127.0.0.4" + p + " (Silent one): connected, but no answer to the compatibility probe; not listed"));
    EXPECT_TRUE(service->waitForLog("reader 127.0.0.6" + p
        + " (127.0.0.6): model type 3, lote 46, serial 9; listed as QXtekuPRO (model type 3 "
          "is also VLAx3, which its registers do not tell apart: name the model in the readers file)"));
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
    // Asked again while a reload re-reads the file and probes what no station had (the
    // silent reader), it answers at once from what it knows.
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

// Whatever name the readers file gives a reader, the station's discovery client takes it
// back from the reply as the same key: quotes (doubled inside a quoted key), commas,
// blanks, characters beyond ASCII. Blanks around a name are no part of it; a name with a
// TAB or another control character is refused by the service and never reaches a station.
TEST_F(Sondarix, EveryReadersFileNameComesBackToTheStationAsTheSameKey)
{
    struct Case {
        const char* written;
        const char* key; // nullptr: the line is refused
    };
    const std::vector<Case> cases = {
        { "Reader A, \"east\"", "Reader A, \"east\"" },
        { "\"", "\"" },
        { "\"\"", "\"\"" },
        { "\"quoted whole\"", "\"quoted whole\"" },
        { "a\"b", "a\"b" },
        { "ends with a quote\"", "ends with a quote\"" },
        { "\"starts with one", "\"starts with one" },
        { ",", "," },
        { "a,b,,c", "a,b,,c" },
        { "trailing comma,", "trailing comma," },
        { ", leading comma", ", leading comma" },
        { "two  blanks inside", "two  blanks inside" },
        { "   blanks around   ", "blanks around" },
        { "plain", "plain" },
        { "Sala de esterilizaci\xc3\xb3n, \xc3\xb1", "Sala de esterilizaci\xc3\xb3n, \xc3\xb1" },
        { "\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80 \xce\xa9", "\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80 \xce\xa9" },
        { "no\xc2\xa0"
          "break\xe2\x80\xa8line",
            "no\xc2\xa0"
            "break\xe2\x80\xa8line" },
        { "back\\slash 'single'", "back\\slash 'single'" },
        { "#hash", "#hash" },
        { "tab\tinside", nullptr },
    };
    std::string readers;
    for (std::size_t i = 0; i < cases.size(); ++i)
        readers += "10.8.1." + std::to_string(i + 1) + " KEx12 " + cases[i].written + "\n";
    auto service = startService(readers, 24, "IdentityProbe = no\n");

    std::map<std::string, std::string> keys; // address -> key, as the station took them
    TTCPEchoDaemon::Options options;
    options.start = false;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QString::number(m_servicePort);
    options.createIncubator = [&](const QString& address, const QString&, const QString& id) {
        keys[address.toStdString()] = id.toStdString();
        return std::shared_ptr<TIncubator>();
    };
    TTCPEchoDaemon station(options);
    station.RefreshIncubators(options.host, options.port);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].written);
        const auto it = keys.find("10.8.1." + std::to_string(i + 1));
        if (!cases[i].key) {
            EXPECT_EQ(it, keys.end());
            continue;
        }
        ASSERT_NE(it, keys.end()) << service->log();
        EXPECT_EQ(it->second, cases[i].key);
    }
    EXPECT_EQ(keys.size(), cases.size() - 1);
    EXPECT_EQ(service->stop(), 0);
}

// Settings the service cannot take as written are named, each in one line, and the
// service goes on with what it uses instead: a file that holds bytes that are no
// settings, and values out of range or of the wrong kind.
TEST_F(Sondarix, ADamagedSettingsFileAndValuesItCannotTakeAreNamed)
{
    std::mt19937 random(43);
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>(random() & 0xFF);
    // A serial reader: "IdentityProbe = maybe" turns the probe on, and a probe of an address
    // nobody answers at would leave the reader out of the replies meanwhile.
    testsupport::writeFile(m_tmp / "readers.conf", "ttyUSB9 KEx12 R1\n");
    const std::string text = noise + "\n" + settings(24) + "ReadersFile = " + (m_tmp / "readers.conf").string()
        + "\nIdentityProbe = maybe\nReaderPort = 99999\nClientTimeoutMs = soon\nReaderIdleMs = -1\n";
    ServiceProcess service(m_tmp.path(), text);
    ASSERT_TRUE(service.running()) << service.log();
    EXPECT_EQ(service.ask("Refresh"), "KEx12\t-\tttyUSB9\tR1\r\n");
    const std::string file = (m_tmp / "sondarix.ini").string();
    EXPECT_EQ(service.logCount("the settings file " + file
                  + " is damaged: line 1 is neither \"key = value\", a "
                    "comment nor a section; every key it does not set "
                    "takes its default"),
        1)
        << service.log();
    for (const char* line : {
             "IdentityProbe = maybe is neither yes nor no; yes is used instead",
             "ReaderPort = 99999 is out of range (1 to 65535); 24 is used instead",
             "ClientTimeoutMs = soon is not a whole number; 5000 is used instead",
             "ReaderIdleMs = -1 is out of range (0 to 2147483647); 600000 is used instead",
         })
        EXPECT_EQ(service.logCount(line), 1) << line << "\n" << service.log();
    // A reload names again what it reads again; the port and the protocol stay as they started.
    service.reload();
    EXPECT_TRUE(service.waitForLog("ClientTimeoutMs = soon is not a whole number", 15000, 2));
    EXPECT_TRUE(service.waitForLog("reloading the readers file"));
    EXPECT_EQ(service.logCount("ReaderPort = 99999"), 1);
    EXPECT_EQ(service.stop(), 0);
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

// An installation reaches the readers file through a link in the program's folder; the
// log names the file the administrator edits.
TEST_F(Sondarix, TheLogNamesTheReadersFileItselfNotTheLinkToIt)
{
    std::filesystem::create_directories(m_tmp / "etc");
    testsupport::writeFile(m_tmp / "etc" / "readers.conf", "10.8.0.1 KEx12\n10.8.0.2 QXwhat\n");
    std::filesystem::create_symlink(m_tmp / "etc" / "readers.conf", m_tmp / "readers-link.conf");
    std::string text = settings(24, "IdentityProbe = no\n");
    const std::string relative = "ReadersFile = readers.conf";
    text.replace(text.find(relative), relative.size(), "ReadersFile = " + (m_tmp / "readers-link.conf").string());
    ServiceProcess service(m_tmp.path(), text);
    const std::string real = std::filesystem::canonical(m_tmp / "etc" / "readers.conf").string();
    EXPECT_TRUE(service.waitForLog("1 readers from " + real + ", 0 addresses to sweep")) << service.log();
    EXPECT_TRUE(service.waitForLog("readers file " + real + " line 2: unknown model \"QXwhat\"; line skipped"));
    EXPECT_EQ(service.log().find("readers-link.conf"), std::string::npos) << service.log();
    EXPECT_EQ(service.stop(), 0);
}

// The station takes no reply over its bound: the service refuses the names that would pass
// it and leaves out the readers that no longer fit, saying how many.
TEST_F(Sondarix, TheStationTakesEveryReaderOfAReplyThatStopsAtItsBound)
{
    const std::string longest(discovery::kMaxNameChars, 'L');
    const int count = 2400; // about 100,000 bytes of reply lines
    auto service = startService(
        "10.8.0.1 KEx12 " + std::string(70000, 'n') + "\n10.8.0.2 KEx12 " + longest + "\n" + manyReaders(count, 30), 24,
        "IdentityProbe = no\n");
    const std::string readersFile = (m_tmp / "readers.conf").string();
    EXPECT_TRUE(service->waitForLog(
        "readers file " + readersFile + " line 1: the name is longer than 255 characters; line skipped"))
        << service->log().substr(0, 2000);
    EXPECT_TRUE(service->waitForLog(std::to_string(count + 1) + " readers from " + readersFile));

    const std::string reply = service->ask("Refresh");
    ASSERT_LE(reply.size(), static_cast<std::size_t>(TTCPEchoDaemon::kMaxReplyBytes));
    ASSERT_TRUE(reply.ends_with("\r\n"));
    const auto lines = static_cast<int>(std::count(reply.begin(), reply.end(), '\n'));
    // Nearly full: the next line would not have fitted.
    EXPECT_GT(reply.size() + 100, static_cast<std::size_t>(TTCPEchoDaemon::kMaxReplyBytes));
    EXPECT_TRUE(service->waitForLog(std::to_string(count + 1 - lines)
        + " readers left out of the reply: the station takes no reply longer than "
          "65536 bytes"))
        << "lines " << lines;

    // The station's own client takes every one of them, the longest name whole.
    std::vector<std::string> ids;
    auto daemon = stationClient([&ids](const QString&, const QString&, const QString& id) {
        ids.push_back(id.toStdString());
        return std::shared_ptr<TIncubator>();
    });
    daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), QString::number(m_servicePort));
    EXPECT_TRUE(DiscoveryAnswered.load());
    ASSERT_EQ(static_cast<int>(ids.size()), lines);
    EXPECT_EQ(ids.front(), longest);
    EXPECT_EQ(ids.back(), readerName(lines - 2, 30));
    EXPECT_EQ(logCount("reply is longer than"), 0);
    // Said once, not at every request.
    (void)service->ask("Refresh");
    EXPECT_EQ(service->logCount("readers left out of the reply"), 1);
    EXPECT_EQ(service->stop(), 0);
}

// Local programs that hold every place of the service and send nothing make way for a
// client that asks: every Refresh is answered, and the idle clients that made way were
// dropped (they connect again). How often the flood came back while the askers were
// answered is the machine's speed, not the service's promise.
TEST_F(Sondarix, IdleClientsMakeWayForAClientThatAsks)
{
    auto service = startService("10.8.0.1 KEx12 R1\n", 24, "IdentityProbe = no\nClientTimeoutMs = 3000\n");
    ClientFlood flood(m_servicePort, 80);
    ASSERT_TRUE(service->waitForLog("too many clients at once: ", 10000));
    int answered = 0;
    for (int i = 0; i < 30; ++i) {
        if (service->ask("Refresh") == "KEx12\t-\t10.8.0.1\tR1\r\n")
            ++answered;
    }
    EXPECT_EQ(answered, 30);
    EXPECT_TRUE(service->waitForLog(", which sent nothing in ")) << service->log().substr(0, 3000);
    EXPECT_TRUE(readertest::waitFor([&] { return flood.reconnections() > 0; }, 10000));
    EXPECT_EQ(service->logCount("too many clients at once: "), 1) << "said once while the flood lasts";
    EXPECT_TRUE(service->running());
    EXPECT_EQ(service->stop(), 0);
}

// A local flood cannot keep a station out: 300 idle clients that connect again as soon
// as they are dropped, 64 clients that ask and never read their replies, and both at
// once. Every Refresh of a station is answered: one that asks at once, one that waits
// 50 ms between connecting and asking, and the station's own discovery client.
TEST_F(Sondarix, ReconnectingIdleClientsAndAskersThatNeverReadLeaveNoStationUnanswered)
{
    auto service = startService("10.8.0.1 KEx12 R1\n", 24, "IdentityProbe = no\nClientTimeoutMs = 5000\n");
    const std::string expected = "KEx12\t-\t10.8.0.1\tR1\r\n";
    int created = 0;
    TTCPEchoDaemon::Options options;
    options.start = false;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QString::number(m_servicePort);
    options.replyTimeoutMs = 15000; // generous: the test asks whether, not how fast
    options.createIncubator = [&](const QString&, const QString&, const QString& id) {
        created += id == QLatin1String("R1");
        return std::shared_ptr<TIncubator>();
    };
    TTCPEchoDaemon station(options);
    const auto stationsAsk = [&](const char* flood) {
        int asked = 0;
        int answered = 0;
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(std::string(flood) + ", ask " + std::to_string(i));
            ++asked;
            answered += service->ask("Refresh", i % 2 ? 50 : 0) == expected;
        }
        for (int i = 0; i < 2; ++i) {
            const int before = created;
            station.RefreshIncubators(options.host, options.port);
            ++asked;
            answered += created == before + 1;
        }
        EXPECT_EQ(answered, asked) << flood << "\n" << service->log().substr(0, 4000);
    };
    {
        ClientFlood idle(m_servicePort, 300);
        ASSERT_TRUE(service->waitForLog("too many clients at once: ", 15000));
        stationsAsk("300 reconnecting idle clients");
        EXPECT_GT(idle.reconnections(), 300);
    }
    {
        ClientFlood askers(m_servicePort, 64, "Refresh", 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stationsAsk("64 askers that never read");
        EXPECT_GE(askers.reconnections(), 64);
    }
    {
        ClientFlood idle(m_servicePort, 300);
        ClientFlood askers(m_servicePort, 64, "Refresh", 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stationsAsk("both floods");
    }
    EXPECT_TRUE(service->running());
    EXPECT_EQ(service->stop(), 0);
}

// Junk from local programs is logged as a count a minute, not a line per request: the
// first refusal in full, the others counted (told at the stop here, the minute not over).
TEST_F(Sondarix, RefusedRequestsAreCountedNotLoggedOneByOne)
{
    auto service = startService("10.8.0.1 KEx12 R1\n", 24, "IdentityProbe = no\n");
    std::atomic<bool> stop { false };
    std::atomic<int> refused { 0 };
    std::vector<std::thread> junk;
    for (int t = 0; t < 70; ++t)
        junk.emplace_back([&] {
            while (!stop.load()) {
                const int fd = ServiceProcess::connectClient(m_servicePort, 0, 0, ServiceProcess::kFloodSource);
                if (fd < 0)
                    continue;
                (void)!::send(fd, "junk", 4, MSG_NOSIGNAL);
                char byte;
                pollfd p { fd, POLLIN, 0 };
                if (::poll(&p, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) == 0)
                    ++refused;
                ::close(fd);
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (std::thread& t : junk)
        t.join();
    EXPECT_EQ(service->ask("Refresh"), "KEx12\t-\t10.8.0.1\tR1\r\n");
    EXPECT_EQ(service->stop(), 0);
    ASSERT_GT(refused.load(), 1000);
    const std::string log = service->log();
    EXPECT_EQ(service->logCount("refused the request \"junk\" of 127.0.0.200:"), 2) << log.substr(0, 3000);
    EXPECT_NE(log.find(" such in "), std::string::npos) << log.substr(0, 3000);
    // The count line tells every refusal after the first.
    const std::size_t at = log.rfind("refused the request \"junk\"");
    const std::string counted = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(counted.find("(" + std::to_string(refused.load() - 1) + " such in "), std::string::npos) << counted;
    EXPECT_LT(log.size(), 2000u) << log.substr(0, 3000);
}

// A reply has its own time: a client that takes it slowly gets all of it; one that stops
// taking it has it cut, and the cut is logged.
TEST_F(Sondarix, AReplyTakenSlowlyIsWholeAndACutOneIsLogged)
{
    auto service = startService(manyReaders(1500, 30), 24, "IdentityProbe = no\nClientTimeoutMs = 150\n");
    ASSERT_TRUE(service->waitForLog("1500 readers from"));
    const std::string whole = service->ask("Refresh");
    ASSERT_GT(whole.size(), 40000u);

    // 512 bytes every 25 ms: about two seconds for the reply, many client time-outs.
    const int slow = ServiceProcess::connectClient(m_servicePort, 2048, 536);
    ASSERT_GE(slow, 0);
    ASSERT_EQ(::send(slow, "Refresh", 7, MSG_NOSIGNAL), 7);
    const auto started = std::chrono::steady_clock::now();
    const std::string taken = readSlowly(slow, 512, 25);
    ::close(slow);
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
    EXPECT_EQ(taken.size(), whole.size());
    EXPECT_TRUE(taken == whole);
    EXPECT_EQ(service->logCount("was cut"), 0) << service->log().substr(0, 2000);

    // One that takes a little and then nothing for a while.
    const int stalled = ServiceProcess::connectClient(m_servicePort, 2048, 536);
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::send(stalled, "Refresh", 7, MSG_NOSIGNAL), 7);
    const std::string part = readSlowly(stalled, 1024, 0, 1500);
    ::close(stalled);
    EXPECT_LT(part.size(), whole.size());
    EXPECT_TRUE(service->waitForLog("was cut after ")) << service->log().substr(0, 2000);
    EXPECT_TRUE(service->waitForLog(" of " + std::to_string(whole.size()) + " bytes: nothing taken for 150 ms"));
    EXPECT_EQ(service->stop(), 0);
}

// The readers file gains lines while a station polls a reader: one that names the same
// reader again on another port (which the station would reach on its own port, opening a
// second session on it) and a new reader. Neither the service nor the station takes the
// reader's session, and the station takes the new reader.
TEST_F(Sondarix, AReloadTakesNoSessionOfAReaderAStationPolls)
{
    auto a = startSim("QX3676WL", {}, "127.0.0.2");
    const int port = a->port();
    auto third = startSim("KEx3", { "--serial-number", "9" }, "127.0.0.12", port);
    auto other = startSim("TEKUPRO", { "--serial-number", "10" }, "127.0.0.2"); // same address, its own port
    setSetting("ReaderPort", std::to_string(port));
    // As scripts/run-station runs it: a sweep, rounds close together.
    auto service = startService("127.0.0.2 auto Demo reader\n", port,
        "SweepRanges = 127.0.0.3-127.0.0.9\nProbeIntervalMs = 250\nReaderIdleMs = 60000\n");
    ASSERT_TRUE(service->waitForLog("(Demo reader): model type 1"));

    TTCPEchoDaemon::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QString::number(m_servicePort);
    options.pauseMs = 150;
    TTCPEchoDaemon daemon(options);
    std::shared_ptr<TIncubator> reader;
    ASSERT_TRUE(readertest::waitFor([&] {
        reader = daemon.FindIncubator(QStringLiteral("Demo reader"));
        return reader && reader->GoodPolls >= 1;
    })) << service->log();
    {
        // The station shows it: polled at every pass.
        auto lock = ReaderLock();
        reader->SetSelected(true);
    }
    // Every round of the service meanwhile leaves it alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const int sessionsBefore = sessions(*a);
    const int connectionsBefore = connections(*a);
    const int readsBefore = reader->ReadCount;

    testsupport::writeFile(m_tmp / "readers.conf",
        "127.0.0.2 auto Demo reader\n127.0.0.2 " + std::to_string(other->port())
            + " auto Second\n127.0.0.12 auto Third\n");
    service->reload();
    EXPECT_TRUE(service->waitForLog("readers file " + (m_tmp / "readers.conf").string()
        + " line 2: 127.0.0.2 is listed already on line 1; line skipped"));
    EXPECT_TRUE(service->waitForLog("(Third): model type 4, lote 45, serial 9; listed as QXtekuBIO")) << service->log();
    EXPECT_TRUE(readertest::waitFor([&] { return daemon.FindIncubator(QStringLiteral("Third")) != nullptr; }));
    // Several polls and rounds after the reload.
    EXPECT_TRUE(readertest::waitFor([&] { return reader->ReadCount >= readsBefore + 3; }, 15000));
    daemon.Stop();
    daemon.wait();

    EXPECT_FALSE(daemon.FindIncubator(QStringLiteral("Second")));
    EXPECT_EQ(daemon.FindIncubator(QStringLiteral("Demo reader")), reader);
    EXPECT_EQ(reader->FerrorCount, 0);
    EXPECT_EQ(reader->GoodPolls, reader->ReadCount);
    EXPECT_EQ(sessions(*a), sessionsBefore);
    EXPECT_EQ(connections(*a), connectionsBefore);
    EXPECT_TRUE(a->log("device_error").empty());
    EXPECT_EQ(connections(*other), 0);
    EXPECT_EQ(service->logCount("(Demo reader):"), 1);
    EXPECT_EQ(logCount("Read error"), 0);
}

// A reader a station was given is not asked again on a reload, however short the while
// since; a reader no station had is.
TEST_F(Sondarix, AReloadAsksOnlyTheReadersNoStationHad)
{
    auto a = startSim("KEx12", { "--serial-number", "8" }, "127.0.0.2");
    auto b = startSim("KEx3", { "--serial-number", "9" }, "127.0.0.3", a->port());
    auto service = startService("127.0.0.2 KEx12 A1\n127.0.0.3 KEx3 B1\n", a->port(),
        // ListedGraceMs, which settings files may still hold, no longer shortens the wait.
        "ProbeIntervalMs = 60000\nReaderIdleMs = 60000\nListedGraceMs = 100\n");
    ASSERT_TRUE(service->waitForLog("(A1): model type 1"));
    ASSERT_TRUE(service->waitForLog("(B1): model type 4"));
    // A station is given both, and lets them go.
    ASSERT_EQ(service->ask("Refresh"), "KEx12\t0045-008\t127.0.0.2\tA1\r\nKEx3\t0045-009\t127.0.0.3\tB1\r\n");
    const int aSessions = sessions(*a);
    const int bSessions = sessions(*b);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service->reload();
    ASSERT_TRUE(service->waitForLog("reloading the readers file"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(sessions(*a), aSessions);
    EXPECT_EQ(sessions(*b), bSessions);

    // A reader the file gains is asked at once.
    auto c = startSim("TEKUPRO", { "--serial-number", "11" }, "127.0.0.5", a->port());
    testsupport::writeFile(m_tmp / "readers.conf", "127.0.0.2 KEx12 A1\n127.0.0.3 KEx3 B1\n127.0.0.5 auto C1\n");
    service->reload();
    EXPECT_TRUE(service->waitForLog("(C1): model type 3, lote 45, serial 11; listed as QXtekuPRO"));
    EXPECT_EQ(sessions(*a), aSessions);
    EXPECT_EQ(sessions(*b), bSessions);
}

// Readers of one model type answer alike: the sweep lists a KEx12 as the first model of
// its type, says so, and the readers file names its model; the station then takes it as
// a KEx12.
TEST_F(Sondarix, TheReadersFileNamesAModelItsRegistersDoNotTell)
{
    auto kex = startSim("KEx12", { "--serial-number", "8" }, "127.0.0.5");
    auto service = startService("", kex->port(), "SweepRanges = 127.0.0.5\nProbeIntervalMs = 60000\n");
    EXPECT_TRUE(service->waitForLog("reader 127.0.0.5:" + std::to_string(kex->port())
        + " (127.0.0.5): model type 1, lote 45, serial 8; listed as QX3676WLLC (model type 1 is also KEx12, which "
          "its registers do not tell apart: name the model in the readers file)"))
        << service->log();
    EXPECT_EQ(service->ask("Refresh"), "QX3676WLLC\t0045-008\t127.0.0.5\t127.0.0.5\r\n");

    // Named in the file, under the same key.
    testsupport::writeFile(m_tmp / "readers.conf", "127.0.0.5 KEx12\n");
    service->reload();
    ASSERT_TRUE(service->waitForLog("1 readers from"));
    std::string reply;
    EXPECT_TRUE(readertest::waitFor([&] {
        reply = service->ask("Refresh");
        return reply == "KEx12\t0045-008\t127.0.0.5\t127.0.0.5\r\n";
    })) << reply;
    auto daemon = stationClient();
    daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), QString::number(m_servicePort));
    const auto reader = daemon->FindIncubator(QStringLiteral("127.0.0.5"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Model.toStdString(), "KEx12");
}

// A reader of the readers file named as an address that the sweep finds a reader at: the
// file's reader keeps the key, the one at that address is neither asked nor listed, and
// the log says which was left out and why; the station then takes one reader for the key.
TEST_F(Sondarix, AReadersFileNameThatIsASweptAddressKeepsItsKey)
{
    auto named = startSim("QX3676WL", {}, "127.0.0.2");
    const int port = named->port();
    auto atTheName = startSim("KEx3", { "--serial-number", "7" }, "127.0.0.3", port);
    auto swept = startSim("TEKUPRO", { "--serial-number", "9", "--lote", "46" }, "127.0.0.4", port);
    auto service
        = startService("127.0.0.2 auto 127.0.0.3\n", port, "SweepRanges = 127.0.0.3-4\nProbeIntervalMs = 60000\n");
    EXPECT_TRUE(service->waitForLog("SweepRanges 127.0.0.3: the readers file names its reader at 127.0.0.2 (line 1) "
                                    "\"127.0.0.3\", the key that a reader found at 127.0.0.3 would be listed under; "
                                    "the file's reader is listed, 127.0.0.3 is not swept"))
        << service->log();
    const std::string p = ":" + std::to_string(port);
    ASSERT_TRUE(service->waitForLog("reader 127.0.0.2" + p + " (127.0.0.3): model type 1")) << service->log();
    // The sweep's round goes on past the address it left out.
    ASSERT_TRUE(service->waitForLog("reader 127.0.0.4" + p + " (127.0.0.4): model type 3")) << service->log();
    EXPECT_EQ(connections(*atTheName), 0);
    EXPECT_EQ(service->logCount("reader 127.0.0.3"), 0);
    EXPECT_EQ(service->ask("Refresh"),
        "QX3676WLLC\t0045-123\t127.0.0.2\t127.0.0.3\r\n"
        "QXtekuPRO\t0046-009\t127.0.0.4\t127.0.0.4\r\n");

    std::vector<std::string> created; // "key at address", as the station made its readers
    auto daemon = stationClient([&](const QString& address, const QString&, const QString& id) {
        created.push_back(id.toStdString() + " at " + address.toStdString());
        return std::shared_ptr<TIncubator>();
    });
    daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), QString::number(m_servicePort));
    EXPECT_EQ(created, (std::vector<std::string> { "127.0.0.3 at 127.0.0.2", "127.0.0.4 at 127.0.0.4" }));
    EXPECT_EQ(service->stop(), 0);
}

namespace {

// Its reply to a station, or what kept it from one.
std::string refresh(const ServiceProcess& service)
{
    try {
        return service.ask("Refresh");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

} // namespace

// What another user or a mistake leaves at the name of a file the service reads is taken
// only as a plain file within the bound fitted to that file (a link to one is followed:
// the package reaches its files so). Anything else is refused at once with a line naming
// it; the service listens all the same, without readers from the file, or ends with code 1
// when it is its settings, and SIGTERM ends it.
TEST_F(Sondarix, AFileThatIsNoPlainFileIsRefusedAtTheStartAndTheServiceStops)
{
    constexpr std::uintmax_t kReadersBound = 1024 * 1024;
    constexpr std::uintmax_t kSettingsBound = 64 * 1024;
    constexpr std::uintmax_t kStateBound = 1024 * 1024;
    // The readers file is named as the link leads to it, the settings by the name it was given.
    const auto told = [](const std::filesystem::path& file, testsupport::Hostile kind, std::uintmax_t bound) {
        switch (kind) {
        case testsupport::Hostile::Fifo:
            return file.string() + " is a FIFO, not a file";
        case testsupport::Hostile::LinkToDevice:
            return (file.filename() == "readers.conf" ? std::string("/dev/zero") : file.string())
                + " is a device, not a file";
        case testsupport::Hostile::Folder:
            return file.string() + " is a folder, not a file";
        case testsupport::Hostile::OverTheBound:
            return file.string() + " holds more than " + std::to_string(bound) + " bytes";
        }
        return std::string();
    };
    int run = 0;
    for (const testsupport::Hostile kind : testsupport::kHostileKinds) {
        SCOPED_TRACE(testsupport::hostileName(kind));
        // The readers file: no reader is configured.
        {
            const std::filesystem::path folder = m_tmp / ("run" + std::to_string(++run));
            const std::filesystem::path readers = folder / "readers.conf";
            testsupport::makeHostile(readers, kind, kReadersBound);
            ServiceProcess service(
                folder, settings(24, "IdentityProbe = no\nReadersFile = " + readers.string() + "\n"));
            EXPECT_EQ(service.logCount("Sondarix listening on"), 1) << service.log();
            EXPECT_EQ(refresh(service), "NONE");
            EXPECT_EQ(service.logCount("cannot read the readers file: "
                          + told(std::filesystem::canonical(folder) / "readers.conf", kind, kReadersBound)),
                1)
                << service.log();
            EXPECT_EQ(service.logCount("; no reader is configured"), 1) << service.log();
            EXPECT_EQ(service.stop(), 0) << service.log();
        }
        // What it learnt of its readers, which it writes itself: asked again. A link there
        // leads to a file of the test's own, which must stay as it is.
        {
            const std::filesystem::path folder = m_tmp / ("run" + std::to_string(++run));
            const std::filesystem::path state = folder / "known-readers";
            const std::filesystem::path elsewhere = folder / "elsewhere";
            const std::string learnt = "127.0.0.9 24 1 45 7\n";
            if (kind == testsupport::Hostile::LinkToDevice) {
                std::filesystem::create_directories(folder);
                testsupport::writeFile(elsewhere, learnt);
                std::filesystem::create_symlink(elsewhere, state);
            } else {
                testsupport::makeHostile(state, kind, kStateBound);
            }
            testsupport::writeFile(folder / "readers.conf", "ttyUSB9 KEx12 R1\n");
            ServiceProcess service(folder,
                settings(24,
                    "IdentityProbe = no\nReadersFile = " + (folder / "readers.conf").string()
                        + "\nStateFile = " + state.string() + "\n"));
            EXPECT_EQ(service.logCount("Sondarix listening on"), 1) << service.log();
            EXPECT_EQ(refresh(service), "KEx12\t-\tttyUSB9\tR1\r\n");
            EXPECT_EQ(service.logCount("cannot read the state file: "
                          + (kind == testsupport::Hostile::LinkToDevice ? state.string() + " is a link, not a file"
                                                                        : told(state, kind, kStateBound))),
                1)
                << service.log();
            if (kind == testsupport::Hostile::LinkToDevice) {
                // Its state goes to a file of its own in place of the link.
                EXPECT_TRUE(readertest::waitFor([&] { return !std::filesystem::is_symlink(state); }, 10000));
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state)));
                EXPECT_EQ(testsupport::readFile(elsewhere), learnt);
            }
            EXPECT_EQ(service.stop(), 0) << service.log();
        }
        // The settings: it does not start.
        {
            const std::filesystem::path folder = m_tmp / ("run" + std::to_string(++run));
            const std::filesystem::path file = folder / "sondarix.ini";
            testsupport::makeHostile(file, kind, kSettingsBound);
            ServiceProcess service(folder, ServiceProcess::SettingsAt { file, m_servicePort });
            EXPECT_TRUE(readertest::waitFor([&] { return !service.running(); }, 15000));
            EXPECT_EQ(service.stop(), 1) << service.log();
            EXPECT_EQ(service.logCount("cannot read the settings file: " + told(file, kind, kSettingsBound)), 1)
                << service.log();
        }
    }
}

// A reload reads its files as the start does: one that is no plain file within its bound
// is refused, the service goes on answering (without the readers of a refused readers
// file, with those it had when the settings are refused), and SIGTERM still ends it.
TEST_F(Sondarix, AReloadOntoAFileThatIsNoPlainFileKeepsItAnsweringAndStoppable)
{
    int run = 0;
    for (const testsupport::Hostile kind : testsupport::kHostileKinds) {
        SCOPED_TRACE(testsupport::hostileName(kind));
        for (const bool settingsFile : { false, true }) {
            SCOPED_TRACE(settingsFile ? "the settings file" : "the readers file");
            const std::filesystem::path folder = m_tmp / ("run" + std::to_string(++run));
            const std::filesystem::path readers = folder / "readers.conf";
            std::filesystem::create_directories(folder);
            testsupport::writeFile(readers, "ttyUSB9 KEx12 R1\n");
            ServiceProcess service(
                folder, settings(24, "IdentityProbe = no\nReadersFile = " + readers.string() + "\n"));
            ASSERT_TRUE(service.running()) << service.log();
            const std::string listed = "KEx12\t-\tttyUSB9\tR1\r\n";
            ASSERT_EQ(service.ask("Refresh"), listed);

            testsupport::makeHostile(
                settingsFile ? folder / "sondarix.ini" : readers, kind, settingsFile ? 64 * 1024 : 1024 * 1024);
            service.reload();
            EXPECT_TRUE(
                service.waitForLog(settingsFile ? "cannot read the settings file: " : "cannot read the readers file: "))
                << service.log();
            EXPECT_EQ(refresh(service), settingsFile ? listed : "NONE");
            EXPECT_EQ(service.stop(), 0) << service.log();
            EXPECT_EQ(service.logCount("stopping"), 1);
        }
    }
}
