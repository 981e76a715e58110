#include "discovery/DiscoveryService.h"

#include "data/base/Log.h"
#include "devices/ReaderSleep.h"
#include "discovery/LinkWatch.h"
#include "discovery/Prober.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::discovery {

namespace {

constexpr const char* kRequest = "Refresh";
constexpr std::size_t kMaxClients = 64;
// Room for a burst of clients: a client waiting in the kernel's queue is taken at the
// next turn, one refused there tries again only a second later.
constexpr int kListenBacklog = 256;
// A reply being sent may take this many ClientTimeoutMs in all, however slowly the
// client keeps taking it.
constexpr int kReplyTimeouts = 10;
constexpr qint64 kFullTellMs = 60000;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void say(const QString& text)
{
    Log(2, text);
}

QString resolvedPath(const std::filesystem::path& folder, const std::string& path)
{
    const std::filesystem::path p(path);
    return QString::fromStdString((p.is_absolute() ? p : folder / p).string());
}

qint64 msSetting(const InstallationSettings& s, const char* key, qint64 fallback)
{
    const int v = s.intValue(key, static_cast<int>(fallback));
    return v >= 0 ? v : fallback;
}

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

struct Client {
    int fd = -1;
    QString peer;
    qint64 acceptedMs = 0;
    QByteArray received;
    QByteArray toSend;
    qsizetype sent = 0;
    bool answered = false; // the reply is on its way; what else comes is read and dropped
    bool evicted = false; // it made way for a new client; closed at its turn
    bool sendsNoMore = false; // it closed its side after the request; it still reads
    qint64 deadline = 0; // for the request; once answered, ClientTimeoutMs after the client last took bytes
    qint64 replyCap = 0; // the latest end of the reply
};

// The client to make way for a new one when the table is full: the one that has waited
// longest without sending anything, else the one that has waited longest in the middle of
// its request. A client that sent its request is never dropped for another.
std::list<Client>::iterator clientToDrop(std::list<Client>& clients)
{
    auto best = clients.end();
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        if (it->evicted || it->answered)
            continue;
        if (best == clients.end() || (it->received.isEmpty() && !best->received.isEmpty())
            || (it->received.isEmpty() == best->received.isEmpty() && it->acceptedMs < best->acceptedMs))
            best = it;
    }
    return best;
}

// One turn of a client: reads its request, answers it, sends what the socket takes.
// False when the client is done with (closed by the caller); a reply cut short is logged.
bool serveClient(Client& c, short revents, int timeoutMs, ReaderRegistry& registry, int& leftOutTold)
{
    QString cut; // why the reply ends before its end
    bool done = false;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[512];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0 && !c.answered) {
            c.received.append(buffer, n);
            const QByteArray request(kRequest);
            QByteArray word = c.received;
            // "Refresh", and a line end after it from clients that send one.
            while (word.endsWith('\n') || word.endsWith('\r'))
                word.chop(1);
            if (word == request) {
                int leftOut = 0;
                const qint64 now = nowMs();
                c.toSend = registry.reply(now, &leftOut);
                c.answered = true;
                // The reply has its own time: it is cut only when the client stops taking it.
                c.deadline = now + timeoutMs;
                c.replyCap = now + qint64(kReplyTimeouts) * timeoutMs;
                if (leftOut != leftOutTold && leftOut > 0)
                    say(QStringLiteral("%1 readers left out of the reply: the station takes no reply longer than %2 "
                                       "bytes")
                            .arg(leftOut)
                            .arg(TTCPEchoDaemon::kMaxReplyBytes));
                leftOutTold = leftOut;
            } else if (!request.startsWith(c.received)) {
                say(QStringLiteral("refused the request \"") + printable(c.received) + QStringLiteral("\" of ")
                    + c.peer);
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
            c.deadline = std::min(nowMs() + timeoutMs, c.replyCap);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            cut = QString::fromLocal8Bit(std::strerror(errno));
            done = true;
        }
        // All sent: the end of the reply is the end of the stream; the client has
        // ClientTimeoutMs more to read it and close.
        if (c.sent == c.toSend.size()) {
            ::shutdown(c.fd, SHUT_WR);
            c.deadline = nowMs() + timeoutMs;
        }
    }
    if (!done && nowMs() >= c.deadline) {
        if (!c.answered)
            say(QStringLiteral("dropped ") + c.peer + QStringLiteral(": no request within %1 ms").arg(timeoutMs));
        else if (nowMs() >= c.replyCap)
            cut = QStringLiteral("not taken within %1 ms").arg(qint64(kReplyTimeouts) * timeoutMs);
        else
            cut = QStringLiteral("nothing taken for %1 ms").arg(timeoutMs);
        done = true;
    }
    if (done && c.answered && c.sent < c.toSend.size())
        say(QStringLiteral("the reply to %1 was cut after %2 of %3 bytes: %4")
                .arg(c.peer)
                .arg(c.sent)
                .arg(c.toSend.size())
                .arg(cut));
    return !done;
}

} // namespace

ServiceSettings ServiceSettings::from(const InstallationSettings& s, const std::filesystem::path& folder)
{
    ServiceSettings out;
    out.listenHost = QString::fromStdString(s.discoveryHost());
    out.listenPort = s.discoveryPort();
    out.readersFile = resolvedPath(folder, s.value("ReadersFile", "readers.conf"));
    const QString probe = QString::fromStdString(s.value("IdentityProbe", "yes")).trimmed().toLower();
    out.identityProbe = !(probe == QLatin1String("no") || probe == QLatin1String("false") || probe == QLatin1String("0")
        || probe == QLatin1String("off"));
    out.sweepRanges = QString::fromStdString(s.value("SweepRanges", ""));
    out.readerPort = s.readerPort();
    out.probeIntervalMs = std::max<qint64>(msSetting(s, "ProbeIntervalMs", out.probeIntervalMs), 10);
    out.readerIdleMs = msSetting(s, "ReaderIdleMs", out.readerIdleMs);
    out.clientTimeoutMs = static_cast<int>(std::max<qint64>(msSetting(s, "ClientTimeoutMs", out.clientTimeoutMs), 1));
    if (const std::optional<std::string> state = s.raw("StateFile")) {
        out.stateFile = state->empty() ? QString() : resolvedPath(folder, *state);
    } else if (const char* dir = std::getenv("STATE_DIRECTORY"); dir && *dir) {
        // systemd's StateDirectory=; the first of a list.
        out.stateFile = QString::fromLocal8Bit(dir).section(QLatin1Char(':'), 0, 0) + QStringLiteral("/known-readers");
    }
    return out;
}

DiscoveryService::DiscoveryService(std::filesystem::path settingsFile)
    : m_settingsFile(std::move(settingsFile))
    , m_folder(applicationDir())
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

DiscoveryService::~DiscoveryService()
{
    m_stop = true;
    if (m_prober.joinable()) {
        m_probeWake.notify_all();
        m_prober.join();
    }
    if (m_reloader.joinable()) {
        {
            std::lock_guard lock(m_reloadMutex);
        }
        m_reloadWake.notify_all();
        m_reloader.join();
    }
    for (const int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

void DiscoveryService::requestStop() noexcept
{
    const char c = 'S';
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], &c, 1);
}

void DiscoveryService::requestReload() noexcept
{
    const char c = 'R';
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], &c, 1);
}

bool DiscoveryService::loadSettings(bool first)
{
    InstallationSettings settings;
    try {
        settings = InstallationSettings::fromFile(m_settingsFile);
    } catch (const std::exception& e) {
        say(QStringLiteral("cannot read the settings file ") + QString::fromStdString(m_settingsFile.string())
            + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return false;
    }
    ServiceSettings next = ServiceSettings::from(settings, m_folder);
    std::lock_guard lock(m_settingsMutex);
    if (first) {
        // The reader protocol (session constant, port, waits) as the station's own code reads it.
        setInstallation(settings);
    } else {
        // The address and the protocol stay as the service started.
        next.listenHost = m_settings.listenHost;
        next.listenPort = m_settings.listenPort;
        next.readerPort = m_settings.readerPort;
        next.stateFile = m_settings.stateFile;
    }
    m_settings = next;
    return true;
}

void DiscoveryService::loadReaders()
{
    ServiceSettings s;
    {
        std::lock_guard lock(m_settingsMutex);
        s = m_settings;
    }
    ReadersFile file;
    QFile in(s.readersFile);
    if (in.open(QIODevice::ReadOnly)) {
        file = ParseReadersFile(QString::fromUtf8(in.readAll()));
    } else {
        say(QStringLiteral("cannot read the readers file ") + s.readersFile + QStringLiteral(": ") + in.errorString()
            + QStringLiteral("; no reader is configured"));
    }
    for (const QString& problem : file.problems)
        say(QStringLiteral("readers file ") + s.readersFile + QLatin1Char(' ') + problem
            + QStringLiteral("; line skipped"));
    const SweepAddresses sweep = ParseSweepRanges(s.sweepRanges);
    for (const QString& problem : sweep.problems)
        say(QStringLiteral("SweepRanges ") + problem + QStringLiteral("; range skipped"));
    m_registry.configure(file.readers, sweep.addresses, s.readerPort);
    say(QStringLiteral("%1 readers from %2, %3 addresses to sweep")
            .arg(file.readers.size())
            .arg(s.readersFile)
            .arg(sweep.addresses.size()));
}

int DiscoveryService::run()
{
    if (m_wake[0] < 0) {
        say(QStringLiteral("cannot start: no pipe"));
        return 1;
    }
    if (!loadSettings(true))
        return 1;
    loadReaders();
    ServiceSettings s;
    {
        std::lock_guard lock(m_settingsMutex);
        s = m_settings;
    }
    if (!s.stateFile.isEmpty()) {
        QFile state(s.stateFile);
        if (state.open(QIODevice::ReadOnly))
            m_registry.restoreState(state.readAll());
    }

    // The configured address only.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(s.listenPort));
    const QString where = s.listenHost + QLatin1Char(':') + QString::number(s.listenPort);
    if (::inet_pton(AF_INET, s.listenHost.toLatin1().constData(), &address.sin_addr) != 1) {
        say(QStringLiteral("cannot listen on ") + where + QStringLiteral(": DiscoveryHost is not an IPv4 address"));
        return 1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
        || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, kListenBacklog) != 0) {
        say(QStringLiteral("cannot listen on ") + where + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno)));
        if (listener >= 0)
            ::close(listener);
        return 1;
    }
    say(QStringLiteral("Sondarix listening on ") + where);

    m_prober = std::thread([this] { probeLoop(); });
    m_reloader = std::thread([this] { reloadLoop(); });
    serve(listener);
    ::close(listener);

    say(QStringLiteral("stopping"));
    {
        // The probe under way ends at its next wait.
        ReaderSleepsCancelled cancelled;
        {
            std::lock_guard lock(m_probeMutex);
            m_stop = true;
        }
        m_probeWake.notify_all();
        {
            std::lock_guard lock(m_reloadMutex);
        }
        m_reloadWake.notify_all();
        m_prober.join();
        m_reloader.join();
    }
    return 0;
}

void DiscoveryService::serve(int listener)
{
    std::list<Client> clients;
    std::size_t evictedCount = 0;
    qint64 fullToldMs = -1; // "too many clients" is said at most once a minute
    int fullSinceTold = 0;
    int leftOutTold = 0;
    const auto closeClient = [&](std::list<Client>::iterator it) {
        if (it->evicted)
            --evictedCount;
        ::close(it->fd);
        return clients.erase(it);
    };
    while (true) {
        int timeoutMs;
        {
            std::lock_guard lock(m_settingsMutex);
            timeoutMs = m_settings.clientTimeoutMs;
        }
        std::vector<pollfd> fds;
        fds.push_back({ m_wake[0], POLLIN, 0 });
        fds.push_back({ listener, POLLIN, 0 });
        qint64 next = nowMs() + 1000;
        for (const Client& c : clients) {
            short events = c.sendsNoMore ? 0 : POLLIN;
            if (c.sent < c.toSend.size())
                events |= POLLOUT;
            fds.push_back({ c.fd, events, 0 });
            next = std::min(next, c.deadline);
        }
        const int wait = static_cast<int>(std::max<qint64>(0, next - nowMs()));
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
            return;

        if (fds[0].revents & POLLIN) {
            char requests[16];
            const ssize_t n = ::read(m_wake[0], requests, sizeof requests);
            bool reload = false;
            for (ssize_t i = 0; i < n; ++i) {
                if (requests[i] == 'S') {
                    for (auto it = clients.begin(); it != clients.end();)
                        it = closeClient(it);
                    return;
                }
                reload = reload || requests[i] == 'R';
            }
            if (reload) {
                // Read away from here: the file may be long, and a Refresh is answered meanwhile.
                {
                    std::lock_guard lock(m_reloadMutex);
                    m_reloadRequested = true;
                }
                m_reloadWake.notify_all();
            }
        }

        if (fds[1].revents & POLLIN) {
            // As many as the table holds in one turn, so the clients already in it get theirs.
            for (std::size_t taken = 0; taken < kMaxClients; ++taken) {
                sockaddr_in peer {};
                socklen_t len = sizeof peer;
                const int fd
                    = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                const QString name
                    = QString::fromLatin1(text) + QLatin1Char(':') + QString::number(ntohs(peer.sin_port));
                const qint64 now = nowMs();
                if (clients.size() - evictedCount >= kMaxClients) {
                    // A client that has not asked gives way to one that may; the one dropped
                    // is closed at its turn below.
                    const auto drop = clientToDrop(clients);
                    ++fullSinceTold;
                    const bool tell = fullToldMs < 0 || now - fullToldMs >= kFullTellMs;
                    QString line;
                    if (drop == clients.end()) {
                        line = name + QStringLiteral(" dropped");
                    } else {
                        line = drop->peer
                            + (drop->received.isEmpty() ? QStringLiteral(", which sent nothing")
                                                        : QStringLiteral(", which sent no whole request"))
                            + QStringLiteral(" in %1 ms, dropped for ").arg(now - drop->acceptedMs) + name;
                        drop->evicted = true;
                        ++evictedCount;
                    }
                    if (tell) {
                        say(QStringLiteral("too many clients at once: ") + line
                            + (fullSinceTold > 1 ? QStringLiteral(" (%1 such since the last line)").arg(fullSinceTold)
                                                 : QString()));
                        fullToldMs = now;
                        fullSinceTold = 0;
                    }
                    if (drop == clients.end()) {
                        ::close(fd);
                        continue;
                    }
                }
                clients.push_back(Client { fd, name, now, {}, {}, 0, false, false, false, now + timeoutMs, 0 });
            }
        }

        // The clients, by the descriptors polled (those accepted just now wait a turn).
        std::size_t index = 2;
        for (auto it = clients.begin(); it != clients.end();) {
            const short revents = index < fds.size() && fds[index].fd == it->fd ? fds[index].revents : 0;
            ++index;
            const bool done = it->evicted || !serveClient(*it, revents, timeoutMs, m_registry, leftOutTold);
            it = done ? closeClient(it) : std::next(it);
        }
    }
}

void DiscoveryService::reloadLoop()
{
    std::unique_lock lock(m_reloadMutex);
    while (true) {
        m_reloadWake.wait(lock, [this] { return m_stop.load() || m_reloadRequested; });
        if (m_stop.load())
            return;
        m_reloadRequested = false;
        lock.unlock();
        say(QStringLiteral("reloading the readers file; the readers no station uses are probed"));
        if (loadSettings(false))
            loadReaders();
        {
            std::lock_guard probe(m_probeMutex);
            m_explicitRound = true;
        }
        m_probeWake.notify_all();
        lock.lock();
    }
}

void DiscoveryService::probeLoop()
{
    bool explicitRequest = false;
    while (!m_stop.load()) {
        probeRound(explicitRequest);
        saveState();
        qint64 intervalMs;
        {
            std::lock_guard lock(m_settingsMutex);
            intervalMs = m_settings.probeIntervalMs;
        }
        // Between rounds, whatever the stations hold counts as used.
        const qint64 until = nowMs() + intervalMs;
        std::unique_lock lock(m_probeMutex);
        while (!m_stop.load() && !m_explicitRound && nowMs() < until) {
            lock.unlock();
            m_registry.noteOpenLinks(OpenTcpPeersNow(), nowMs());
            lock.lock();
            m_probeWake.wait_for(lock,
                std::chrono::milliseconds(std::min<qint64>(1000, std::max<qint64>(1, until - nowMs()))),
                [this] { return m_stop.load() || m_explicitRound; });
        }
        explicitRequest = m_explicitRound;
        m_explicitRound = false;
    }
}

void DiscoveryService::probeRound(bool explicitRequest)
{
    ServiceSettings s;
    {
        std::lock_guard lock(m_settingsMutex);
        s = m_settings;
    }
    // A reader that a station had is asked only once the stations have left it alone, on
    // request or not: a probe would take its session.
    const qint64 quietMs = s.readerIdleMs;
    for (const ReaderRegistry::Reader& reader : m_registry.probeCandidates()) {
        if (m_stop.load())
            return;
        // The sweep asks the readers it finds anyway: they are known only by what they tell.
        if (!s.identityProbe && reader.configured)
            continue;
        // A reader serves one session at a time: never one that a station holds.
        const QSet<QString> open = OpenTcpPeersNow();
        if (!m_registry.beginProbe(reader.endpoint(), open, nowMs(), quietMs, explicitRequest))
            continue;
        const ProbeResult result = ProbeReader(reader.address, reader.port);
        const QString line = m_registry.apply(reader.endpoint(), result, nowMs());
        if (!line.isEmpty())
            say(line);
    }
}

void DiscoveryService::saveState()
{
    QString file;
    {
        std::lock_guard lock(m_settingsMutex);
        file = m_settings.stateFile;
    }
    if (file.isEmpty())
        return;
    const QByteArray text = m_registry.stateText();
    QFile current(file);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text)
        return;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        say(QStringLiteral("cannot write the state file ") + file + QStringLiteral(": ") + out.errorString());
}

} // namespace quorvel::discovery
