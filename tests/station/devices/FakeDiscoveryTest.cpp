// The discovery stand-in that the discovery client's tests will talk to.
#include "SimClient.h"

#include "devices/QXconnetion.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace quorvel;
using nlohmann::json;
using quorvel::testdoubles::FakeDiscovery;

namespace {

// One exchange as the discovery client makes it: connect, "Refresh", read until closed.
QByteArray refresh(int port, int silenceMs = 2000)
{
    TCPSocket link(QStringLiteral("127.0.0.1"), QString::number(port), QStringLiteral("D"), {});
    EXPECT_EQ(link.NotConnected(), 0);
    link.SendString(QByteArray("Refresh"));
    QByteArray reply;
    for (;;) {
        const std::uint8_t b = link.RecvByte(silenceMs);
        if (link.LastError() != 0)
            break;
        reply.append(static_cast<char>(b));
    }
    return reply;
}

} // namespace

TEST(FakeDiscovery, AnswersScriptedRepliesInTurnAndRecordsRequests)
{
    FakeDiscovery service;
    const std::string lines = "QX3676WLLC\tx\t127.0.0.2\tABC1\r\nKEx3\tx\t0.0.0.0\tZ9\r\nbroken\tline\r\n";
    service.control({ { "cmd", "queue" },
        { "replies", json::array({ "NONE", lines, json { { "lines", { "TEKUPRO\t-\tCOM3\t\"id, 7\"" } } }, "" }) } });
    EXPECT_EQ(refresh(service.port()), QByteArray("NONE"));
    EXPECT_EQ(refresh(service.port()), QByteArray::fromStdString(lines));
    EXPECT_EQ(refresh(service.port()), QByteArray("TEKUPRO\t-\tCOM3\t\"id, 7\"\r\n"));
    EXPECT_EQ(refresh(service.port()), QByteArray()); // an empty reply: closed at once
    EXPECT_EQ(refresh(service.port()), QByteArray()); // the last reply repeats
    const json requests = service.control({ { "cmd", "requests" } })["requests"];
    ASSERT_EQ(requests.size(), 5u);
    for (const auto& r : requests)
        EXPECT_EQ(r["request"], "Refresh");
}

TEST(FakeDiscovery, HeldConnectionSendsNothingUntilItCloses)
{
    FakeDiscovery service;
    service.control({ { "cmd", "reply" }, { "text", "NONE" }, { "hold", 1.5 } });
    const auto start = std::chrono::steady_clock::now();
    // A client that gives up after 500 ms of silence gets nothing.
    EXPECT_EQ(refresh(service.port(), 500), QByteArray());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_EQ(refresh(service.port(), 3000), QByteArray("NONE"));
}
