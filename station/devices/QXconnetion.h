#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace quorvel {

// Error numbers of the link, in the Winsock numbering that callers compare against.
namespace LinkError {
inline constexpr int kNone = 0;
inline constexpr int kBadHandle = 10009;
inline constexpr int kAccessDenied = 10013;
inline constexpr int kInvalidArgument = 10022;
inline constexpr int kNotSupported = 10045;
inline constexpr int kAddressInUse = 10048;
inline constexpr int kAddressNotAvailable = 10049;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054; // also: the peer closed the connection
inline constexpr int kAlreadyConnected = 10056;
inline constexpr int kNotConnected = 10057;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kHostUnreachable = 10065;

// Maps an errno value to the numbering above; unknown values become 10000 + errno.
int FromErrno(int err);
// Human-readable text for one of these numbers.
QString Text(int error);
} // namespace LinkError

// A byte pipe to one reader, over TCP or a serial line. Blocking calls with
// per-call time-outs; usable from any thread, but only one caller at a time
// (the owning protocol object serialises its requests).
class TQXSocket {
public:
    virtual ~TQXSocket() = default;
    TQXSocket(const TQXSocket&) = delete;
    TQXSocket& operator=(const TQXSocket&) = delete;

    virtual void SendByte(std::uint8_t value) = 0;
    virtual void SendString(const QByteArray& text) = 0;
    virtual void SendStream(const QByteArray& bytes) = 0;
    // One byte, or 0 after a time-out. LastError() tells which.
    virtual std::uint8_t RecvByte(int timeoutMs) = 0;
    // One line ended by CR LF, returned without the terminator.
    virtual QByteArray RecvString(int timeoutMs) = 0;
    virtual void Close() = 0;
    virtual void Connect(const QString& portName);
    virtual void Reconnect(const QString& a, const QString& b);
    // Discards everything received and not yet read.
    virtual void Purge() = 0;

    [[nodiscard]] int LastError() const { return m_lastError; }
    // 1 when opening the link failed (or was never attempted), 0 once it succeeded.
    [[nodiscard]] int NotConnected() const { return m_notConnected; }
    [[nodiscard]] const QString& Address() const { return m_address; }
    [[nodiscard]] const QString& DeviceId() const { return m_deviceId; }

protected:
    TQXSocket() = default;

    int m_lastError = 0;
    int m_notConnected = 1;
    QString m_address;
    QString m_deviceId;
};

// TCP client link. The socket is a plain POSIX socket so that any thread may use it.
class TCPSocket final : public TQXSocket {
public:
    static constexpr int kConnectTimeoutMs = 3000;

    // Tries the machine's own IPv4 addresses in turn as the local end.
    TCPSocket(const QString& host, const QString& port, const QString& deviceId);
    // The same with a given list of local addresses (an empty list connects unbound).
    TCPSocket(const QString& host, const QString& port, const QString& deviceId, const QStringList& localAddresses);
    ~TCPSocket() override;

    void SendByte(std::uint8_t value) override;
    void SendString(const QByteArray& text) override;
    void SendStream(const QByteArray& bytes) override;
    std::uint8_t RecvByte(int timeoutMs) override;
    QByteArray RecvString(int timeoutMs) override;
    void Close() override;
    void Reconnect(const QString& a, const QString& b) override;
    void Purge() override;

    [[nodiscard]] const QString& Host() const { return m_host; }
    [[nodiscard]] const QString& Port() const { return m_port; }

    // The IPv4 addresses of the interfaces that are up, in the order the system lists them.
    static QStringList LocalIPv4Addresses();
    // The local addresses worth binding to for a reader at `host`: loopback ones only
    // for a reader on loopback, and never for one on the network, where binding to
    // loopback can only fail. The order of `localAddresses` is kept.
    [[nodiscard]] static QStringList LocalAddressesFor(const QString& host, const QStringList& localAddresses);

private:
    void open(const QStringList& localAddresses);
    // One connect attempt; an empty local address leaves the choice to the system.
    [[nodiscard]] int connectFrom(const QString& localAddress);
    [[nodiscard]] bool sendAll(const char* data, std::size_t size);

    QString m_host;
    QString m_port;
    QStringList m_localAddresses;
    int m_fd = -1;
};

// Serial link: 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control.
class SerialSocket final : public TQXSocket {
public:
    SerialSocket(const QString& portName, const QString& deviceId);
    ~SerialSocket() override;

    void SendByte(std::uint8_t value) override;
    void SendString(const QByteArray& text) override;
    void SendStream(const QByteArray& bytes) override;
    std::uint8_t RecvByte(int timeoutMs) override;
    QByteArray RecvString(int timeoutMs) override;
    void Close() override;
    void Connect(const QString& portName) override;
    void Purge() override;

    // The device file of a port name: names without a folder live in /dev.
    static QString DevicePath(const QString& portName);

private:
    void configure();
    [[nodiscard]] bool writeAll(const char* data, std::size_t size);

    int m_fd = -1;
};

class TFactorySocket {
public:
    // TCP to the reader port for a dotted IPv4 quad, otherwise a serial port of that
    // name; nullptr (and a log line) when the link object cannot be made at all.
    static std::unique_ptr<TQXSocket> CreateLink(const QString& address, const QString& deviceId);
};

// Four dot-separated decimal groups of 1 to 3 digits, each at most 255.
bool IsIPv4Address(const QString& text);

} // namespace quorvel
