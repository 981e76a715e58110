#include "devices/QXconnetion.h"

#include "data/base/Log.h"
#include "installation/Installation.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is readable or the time is up. Returns 1 readable, 0 time-out,
// -1 error (errno set).
int waitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p { fd, POLLIN, 0 };
        const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r > 0 ? 1 : 0;
    }
}

Clock::time_point deadlineIn(int timeoutMs)
{
    return Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

std::uint8_t lowByte(int error)
{
    return static_cast<std::uint8_t>(error & 0xFF);
}

} // namespace

// ---- error numbers --------------------------------------------------------------

int LinkError::FromErrno(int err)
{
    switch (err) {
    case 0:
        return kNone;
    case EAGAIN:
    case ETIMEDOUT:
        return kTimedOut;
    case ECONNRESET:
    case EPIPE:
        return kConnectionReset;
    case ECONNABORTED:
        return kConnectionAborted;
    case EISCONN:
        return kAlreadyConnected;
    case ENOTCONN:
        return kNotConnected;
    case ECONNREFUSED:
        return kConnectionRefused;
    case EHOSTUNREACH:
        return kHostUnreachable;
    case ENETUNREACH:
        return kNetworkUnreachable;
    case EADDRINUSE:
        return kAddressInUse;
    case EADDRNOTAVAIL:
        return kAddressNotAvailable;
    case EINVAL:
        return kInvalidArgument;
    case EBADF:
        return kBadHandle;
    case EACCES:
    case EPERM:
        return kAccessDenied;
    default:
        return 10000 + err;
    }
}

QString LinkError::Text(int error)
{
    switch (error) {
    case kNone:
        return QStringLiteral("OK");
    case kTimedOut:
        return QStringLiteral("Connection timed out");
    case kConnectionReset:
        return QStringLiteral("Connection reset by peer");
    case kConnectionAborted:
        return QStringLiteral("Software caused connection abort");
    case kAlreadyConnected:
        return QStringLiteral("Socket is already connected");
    case kNotConnected:
        return QStringLiteral("Socket is not connected");
    case kConnectionRefused:
        return QStringLiteral("Connection refused");
    case kHostUnreachable:
        return QStringLiteral("No route to host");
    case kNetworkUnreachable:
        return QStringLiteral("Network is unreachable");
    case kAddressInUse:
        return QStringLiteral("Address already in use");
    case kAddressNotAvailable:
        return QStringLiteral("Cannot assign requested address");
    case kInvalidArgument:
        return QStringLiteral("Invalid argument");
    case kBadHandle:
        return QStringLiteral("Bad file descriptor");
    case kAccessDenied:
        return QStringLiteral("Permission denied");
    case kNotSupported:
        return QStringLiteral("Operation not supported");
    default:
        if (error > 10000)
            return QString::fromLocal8Bit(std::strerror(error - 10000));
        return QStringLiteral("Error %1").arg(error);
    }
}

// ---- base -----------------------------------------------------------------------

void TQXSocket::Connect(const QString&)
{
    m_lastError = LinkError::kNotSupported;
}

void TQXSocket::Reconnect(const QString&, const QString&)
{
    m_lastError = LinkError::kNotSupported;
}

bool IsIPv4Address(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (m.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

// ---- TCP --------------------------------------------------------------------------

TCPSocket::TCPSocket(const QString& host, const QString& port, const QString& deviceId)
    : TCPSocket(host, port, deviceId, LocalIPv4Addresses())
{
}

TCPSocket::TCPSocket(
    const QString& host, const QString& port, const QString& deviceId, const QStringList& localAddresses)
    : m_host(host)
    , m_port(port)
    , m_localAddresses(localAddresses)
{
    m_deviceId = deviceId;
    m_address = host;
    open(m_localAddresses);
}

TCPSocket::~TCPSocket()
{
    Close();
}

QStringList TCPSocket::LocalIPv4Addresses()
{
    QStringList out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            out.append(QString::fromLatin1(text));
    }
    ::freeifaddrs(list);
    return out;
}

namespace {

bool isLoopback(const QString& address)
{
    return IsIPv4Address(address) && address.section(QLatin1Char('.'), 0, 0).toInt() == 127;
}

} // namespace

QStringList TCPSocket::LocalAddressesFor(const QString& host, const QStringList& localAddresses)
{
    const bool loopbackReader = isLoopback(host);
    QStringList out;
    for (const QString& local : localAddresses) {
        if (IsIPv4Address(local) && isLoopback(local) == loopbackReader)
            out.append(local);
    }
    return out;
}

void TCPSocket::open(const QStringList& localAddresses)
{
    m_notConnected = 1;
    bool tried = false;
    QStringList candidates = LocalAddressesFor(m_host, localAddresses);
    if (candidates.isEmpty())
        candidates = localAddresses; // nothing of the reader's kind: as before, each in turn
    for (const QString& local : candidates) {
        if (!IsIPv4Address(local))
            continue;
        tried = true;
        const int error = connectFrom(local);
        m_lastError = error;
        if (error == 0) {
            Log(2,
                QStringLiteral("CREATE TCP SOCKET: SUCCESFULL ON ") + m_host + QStringLiteral(" WITH LOCAL ") + local);
            m_notConnected = 0;
            return;
        }
        Log(2,
            QStringLiteral("CREATE TCP SOCKET: ERROR TCPSOCKET Could not connect to server ") + m_host
                + QStringLiteral(" WITH LOCAL ") + local);
        Log(2, LinkError::Text(error) + QString::number(error));
        Close();
    }
    if (tried)
        return;
    // No usable local address to bind to: let the system choose the local end.
    const int error = connectFrom(QString());
    m_lastError = error;
    if (error == 0) {
        QString local = QStringLiteral("0.0.0.0");
        sockaddr_in own {};
        socklen_t len = sizeof own;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&own), &len) == 0
            && ::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text))
            local = QString::fromLatin1(text);
        Log(2, QStringLiteral("CREATE TCP SOCKET: SUCCESFULL ON ") + m_host + QStringLiteral(" WITH LOCAL ") + local);
        m_notConnected = 0;
        return;
    }
    Log(2, QStringLiteral("CREATE TCP SOCKET: ERROR TCPSOCKET Could not connect to server ") + m_host);
    Log(2, LinkError::Text(error) + QString::number(error));
    Close();
}

int TCPSocket::connectFrom(const QString& localAddress)
{
    Close();
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* target = nullptr;
    const QByteArray host = m_host.toUtf8();
    const QByteArray port = m_port.toUtf8();
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &target) != 0 || !target)
        return LinkError::kHostUnreachable;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(target, &::freeaddrinfo);

    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return LinkError::FromErrno(errno);
    if (!localAddress.isEmpty()) {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = 0;
        if (::inet_pton(AF_INET, localAddress.toLatin1().constData(), &local.sin_addr) != 1)
            return LinkError::kAddressNotAvailable;
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return LinkError::FromErrno(errno);
    }
    // Connect without blocking so that an unreachable reader costs seconds, not minutes.
    const int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(m_fd, target->ai_addr, target->ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            return LinkError::FromErrno(errno);
        const auto deadline = deadlineIn(kConnectTimeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p { m_fd, POLLOUT, 0 };
            const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return LinkError::FromErrno(errno);
            if (r == 0)
                return LinkError::kTimedOut;
            break;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            return LinkError::FromErrno(errno);
        if (soError != 0)
            return LinkError::FromErrno(soError);
    }
    ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A peer that stops reading must not hold a sender for ever.
    timeval sendTimeout { 5, 0 };
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    return 0;
}

bool TCPSocket::sendAll(const char* data, std::size_t size)
{
    if (m_fd < 0) {
        m_lastError = LinkError::kNotConnected;
        return false;
    }
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(m_fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_lastError = LinkError::FromErrno(errno);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    m_lastError = 0;
    return true;
}

void TCPSocket::SendByte(std::uint8_t value)
{
    const char c = static_cast<char>(value);
    if (!sendAll(&c, 1))
        Log(2, QStringLiteral("ERROR TCPSOCKET SENDBYTE: ") + LinkError::Text(m_lastError));
}

void TCPSocket::SendString(const QByteArray& text)
{
    if (!sendAll(text.constData(), static_cast<std::size_t>(text.size())))
        Log(2, QStringLiteral("ERROR TCPSOCKET SENDSTR: ") + LinkError::Text(m_lastError));
}

void TCPSocket::SendStream(const QByteArray& bytes)
{
    (void)sendAll(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::uint8_t TCPSocket::RecvByte(int timeoutMs)
{
    if (m_fd < 0) {
        m_lastError = LinkError::kNotConnected;
        return lowByte(m_lastError);
    }
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        const int ready = waitReadable(m_fd, deadline);
        if (ready == 0) {
            m_lastError = LinkError::kTimedOut;
            return 0;
        }
        if (ready < 0) {
            m_lastError = LinkError::FromErrno(errno);
            return lowByte(m_lastError);
        }
        unsigned char byte = 0;
        const ssize_t n = ::recv(m_fd, &byte, 1, 0);
        if (n == 1) {
            m_lastError = 0;
            return byte;
        }
        if (n == 0) {
            m_lastError = LinkError::kConnectionReset;
            return lowByte(m_lastError);
        }
        if (errno == EINTR || errno == EAGAIN)
            continue;
        m_lastError = LinkError::FromErrno(errno);
        return lowByte(m_lastError);
    }
}

QByteArray TCPSocket::RecvString(int timeoutMs)
{
    QByteArray line;
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const std::uint8_t byte = RecvByte(static_cast<int>(left > 0 ? left : 0));
        if (m_lastError != 0)
            break;
        line.append(static_cast<char>(byte));
        if (line.endsWith("\r\n")) {
            line.chop(2);
            return line;
        }
    }
    if (m_lastError != LinkError::kTimedOut)
        Log(2, QStringLiteral("ERROR TCPSOCKET RECVSTR: ") + LinkError::Text(m_lastError));
    return {};
}

void TCPSocket::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void TCPSocket::Reconnect(const QString&, const QString&)
{
    open(m_localAddresses);
}

void TCPSocket::Purge()
{
    if (m_fd < 0) {
        m_lastError = LinkError::kNotConnected;
        Log(2, QStringLiteral("ERROR TCPSOCKET PURGE: ") + LinkError::Text(m_lastError));
        return;
    }
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // A closed connection shows itself at the next receive.
            m_lastError = 0;
            return;
        }
        m_lastError = LinkError::FromErrno(errno);
        Log(2, QStringLiteral("ERROR TCPSOCKET PURGE: ") + LinkError::Text(m_lastError));
        return;
    }
}

// ---- serial -------------------------------------------------------------------------

SerialSocket::SerialSocket(const QString& portName, const QString& deviceId)
{
    m_deviceId = deviceId;
    m_address = portName;
    Connect(portName);
}

SerialSocket::~SerialSocket()
{
    Close();
}

QString SerialSocket::DevicePath(const QString& portName)
{
    return portName.contains(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
}

void SerialSocket::Connect(const QString& portName)
{
    Close();
    const QByteArray path = DevicePath(portName).toLocal8Bit();
    m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd >= 0 && !::isatty(m_fd)) {
        ::close(m_fd);
        m_fd = -1;
        errno = ENOTTY;
    }
    if (m_fd >= 0) {
        m_lastError = 0;
        Log(2, QStringLiteral("SERIAL SOCK SUCCESFULL ON ") + portName);
        m_notConnected = 0;
    } else {
        m_lastError = LinkError::FromErrno(errno);
        Log(2,
            QStringLiteral("Serial device not ready ON ") + portName + QStringLiteral(". ")
                + LinkError::Text(m_lastError));
        m_notConnected = 1;
        Close();
    }
    configure();
}

void SerialSocket::configure()
{
    if (m_fd < 0)
        return;
    termios tio {};
    if (::tcgetattr(m_fd, &tio) != 0) {
        m_lastError = LinkError::FromErrno(errno);
        return;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
        m_lastError = LinkError::FromErrno(errno);
    // Reads wait in poll(); writes may block until the line takes the bytes.
    const int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool SerialSocket::writeAll(const char* data, std::size_t size)
{
    if (m_fd < 0) {
        m_lastError = LinkError::kNotConnected;
        return false;
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(m_fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_lastError = LinkError::FromErrno(errno);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    m_lastError = 0;
    return true;
}

void SerialSocket::SendByte(std::uint8_t value)
{
    const char c = static_cast<char>(value);
    (void)writeAll(&c, 1);
}

void SerialSocket::SendString(const QByteArray& text)
{
    (void)writeAll(text.constData(), static_cast<std::size_t>(text.size()));
}

void SerialSocket::SendStream(const QByteArray& bytes)
{
    (void)writeAll(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::uint8_t SerialSocket::RecvByte(int timeoutMs)
{
    if (m_fd < 0) {
        m_lastError = LinkError::kNotConnected;
        return 0;
    }
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        const int ready = waitReadable(m_fd, deadline);
        if (ready == 0) {
            m_lastError = LinkError::kTimedOut;
            return 0;
        }
        if (ready < 0) {
            m_lastError = LinkError::FromErrno(errno);
            return 0;
        }
        unsigned char byte = 0;
        const ssize_t n = ::read(m_fd, &byte, 1);
        if (n == 1) {
            m_lastError = 0;
            return byte;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of file or an error: the other side of the line is gone.
        m_lastError = n == 0 ? LinkError::kConnectionReset : LinkError::FromErrno(errno);
        return 0;
    }
}

QByteArray SerialSocket::RecvString(int timeoutMs)
{
    QByteArray line;
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const std::uint8_t byte = RecvByte(static_cast<int>(left > 0 ? left : 0));
        if (m_lastError != 0)
            return {};
        line.append(static_cast<char>(byte));
        if (line.endsWith("\r\n")) {
            line.chop(2);
            return line;
        }
    }
}

void SerialSocket::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void SerialSocket::Purge()
{
    if (m_fd < 0) {
        m_lastError = LinkError::kNotConnected;
        return;
    }
    m_lastError = ::tcflush(m_fd, TCIFLUSH) == 0 ? 0 : LinkError::FromErrno(errno);
}

// ---- factory -------------------------------------------------------------------------

std::unique_ptr<TQXSocket> TFactorySocket::CreateLink(const QString& address, const QString& deviceId)
{
    try {
        if (IsIPv4Address(address))
            return std::make_unique<TCPSocket>(address, QString::number(installation().readerPort()), deviceId);
        return std::make_unique<SerialSocket>(address, deviceId);
    } catch (const std::exception& e) {
        Log(2, QStringLiteral("Algo sucedio en la creacion del socket: ") + QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
}

} // namespace quorvel
