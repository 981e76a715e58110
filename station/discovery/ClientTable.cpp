#include "discovery/ClientTable.h"

#include "devices/tcpserver.h"
#include "discovery/ReaderRegistry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::discovery {

namespace {

constexpr const char* kRequest = "Refresh";
// A reply being sent may take this many ClientTimeoutMs in all, however slowly the
// client keeps taking it.
constexpr int kReplyTimeouts = 10;

// What a client sent, fit for one log line.
QString printable(const QByteArray& bytes)
{
    QString out;
    for (const char c : bytes.left(60)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    if (bytes.size() > 60)
        out += QStringLiteral("...");
    return out;
}

bool hasUnreadBytes(int fd)
{
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

} // namespace

ClientLines::ClientLines(std::function<void(const QString&)> say)
    : m_say(std::move(say))
{
}

void ClientLines::say(Kind kind, const QString& line, qint64 nowMs)
{
    tell(nowMs);
    Window& w = m_windows[kind];
    if (w.startMs < 0) {
        m_say(line);
        w.startMs = nowMs;
        return;
    }
    ++w.count;
    w.last = line;
}

void ClientLines::tell(qint64 nowMs, bool all)
{
    for (Window& w : m_windows) {
        if (w.startMs < 0 || (!all && nowMs - w.startMs < kWindowMs))
            continue;
        if (w.count == 0) {
            // A quiet minute: the next line is told in full.
            w.startMs = -1;
            continue;
        }
        m_say(w.last + QStringLiteral(" (%1 such in %2 s)").arg(w.count).arg((nowMs - w.startMs + 999) / 1000));
        // A flood that goes on is told once a minute.
        w.startMs = all ? -1 : nowMs;
        w.count = 0;
        w.last.clear();
    }
}

ClientTable::ClientTable(ReaderRegistry& registry, std::function<void(const QString&)> say)
    : m_registry(registry)
    , m_say(say)
    , m_lines(std::move(say))
{
}

ClientTable::~ClientTable()
{
    for (auto it = m_clients.begin(); it != m_clients.end();)
        it = close(it);
}

bool ClientTable::mayMakeWay(const Client& c, qint64 nowMs) const
{
    if (c.hasWholeReply())
        return true;
    if (nowMs - c.quietSinceMs < kQuietBeforeMakingWayMs)
        return false;
    // A request that came since this turn's reads is read at the next turn and answered.
    return c.answered || !hasUnreadBytes(c.fd);
}

bool ClientTable::takesNewClients(qint64 nowMs) const
{
    return m_clients.size() < kMaxClients
        || std::any_of(m_clients.begin(), m_clients.end(), [&](const Client& c) { return mayMakeWay(c, nowMs); });
}

// The client to make way: one that has its whole reply, else the one quiet the longest.
ClientTable::Iterator ClientTable::toMakeWay(qint64 nowMs)
{
    auto best = m_clients.end();
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (!mayMakeWay(*it, nowMs))
            continue;
        if (best == m_clients.end() || (it->hasWholeReply() && !best->hasWholeReply())
            || (it->hasWholeReply() == best->hasWholeReply() && it->quietSinceMs < best->quietSinceMs))
            best = it;
    }
    return best;
}

void ClientTable::watch(std::vector<pollfd>& fds, qint64& wakeMs, qint64 nowMs) const
{
    const bool full = m_clients.size() >= kMaxClients;
    for (const Client& c : m_clients) {
        short events = c.sendsNoMore ? 0 : POLLIN;
        if (c.sent < c.toSend.size())
            events |= POLLOUT;
        fds.push_back({ c.fd, events, 0 });
        wakeMs = std::min(wakeMs, c.deadline);
        // New clients wait until one of these may make way.
        if (full && !c.hasWholeReply() && c.quietSinceMs + kQuietBeforeMakingWayMs > nowMs)
            wakeMs = std::min(wakeMs, c.quietSinceMs + kQuietBeforeMakingWayMs);
    }
}

void ClientTable::serve(const pollfd* polled, qint64 nowMs)
{
    std::size_t index = 0;
    for (auto it = m_clients.begin(); it != m_clients.end(); ++index) {
        const short revents = polled[index].fd == it->fd ? polled[index].revents : 0;
        it = serveClient(*it, revents, nowMs) ? std::next(it) : close(it);
    }
}

void ClientTable::admit(int listener, qint64 nowMs)
{
    while (true) {
        auto makesWay = m_clients.end();
        if (m_clients.size() >= kMaxClients) {
            makesWay = toMakeWay(nowMs);
            if (makesWay == m_clients.end()) {
                m_lines.say(ClientLines::Waiting,
                    QStringLiteral("all %1 places hold clients that asked, or that came less than %2 ms ago; new "
                                   "clients wait their turn")
                        .arg(kMaxClients)
                        .arg(kQuietBeforeMakingWayMs),
                    nowMs);
                return;
            }
        }
        sockaddr_in peer {};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        const QString name = QString::fromLatin1(text) + QLatin1Char(':') + QString::number(ntohs(peer.sin_port));
        if (makesWay != m_clients.end()) {
            const Client& c = *makesWay;
            QString why;
            if (c.hasWholeReply())
                why = QStringLiteral(", which has its whole reply, closed");
            else if (c.answered)
                why = QStringLiteral(", which took %1 of %2 bytes of its reply and then nothing for %3 ms, cut")
                          .arg(c.sent)
                          .arg(c.toSend.size())
                          .arg(nowMs - c.quietSinceMs);
            else
                why = (c.received.isEmpty() ? QStringLiteral(", which sent nothing in %1 ms, dropped")
                                            : QStringLiteral(", which sent no whole request in %1 ms, dropped"))
                          .arg(nowMs - c.acceptedMs);
            m_lines.say(ClientLines::MadeWay,
                QStringLiteral("too many clients at once: ") + c.peer + why + QStringLiteral(" for ") + name, nowMs);
            close(makesWay);
        }
        Client c;
        c.fd = fd;
        c.peer = name;
        c.acceptedMs = c.quietSinceMs = nowMs;
        c.deadline = nowMs + m_timeoutMs;
        m_clients.push_back(std::move(c));
    }
}

ClientTable::Iterator ClientTable::close(Iterator it)
{
    // What the client sent after its request is read away first, so that the close is a
    // plain end of the stream and not a reset.
    char buffer[512];
    for (int i = 0; i < 8 && ::recv(it->fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0; ++i) { }
    ::close(it->fd);
    return m_clients.erase(it);
}

void ClientTable::answer(Client& c, qint64 nowMs)
{
    int leftOut = 0;
    c.toSend = m_registry.reply(nowMs, &leftOut);
    c.answered = true;
    c.quietSinceMs = nowMs;
    // The reply has its own time: it is cut only when the client stops taking it.
    c.deadline = nowMs + m_timeoutMs;
    c.replyCap = nowMs + qint64(kReplyTimeouts) * m_timeoutMs;
    if (leftOut != m_leftOutTold && leftOut > 0)
        m_say(QStringLiteral("%1 readers left out of the reply: the station takes no reply longer than %2 bytes")
                  .arg(leftOut)
                  .arg(TTCPEchoDaemon::kMaxReplyBytes));
    m_leftOutTold = leftOut;
}

// One turn of a client: reads its request, answers it, sends what the socket takes.
// False when the client is done with (closed by the caller); a reply cut short is logged.
bool ClientTable::serveClient(Client& c, short revents, qint64 nowMs)
{
    QString cut; // why the reply ends before its end
    bool done = false;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[512];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0 && !c.answered) {
            c.received.append(buffer, n);
            c.quietSinceMs = nowMs;
            const QByteArray request(kRequest);
            QByteArray word = c.received;
            // "Refresh", and a line end after it from clients that send one.
            while (word.endsWith('\n') || word.endsWith('\r'))
                word.chop(1);
            if (word == request) {
                answer(c, nowMs);
            } else if (!request.startsWith(c.received)) {
                m_lines.say(ClientLines::Refused,
                    QStringLiteral("refused the request \"") + printable(c.received) + QStringLiteral("\" of ")
                        + c.peer,
                    nowMs);
                return false;
            }
        } else if (n == 0 && c.answered && c.sent < c.toSend.size()) {
            c.sendsNoMore = true; // it has said all it will; the rest of its reply still goes
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            // The client is gone, before or after its reply.
            cut = n == 0 ? QStringLiteral("the client went away") : QString::fromLocal8Bit(std::strerror(errno));
            done = true;
        }
    }
    if (!done && c.answered && c.sent < c.toSend.size()) {
        const ssize_t n = ::send(
            c.fd, c.toSend.constData() + c.sent, static_cast<std::size_t>(c.toSend.size() - c.sent), MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += n;
            c.quietSinceMs = nowMs;
            c.deadline = std::min(nowMs + m_timeoutMs, c.replyCap);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            cut = QString::fromLocal8Bit(std::strerror(errno));
            done = true;
        }
        // All sent: the end of the reply is the end of the stream; the client has
        // ClientTimeoutMs more to read it and close, unless its place is needed.
        if (c.sent == c.toSend.size()) {
            ::shutdown(c.fd, SHUT_WR);
            c.deadline = nowMs + m_timeoutMs;
        }
    }
    if (!done && nowMs >= c.deadline) {
        if (!c.answered)
            m_lines.say(ClientLines::NoRequest,
                QStringLiteral("dropped ") + c.peer + QStringLiteral(": no request within %1 ms").arg(m_timeoutMs),
                nowMs);
        else if (nowMs >= c.replyCap)
            cut = QStringLiteral("not taken within %1 ms").arg(qint64(kReplyTimeouts) * m_timeoutMs);
        else
            cut = QStringLiteral("nothing taken for %1 ms").arg(m_timeoutMs);
        done = true;
    }
    if (done && c.answered && c.sent < c.toSend.size())
        m_lines.say(ClientLines::Cut,
            QStringLiteral("the reply to %1 was cut after %2 of %3 bytes: %4")
                .arg(c.peer)
                .arg(c.sent)
                .arg(c.toSend.size())
                .arg(cut),
            nowMs);
    return !done;
}

} // namespace quorvel::discovery
