// The reader link over loopback TCP and over a pty pair made by socat.
#include "DeviceTestSupport.h"

#include "devices/QXconnetion.h"
#include "installation/Installation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quorvel;

namespace {

// A listening socket on 127.0.0.1 with a free port; accepts one peer on demand.
class LoopbackServer {
public:
    explicit LoopbackServer(int backlog = 4, const char* address = "127.0.0.1")
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, backlog) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackServer()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        ::close(m_listen);
    }
    [[nodiscard]] QString port() const { return QString::number(m_port); }
    void accept() { m_peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC); }
    void send(const QByteArray& b) { ASSERT_EQ(::send(m_peer, b.constData(), b.size(), MSG_NOSIGNAL), b.size()); }
    QByteArray receive(int size)
    {
        QByteArray out;
        while (out.size() < size) {
            char buf[256];
            const ssize_t n = ::recv(m_peer, buf, std::min<int>(size - out.size(), sizeof buf), 0);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    void close()
    {
        ::close(m_peer);
        m_peer = -1;
    }
    void reset()
    {
        linger l { 1, 0 }; // close with RST
        ::setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }

private:
    int m_listen = -1;
    int m_peer = -1;
    int m_port = 0;
};

// A connected pty pair made by socat, linked at two names in a temporary folder.
class SocatPair {
public:
    SocatPair()
    {
        a = (m_dir / "ttyA").string();
        b = (m_dir / "ttyB").string();
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string left = "pty,raw,echo=0,link=" + a;
            const std::string right = "pty,raw,echo=0,link=" + b;
            ::execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::filesystem::exists(b))
            throw std::runtime_error("socat did not make its pty pair");
    }
    ~SocatPair()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::string a, b;

private:
    testsupport::TempDir m_dir;
    pid_t m_pid = -1;
};

} // namespace

TEST(DeviceLink, IPv4AddressTest)
{
    const std::pair<const char*, bool> cases[]
        = { { "192.168.1.20", true }, { "127.0.0.1", true }, { "255.255.255.255", true }, { "0.0.0.0", true },
              { "192.168.1.256", false }, { "10.0.0.300", false }, { "192.168.1", false }, { "1.2.3", false },
              { "1.2.3.4.5", false }, { "1.2.3.4 ", false }, { "01.002.3.4", true }, { "1234.1.1.1", false },
              { "COM4", false }, { "\u0661.2.3.4", false }, { "", false }, { "a.b.c.d", false } };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(IsIPv4Address(QString::fromUtf8(text)), expected) << text;
}

TEST(DeviceLink, FactoryChoosesTcpToTheReaderPortOrASerialPortByName)
{
    devicetest::LogCapture log;
    {
        // Nothing listens on port 24 of the loopback: the link exists but is not connected.
        setInstallationForTesting(InstallationSettings());
        auto link = TFactorySocket::CreateLink(QStringLiteral("127.0.0.1"), QStringLiteral("K1"));
        auto* tcp = dynamic_cast<TCPSocket*>(link.get());
        ASSERT_NE(tcp, nullptr);
        EXPECT_EQ(tcp->Port(), QStringLiteral("24"));
        EXPECT_EQ(tcp->Address(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(tcp->DeviceId(), QStringLiteral("K1"));
    }
    {
        LoopbackServer server;
        setInstallationForTesting(InstallationSettings::fromText("ReaderPort = " + server.port().toStdString()));
        auto link = TFactorySocket::CreateLink(QStringLiteral("127.0.0.1"), QStringLiteral("K2"));
        ASSERT_NE(dynamic_cast<TCPSocket*>(link.get()), nullptr);
        EXPECT_EQ(link->NotConnected(), 0);
        EXPECT_TRUE(log.contains("CREATE TCP SOCKET: SUCCESFULL ON 127.0.0.1 WITH LOCAL ")) << log.text();
    }
    for (const char* name : { "192.168.1.256", "192.168.1", "COM4" }) {
        auto link = TFactorySocket::CreateLink(QString::fromLatin1(name), QStringLiteral("K3"));
        ASSERT_NE(dynamic_cast<SerialSocket*>(link.get()), nullptr) << name;
        EXPECT_EQ(link->Address(), QString::fromLatin1(name));
        EXPECT_EQ(link->NotConnected(), 1);
        EXPECT_NE(link->LastError(), 0);
    }
    EXPECT_TRUE(log.contains("Serial device not ready ON COM4. No such file or directory")) << log.text();
    EXPECT_EQ(SerialSocket::DevicePath(QStringLiteral("ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(SerialSocket::DevicePath(QStringLiteral("/dev/pts/3")), QStringLiteral("/dev/pts/3"));
}

TEST(DeviceLink, LoopbackIsBoundOnlyForAReaderOnLoopback)
{
    const QStringList locals { QStringLiteral("127.0.0.1"), QStringLiteral("COM1"), QStringLiteral("10.0.0.5"),
        QStringLiteral("127.0.1.1"), QStringLiteral("192.168.1.7") };
    struct Case {
        const char* host;
        QStringList expected;
    };
    const Case cases[] = {
        { "192.168.1.20", { QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.7") } },
        { "10.0.0.9", { QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.7") } },
        { "127.0.0.1", { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.1.1") } },
        { "127.0.0.3", { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.1.1") } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TCPSocket::LocalAddressesFor(QString::fromLatin1(c.host), locals), c.expected) << c.host;
    EXPECT_TRUE(
        TCPSocket::LocalAddressesFor(QStringLiteral("192.168.1.20"), { QStringLiteral("127.0.0.1") }).isEmpty());
}

TEST(DeviceLink, TriesEachLocalAddressUntilOneConnects)
{
    // A reader on the network: this machine's own address stands in for it.
    QString own;
    for (const QString& a : TCPSocket::LocalIPv4Addresses()) {
        if (!a.startsWith(QStringLiteral("127.")))
            own = a;
    }
    if (own.isEmpty())
        GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    devicetest::LogCapture log;
    LoopbackServer server(4, own.toLatin1().constData());
    // 203.0.113.9 is not an address of this machine: binding to it fails at once. Loopback
    // is not tried for a reader on the network.
    TCPSocket link(own, server.port(), QStringLiteral("K"),
        { QStringLiteral("COM1"), QStringLiteral("203.0.113.9"), QStringLiteral("127.0.0.1"), own });
    EXPECT_EQ(link.NotConnected(), 0);
    EXPECT_EQ(link.LastError(), 0);
    const std::string text = log.text();
    const std::string host = own.toStdString();
    const auto failed = text.find(
        "CREATE TCP SOCKET: ERROR TCPSOCKET Could not connect to server " + host + " WITH LOCAL 203.0.113.9");
    const auto detail = text.find("Cannot assign requested address10049");
    const auto success = text.find("CREATE TCP SOCKET: SUCCESFULL ON " + host + " WITH LOCAL " + host);
    ASSERT_NE(failed, std::string::npos) << text;
    EXPECT_GT(detail, failed);
    ASSERT_NE(success, std::string::npos) << text;
    EXPECT_GT(success, detail);
    EXPECT_EQ(text.find("COM1"), std::string::npos); // not an address: never tried
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text; // loopback: never tried
}

TEST(DeviceLink, NoUsableLocalAddressNeverLooksConnected)
{
    LoopbackServer server;
    TCPSocket onlyForeign(
        QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("K"), { QStringLiteral("203.0.113.9") });
    EXPECT_EQ(onlyForeign.NotConnected(), 1);
    EXPECT_EQ(onlyForeign.LastError(), LinkError::kAddressNotAvailable);

    // No address to bind to at all: connect from wherever the system chooses.
    TCPSocket unbound(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("K"), {});
    EXPECT_EQ(unbound.NotConnected(), 0);

    std::string freePort;
    {
        LoopbackServer gone;
        freePort = gone.port().toStdString();
    }
    TCPSocket refused(QStringLiteral("127.0.0.1"), QString::fromStdString(freePort), QStringLiteral("K"), {});
    EXPECT_EQ(refused.NotConnected(), 1);
    EXPECT_EQ(refused.LastError(), LinkError::kConnectionRefused);
    refused.SendStream(QByteArray("x"));
    EXPECT_EQ(refused.LastError(), LinkError::kNotConnected);
}

TEST(DeviceLink, ConnectGivesUpAfterItsTimeout)
{
    // A full accept queue makes the loopback drop further connection requests, as a
    // reader that has gone away would.
    LoopbackServer server(0);
    std::vector<std::unique_ptr<TCPSocket>> links;
    std::chrono::steady_clock::duration took {};
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        links.push_back(std::make_unique<TCPSocket>(
            QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("K"), QStringList {}));
        took = std::chrono::steady_clock::now() - start;
        if (links.back()->NotConnected())
            break;
    }
    ASSERT_EQ(links.back()->NotConnected(), 1) << "the accept queue never filled";
    EXPECT_EQ(links.back()->LastError(), LinkError::kTimedOut);
    EXPECT_GE(took, std::chrono::milliseconds(TCPSocket::kConnectTimeoutMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(TCPSocket::kConnectTimeoutMs + 2000));
}

TEST(DeviceLink, TcpReceiveTimeoutPurgeAndReset)
{
    devicetest::LogCapture log;
    LoopbackServer server;
    TCPSocket link(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("K"), { QStringLiteral("127.0.0.1") });
    server.accept();
    ASSERT_EQ(link.NotConnected(), 0);

    link.SendByte(13);
    link.SendString(QByteArray("MODBUS\r"));
    link.SendStream(QByteArray("\x40\x00\x01", 3));
    EXPECT_EQ(server.receive(11), QByteArray("\rMODBUS\r\x40\x00\x01", 11));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.RecvByte(100), 0);
    EXPECT_EQ(link.LastError(), LinkError::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

    server.send(QByteArray("old bytes"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.Purge();
    EXPECT_EQ(link.LastError(), 0);
    server.send(QByteArray("\x00\xAB"
                           "line\r\n",
        8));
    EXPECT_EQ(link.RecvByte(500), 0x00);
    EXPECT_EQ(link.LastError(), 0); // a zero byte that arrived, not a time-out
    EXPECT_EQ(link.RecvByte(500), 0xAB);
    EXPECT_EQ(link.RecvString(500), QByteArray("line"));

    server.reset();
    EXPECT_EQ(link.RecvByte(500), LinkError::kConnectionReset & 0xFF);
    EXPECT_EQ(link.LastError(), LinkError::kConnectionReset);
    EXPECT_EQ(log.text().find("ERROR TCPSOCKET"), std::string::npos) << log.text();
}

TEST(DeviceLink, TcpPeerClosingEndsReceivesAndFailsSends)
{
    devicetest::LogCapture log;
    LoopbackServer server;
    TCPSocket link(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("K"), {});
    server.accept();
    server.send(QByteArray("z"));
    server.close();
    EXPECT_EQ(link.RecvByte(500), 'z');
    EXPECT_NE(link.RecvByte(500), 0);
    EXPECT_EQ(link.LastError(), LinkError::kConnectionReset);
    // The first send after the close may still be taken by the system; a later one fails.
    for (int i = 0; i < 5 && link.LastError() == LinkError::kConnectionReset; ++i) {
        link.SendByte(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    link.SendByte(1);
    EXPECT_EQ(link.LastError(), LinkError::kConnectionReset);
    EXPECT_TRUE(log.contains("ERROR TCPSOCKET SENDBYTE: Connection reset by peer")) << log.text();
}

TEST(DeviceLink, SerialLineOverSocatPty)
{
    SocatPair pair;
    devicetest::LogCapture log;
    SerialSocket link(QString::fromStdString(pair.a), QStringLiteral("S1"));
    ASSERT_EQ(link.NotConnected(), 0);
    EXPECT_TRUE(log.contains("SERIAL SOCK SUCCESFULL ON " + pair.a)) << log.text();
    const int far = ::open(pair.b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(far, 0);

    link.SendStream(QByteArray("\x41\x00\xff", 3));
    char got[3] = {};
    std::size_t have = 0;
    while (have < 3) {
        pollfd p { far, POLLIN, 0 };
        ASSERT_GT(::poll(&p, 1, 2000), 0);
        have += static_cast<std::size_t>(::read(far, got + have, 3 - have));
    }
    EXPECT_EQ(QByteArray(got, 3), QByteArray("\x41\x00\xff", 3));

    EXPECT_EQ(link.RecvByte(100), 0);
    EXPECT_EQ(link.LastError(), LinkError::kTimedOut);
    ASSERT_EQ(::write(far, "stale", 5), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    link.Purge();
    EXPECT_EQ(link.LastError(), 0);
    ASSERT_EQ(::write(far, "\x07", 1), 1);
    EXPECT_EQ(link.RecvByte(1000), 0x07);
    EXPECT_EQ(link.LastError(), 0);
    ::close(far);
}
