// The discovery client: reply lines, the reader list it keeps, empty replies, the
// selector lines, and the thread against the fake discovery service and simulators.
#include "ReaderTestSupport.h"

#include "devices/ReaderLock.h"
#include "devices/tcpserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorvel;
using namespace readertest;
using nlohmann::json;
using quorvel::testdoubles::FakeDiscovery;
using quorvel::testdoubles::ReaderSimulator;

namespace {

struct LineCase {
    const char* line;
    const char* name;
    const char* address;
    const char* id;
};

} // namespace

TEST(DiscoveryLines, FieldsOfAReplyLine)
{
    const LineCase cases[] = {
        { "QX3676WLLC\tx\t192.168.1.30\tABC1", "QX3676WLLC", "192.168.1.30", "ABC1" },
        { "KEx12 x 10.0.0.7 K-7", "KEx12", "10.0.0.7", "K-7" },
        { "KEx12\t\tx\t  COM4\tSER 9", "KEx12", "COM4", "9" },
        { "KEx3\tx\t127.0.0.2\t\"id, 7\"", "KEx3", "127.0.0.2", "id, 7" },
        { "KEx3\tx\t127.0.0.2\ta,b", "KEx3", "127.0.0.2", "b" },
        { "KEx3\tx\t127.0.0.2\tid,", "KEx3", "127.0.0.2", "" },
        { "KEx3\tx\t127.0.0.2\t\"say \"\"hi\"\"\"", "KEx3", "127.0.0.2", "say \"hi\"" },
        { "KEx3\tx\t127.0.0.2\tID9   ", "KEx3", "127.0.0.2", "ID9" },
    };
    for (const LineCase& c : cases) {
        const QString line = QString::fromLatin1(c.line);
        EXPECT_EQ(TTCPEchoDaemon::GetLineName(line).toStdString(), c.name) << c.line;
        EXPECT_EQ(TTCPEchoDaemon::GetLineAddress(line).toStdString(), c.address) << c.line;
        EXPECT_EQ(TTCPEchoDaemon::GetLineId(line).toStdString(), c.id) << c.line;
    }
}

namespace {

class Discovery : public ReaderFixture {
protected:
    struct Call {
        std::string address, name, id;
        bool operator==(const Call&) const = default;
    };

    std::unique_ptr<TTCPEchoDaemon> daemonWithSeam(const QString& port = QStringLiteral("1"))
    {
        TTCPEchoDaemon::Options options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = port;
        options.start = false;
        options.createIncubator = [this](const QString& address, const QString& name, const QString& id) {
            m_calls.push_back({ address.toStdString(), name.toStdString(), id.toStdString() });
            auto reader = handMade(name == QLatin1String("Nameless") ? QString() : name, 4, false);
            reader->Address = address;
            reader->DeviceId = id;
            return reader;
        };
        return std::make_unique<TTCPEchoDaemon>(std::move(options));
    }

    std::vector<Call> m_calls;
};

} // namespace

TEST_F(Discovery, NoneAndLinesWithoutAUsableReaderCreateNothing)
{
    auto daemon = daemonWithSeam();
    for (const char* reply : { "NONE", "QX3676WLLC\tx\t0.0.0.0\tA1\r\n", "KEx12\tx\r\n", "\r\n\r\n", "KEx12 x\n",
             "KEx12\tx\t10.0.0.0.0.0\tA2\n" })
        daemon->UpdateIncubatorList(QString::fromLatin1(reply));
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(daemon->IncubatorCount(), 0);
}

TEST_F(Discovery, NewLinesGetReadersAndVanishedReadersAreFreed)
{
    auto daemon = daemonWithSeam();
    const QString both = QStringLiteral("KEx12\tx\t127.0.0.9\tK1\r\nKEx3\tx\t127.0.0.8\t\"id, 7\"\n");
    daemon->UpdateIncubatorList(both);
    EXPECT_EQ(m_calls, (std::vector<Call> { { "127.0.0.9", "KEx12", "K1" }, { "127.0.0.8", "KEx3", "id, 7" } }));
    EXPECT_EQ(daemon->IncubatorCount(), 2);
    // The same reply again: both are known.
    daemon->UpdateIncubatorList(both);
    EXPECT_EQ(m_calls.size(), 2u);
    // Two lines of one key make one reader.
    daemon->UpdateIncubatorList(both + QStringLiteral("DRAVEK\tx\t127.0.0.7\tD1\nDRAVEK\tx\t127.0.0.7\tD1\n"));
    EXPECT_EQ(m_calls.size(), 3u);
    EXPECT_EQ(daemon->IncubatorCount(), 3);

    const std::shared_ptr<TIncubator> gone = daemon->FindIncubator(QStringLiteral("id, 7"));
    ASSERT_TRUE(gone);
    daemon->UpdateIncubatorList(QStringLiteral("KEx12\tx\t127.0.0.9\tK1\nDRAVEK\tx\t127.0.0.7\tD1\n"));
    EXPECT_TRUE(gone->ReadyToRemove);
    EXPECT_FALSE(gone->ModBus);
    EXPECT_TRUE(logged("Remove incubator KEx30045123 ID id, 7"));
    EXPECT_TRUE(logged("Incu removed"));
    // Marked, it still counts until the selector or a pass frees it; it is no longer found.
    EXPECT_EQ(daemon->IncubatorCount(), 3);
    EXPECT_EQ(daemon->FindIncubator(QStringLiteral("id, 7")), nullptr);
    EXPECT_EQ(daemon->GetIncubatorStrings(),
        (QStringList { QStringLiteral("KEx12 127.0.0.9 0045 123"), QStringLiteral("DRAVEK 127.0.0.7 0045 123") }));
    EXPECT_TRUE(logged("GetIncubatorStrings readytoremove KEx30045123"));
    EXPECT_EQ(daemon->IncubatorCount(), 2);

    // Vanished from the reply and freed by the next polling pass.
    daemon->UpdateIncubatorList(QStringLiteral("KEx12\tx\t127.0.0.9\tK1\n"));
    daemon->Updatenonactive();
    EXPECT_TRUE(logged("Updatenonactive readytoremove DRAVEK0045123"));
    EXPECT_EQ(daemon->IncubatorCount(), 1);

    // A reader that comes back gets a new object.
    daemon->UpdateIncubatorList(both);
    EXPECT_EQ(m_calls.size(), 4u);
    const std::shared_ptr<TIncubator> back = daemon->FindIncubator(QStringLiteral("id, 7"));
    ASSERT_TRUE(back);
    EXPECT_NE(back, gone);
    // The object that went out stays usable for whoever still holds it.
    EXPECT_EQ(gone->Model, QStringLiteral("KEx3"));
}

TEST_F(Discovery, ReaderWithoutModelOrWithABrokenLinkIsNotKept)
{
    auto daemon = daemonWithSeam();
    daemon->UpdateIncubatorList(QStringLiteral("Nameless\tx\t127.0.0.9\tN1\nKEx3\tx\t127.0.0.8\tB1\n"));
    EXPECT_EQ(daemon->IncubatorCount(), 1);
    // A reader whose protocol object is gone is removed although its line is still there.
    daemon->GetIncubator(0)->ModBus.reset();
    daemon->UpdateIncubatorList(QStringLiteral("KEx3\tx\t127.0.0.8\tB1\n"));
    EXPECT_TRUE(daemon->GetIncubator(0)->ReadyToRemove);
}

TEST_F(Discovery, SelectorLinesAndListPositions)
{
    auto daemon = daemonWithSeam();
    auto normal = handMade(QStringLiteral("KEx3"), 4, false);
    normal->Address = QStringLiteral("127.0.0.5");
    auto incompatible = handMade(QStringLiteral("KEx12"), 1, false);
    incompatible->ModBus->SetNotCompatible(true);
    auto unnamed = handMade(QStringLiteral("KEx3"), 4, false);
    unnamed->SerialNumber = 0; // not listed: its serie text is "000"
    daemon->AddIncubator(normal);
    daemon->AddIncubator(incompatible);
    daemon->AddIncubator(unnamed);
    EXPECT_EQ(daemon->GetIncubatorStrings(),
        (QStringList { QStringLiteral("KEx3 127.0.0.5 0045 123"), QStringLiteral("KEx12  [!]") }));
    EXPECT_EQ(daemon->GetIncubator(-1), nullptr);
    EXPECT_EQ(daemon->GetIncubator(3), nullptr);
    EXPECT_EQ(daemon->GetIncubator(0), normal);
    EXPECT_EQ(daemon->GetIncubator(2), unnamed);
    daemon->RemoveIncubator(incompatible);
    EXPECT_EQ(daemon->GetIncubator(1), unnamed);
}

TEST_F(Discovery, EmptyRepliesAreCountedAndWarnedAboutFourTimes)
{
    FakeDiscovery service({ "--reply", "" });
    auto daemon = daemonWithSeam(QString::number(service.port()));
    DiscoveryAnswered = true;
    for (int pass = 0; pass < 6; ++pass)
        daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), QString::number(service.port()));
    EXPECT_FALSE(DiscoveryAnswered.load());
    EXPECT_EQ(daemon->EmptyReplies(), 6);
    EXPECT_EQ(logCount("Parece que el servicio est\xc3\xa1 prendido pero la respuesta est\xc3\xa1 vac\xc3\xad"
                       "a"),
        4);
    const auto requests = service.control({ { "cmd", "requests" } })["requests"];
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0]["request"], "Refresh");

    service.control({ { "cmd", "reply" }, { "text", "NONE" } });
    daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), QString::number(service.port()));
    EXPECT_TRUE(DiscoveryAnswered.load());
    EXPECT_EQ(daemon->EmptyReplies(), 0);
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(Discovery, AReplyOverTheBoundIsAnErrorAndChangesNothing)
{
    const std::string line = "KEx3\tx\t127.0.0.2\tID1\r\n";
    const auto padded = [&line](std::size_t total) {
        // Blank lines are skipped, so only the size tells the replies apart.
        std::string text = line;
        text.append(total - line.size(), '\n');
        return text;
    };
    const std::size_t limit = TTCPEchoDaemon::kMaxReplyBytes;
    ASSERT_EQ(limit, 65536u);
    FakeDiscovery service;
    auto daemon = daemonWithSeam(QString::number(service.port()));
    const QString port = QString::number(service.port());

    DiscoveryAnswered = false;
    service.control({ { "cmd", "reply" }, { "text", padded(limit + 1) } });
    daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(daemon->IncubatorCount(), 0);
    EXPECT_FALSE(DiscoveryAnswered.load());
    EXPECT_EQ(daemon->EmptyReplies(), 0);
    EXPECT_EQ(logCount("* Error: the discovery service's reply is longer than 65536 bytes; it is ignored"), 1);

    // Far over the bound: reading stops there.
    service.control({ { "cmd", "reply" }, { "text", padded(4 * limit) } });
    daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(logCount("reply is longer than 65536 bytes"), 2);

    // At the bound itself the reply is taken.
    service.control({ { "cmd", "reply" }, { "text", padded(limit) } });
    daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), port);
    EXPECT_EQ(m_calls, (std::vector<Call> { { "127.0.0.2", "KEx3", "ID1" } }));
    EXPECT_TRUE(DiscoveryAnswered.load());
    EXPECT_EQ(logCount("reply is longer than"), 2);
}

TEST_F(Discovery, ServiceThatCannotBeReachedChangesNothing)
{
    std::uint16_t port = 0;
    {
        // A port nobody listens on.
        FakeDiscovery probe;
        port = static_cast<std::uint16_t>(probe.port());
        probe.stop();
    }
    auto daemon = daemonWithSeam();
    daemon->AddIncubator(handMade(QStringLiteral("KEx3"), 4, false));
    DiscoveryAnswered = false;
    daemon->RefreshIncubators(QStringLiteral("127.0.0.1"), QString::number(port));
    EXPECT_FALSE(DiscoveryAnswered.load());
    EXPECT_EQ(daemon->EmptyReplies(), 0);
    EXPECT_EQ(daemon->IncubatorCount(), 1);
    EXPECT_FALSE(daemon->GetIncubator(0)->ReadyToRemove);
    EXPECT_EQ(logCount("Parece que el servicio"), 0);
}

TEST_F(Discovery, ThreadFindsPollsAndDropsSimulatedReaders)
{
    auto kex = startSim("KEx12", {}, "127.0.0.2");
    // The second reader shares the port on another loopback address.
    std::unique_ptr<ReaderSimulator> teku;
    for (int attempt = 0; attempt < 5 && !teku; ++attempt) {
        try {
            teku = std::make_unique<ReaderSimulator>(
                std::vector<std::string> { "--model", "TEKUPRO", "--frame-gap-ms", "10", "--port",
                    std::to_string(kex->port()), "--serial-number", "124", "--lote", "46" },
                "127.0.0.3");
        } catch (const std::exception&) {
            kex = startSim("KEx12", {}, "127.0.0.2");
        }
    }
    ASSERT_TRUE(teku);
    kex->control({ { "cmd", "insert" }, { "pos", 4 }, { "ticket", 17 } });
    FakeDiscovery service({ "--reply", "KEx12\\tx\\t127.0.0.2\\tK1\\r\\nQXtekuPRO\\tx\\t127.0.0.3\\tT1\\r\\n" });

    TTCPEchoDaemon::Options options;
    options.port = QString::number(service.port());
    auto daemon = std::make_unique<TTCPEchoDaemon>(std::move(options));
    ASSERT_TRUE(waitFor([&] { return daemon->IncubatorCount() == 2; }, 15000));
    EXPECT_EQ(daemon->GetIncubatorStrings(),
        (QStringList { QStringLiteral("KEx12 127.0.0.2 0045 123"), QStringLiteral("TEKUPRO 127.0.0.3 0046 124") }));
    const auto k1 = daemon->FindIncubator(QStringLiteral("K1"));
    ASSERT_TRUE(k1);
    // Polling passes go on reading the readers.
    const auto polled = [&] {
        auto lock = ReaderLock();
        return k1->GoodPolls >= 2;
    };
    EXPECT_TRUE(waitFor(polled, 15000));
    {
        auto lock = ReaderLock();
        EXPECT_EQ(k1->Samples[3].ticketId, 17);
    }

    service.control({ { "cmd", "reply" }, { "text", "QXtekuPRO\tx\t127.0.0.3\tT1\r\n" } });
    ASSERT_TRUE(waitFor([&] { return daemon->IncubatorCount() == 1; }, 15000));
    EXPECT_EQ(daemon->FindIncubator(QStringLiteral("K1")), nullptr);
    EXPECT_TRUE(daemon->FindIncubator(QStringLiteral("T1")));
    {
        auto lock = ReaderLock();
        EXPECT_TRUE(k1->ReadyToRemove);
    }

    const auto t0 = std::chrono::steady_clock::now();
    daemon.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(Discovery, StopEndsTheThreadsWaitsAtOnce)
{
    FakeDiscovery service;
    TTCPEchoDaemon::Options options;
    options.port = QString::number(service.port());
    options.pauseMs = 10000; // the production pause
    auto daemon = std::make_unique<TTCPEchoDaemon>(std::move(options));
    ASSERT_TRUE(waitFor([&] { return !service.control({ { "cmd", "requests" } })["requests"].empty(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // inside the pause now
    const auto t0 = std::chrono::steady_clock::now();
    daemon.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}

TEST_F(Discovery, StopEndsAWaitForTheServicesReply)
{
    FakeDiscovery service({ "--hold", "30" });
    TTCPEchoDaemon::Options options;
    options.port = QString::number(service.port());
    options.replyTimeoutMs = 5000; // the production silence
    auto daemon = std::make_unique<TTCPEchoDaemon>(std::move(options));
    ASSERT_TRUE(waitFor([&] { return !service.control({ { "cmd", "requests" } })["requests"].empty(); }, 10000));
    const auto t0 = std::chrono::steady_clock::now();
    daemon.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(logCount("Parece que el servicio"), 0); // a stop is no empty reply
}
