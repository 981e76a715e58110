#include "discovery/DiscoveryService.h"

#include "data/Log.h"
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
constexpr int kListenBacklog = 16;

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
    QByteArray received;
    QByteArray toSend;
    qsizetype sent = 0;
    bool answered = false; // the reply is on its way; what else comes is read and dropped
    qint64 deadline = 0;
};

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
    out.listedGraceMs = msSetting(s, "ListedGraceMs", out.listedGraceMs);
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
    if (m_prober.joinable()) {
        m_stop = true;
        m_probeWake.notify_all();
        m_prober.join();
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
        m_prober.join();
    }
    return 0;
}

void DiscoveryService::serve(int listener)
{
    std::list<Client> clients;
    bool tooManyTold = false;
    const auto closeClient = [&](std::list<Client>::iterator it) {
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
            fds.push_back({ c.fd, static_cast<short>(c.sent < c.toSend.size() ? POLLIN | POLLOUT : POLLIN), 0 });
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
                say(QStringLiteral("reloading the readers file; every reader no station holds is probed"));
                if (loadSettings(false))
                    loadReaders();
                {
                    std::lock_guard lock(m_probeMutex);
                    m_explicitRound = true;
                }
                m_probeWake.notify_all();
            }
        }

        if (fds[1].revents & POLLIN) {
            for (;;) {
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
                if (clients.size() >= kMaxClients) {
                    if (!tooManyTold)
                        say(QStringLiteral("too many clients at once: ") + name + QStringLiteral(" dropped"));
                    tooManyTold = true;
                    ::close(fd);
                    continue;
                }
                tooManyTold = false;
                clients.push_back(Client { fd, name, {}, {}, 0, false, nowMs() + timeoutMs });
            }
        }

        // The clients, by the descriptors polled (those accepted just now wait a turn).
        std::size_t index = 2;
        for (auto it = clients.begin(); it != clients.end();) {
            Client& c = *it;
            const short revents = index < fds.size() && fds[index].fd == c.fd ? fds[index].revents : 0;
            ++index;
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
                        c.toSend = m_registry.reply(nowMs());
                        c.answered = true;
                        c.deadline = nowMs() + timeoutMs;
                    } else if (!request.startsWith(c.received)) {
                        say(QStringLiteral("refused the request \"") + printable(c.received) + QStringLiteral("\" of ")
                            + c.peer);
                        done = true;
                    }
                } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    done = true; // the client is gone, before or after its reply
                }
            }
            if (!done && c.answered && c.sent < c.toSend.size()) {
                const ssize_t n = ::send(c.fd, c.toSend.constData() + c.sent,
                    static_cast<std::size_t>(c.toSend.size() - c.sent), MSG_NOSIGNAL);
                if (n > 0)
                    c.sent += n;
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    done = true;
                // All sent: the end of the reply is the end of the stream.
                if (c.sent == c.toSend.size())
                    ::shutdown(c.fd, SHUT_WR);
            }
            if (!done && nowMs() >= c.deadline) {
                if (!c.answered)
                    say(QStringLiteral("dropped ") + c.peer
                        + QStringLiteral(": no request within %1 ms").arg(timeoutMs));
                done = true;
            }
            it = done ? closeClient(it) : std::next(it);
        }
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
    // After a request the readers left alone for a short while are asked too.
    const qint64 quietMs = explicitRequest ? s.listedGraceMs : s.readerIdleMs;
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
