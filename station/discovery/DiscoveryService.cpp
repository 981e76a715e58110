#include "discovery/DiscoveryService.h"

#include "data/base/Log.h"
#include "data/base/SafeFile.h"
#include "devices/ReaderSleep.h"
#include "discovery/ClientTable.h"
#include "discovery/LinkWatch.h"
#include "discovery/Prober.h"
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::discovery {

namespace {

// New clients wait in the kernel's queue, in the order they came, while every place of
// the table holds a client that may not make way yet.
constexpr int kListenBacklog = 1024;

// What each of its files can hold; whatever lies at a name beyond that, or is no plain
// file (a FIFO that would hold the open, a device that never ends), is refused unread.
// The settings: a few dozen "key = value" lines.
constexpr qint64 kSettingsFileMaxBytes = 64 * 1024;
// The readers: a line is at most an address and a name of 255 characters each, a port and
// a model (some 530 bytes), a site's list a few hundred lines of about 100 bytes; the
// station takes no reply over 64 KiB, a thousand readers of short names. 1 MiB holds ten
// thousand such lines, comments and all.
constexpr qint64 kReadersFileMaxBytes = 1024 * 1024;
// What it learnt: one line of at most some 290 bytes per reader that answered.
constexpr qint64 kStateFileMaxBytes = 1024 * 1024;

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

// The line for a number setting that was not taken as written (`used` is what the
// service took), else nothing.
void checkNumber(
    const InstallationSettings& s, const char* key, qint64 used, const QString& range, QStringList& problems)
{
    const std::optional<std::string> raw = s.raw(key);
    if (!raw || raw->empty())
        return;
    const QString given = QString::fromStdString(*raw);
    bool ok = false;
    const qint64 number = given.toLongLong(&ok);
    if (ok && number == used)
        return;
    problems << QStringLiteral("%1 = %2 is %3; %4 is used instead")
                    .arg(QLatin1String(key), given,
                        ok ? QStringLiteral("out of range (") + range + QLatin1Char(')')
                           : QStringLiteral("not a whole number"))
                    .arg(used);
}

QString msRange(qint64 least)
{
    return QStringLiteral("%1 to %2").arg(least).arg(std::numeric_limits<int>::max());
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
    if (out.identityProbe && probe != QLatin1String("yes") && probe != QLatin1String("true")
        && probe != QLatin1String("1") && probe != QLatin1String("on"))
        out.problems << QStringLiteral("IdentityProbe = %1 is neither yes nor no; yes is used instead")
                            .arg(QString::fromStdString(s.value("IdentityProbe", "")));
    out.sweepRanges = QString::fromStdString(s.value("SweepRanges", ""));
    out.readerPort = s.readerPort();
    out.probeIntervalMs = std::max<qint64>(msSetting(s, "ProbeIntervalMs", out.probeIntervalMs), 10);
    out.readerIdleMs = msSetting(s, "ReaderIdleMs", out.readerIdleMs);
    out.clientTimeoutMs = static_cast<int>(std::max<qint64>(msSetting(s, "ClientTimeoutMs", out.clientTimeoutMs), 1));
    checkNumber(s, "ProbeIntervalMs", out.probeIntervalMs, msRange(10), out.problems);
    checkNumber(s, "ReaderIdleMs", out.readerIdleMs, msRange(0), out.problems);
    checkNumber(s, "ClientTimeoutMs", out.clientTimeoutMs, msRange(1), out.problems);
    checkNumber(s, "DiscoveryPort", out.listenPort, QStringLiteral("1 to 65535"), out.startProblems);
    checkNumber(s, "ReaderPort", out.readerPort, QStringLiteral("1 to 65535"), out.startProblems);
    // The waits of the reader protocol that the probes use, as the station's code takes them.
    const InstallationSettings::ProtocolTiming timing = s.protocolTiming();
    checkNumber(s, "SessionPauseMs", timing.sessionPauseMs, msRange(0), out.startProblems);
    checkNumber(s, "AfterSendMs", timing.afterSendMs, msRange(0), out.startProblems);
    checkNumber(s, "ReceiveTimeoutMs", timing.receiveTimeoutMs, msRange(0), out.startProblems);
    checkNumber(s, "ProbePauseMs", timing.probePauseMs, msRange(0), out.startProblems);
    checkNumber(s, "ProbeReplyTimeoutMs", timing.probeReplyTimeoutMs, msRange(0), out.startProblems);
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

int StrangeSettingsLine(const QByteArray& text)
{
    static const QRegularExpression setting(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*[ \\t]*="));
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& bytes = lines.at(i);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString line = utf8(bytes);
        const bool control = std::any_of(bytes.begin(), bytes.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\t' && c != '\r') || u == 0x7F;
        });
        if (utf8.hasError() || control)
            return static_cast<int>(i + 1);
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')) || t.startsWith(QLatin1Char(';'))
            || t.startsWith(QLatin1Char('[')))
            continue;
        if (!setting.match(t).hasMatch())
            return static_cast<int>(i + 1);
    }
    return 0;
}

bool DiscoveryService::loadSettings(bool first)
{
    // A missing file means every default, as for the station's own settings.
    InstallationSettings settings;
    const QString file = QString::fromStdString(m_settingsFile.string());
    // An installation reaches it through a link in the program's folder.
    const platform::RegularFileRead in
        = platform::ReadRegularFile(file, kSettingsFileMaxBytes, platform::LinkRule::Follow);
    if (in.state != platform::RegularFileRead::State::Missing) {
        if (!in.ok()) {
            say(QStringLiteral("cannot read the settings file: ") + in.error);
            return false;
        }
        const QByteArray& text = in.bytes;
        settings = InstallationSettings::fromText(text.toStdString());
        if (const int line = StrangeSettingsLine(text))
            say(QStringLiteral("the settings file %1 is damaged: line %2 is neither \"key = value\", a comment nor "
                               "a section; every key it does not set takes its default")
                    .arg(file)
                    .arg(line));
    }
    ServiceSettings next = ServiceSettings::from(settings, m_folder);
    for (const QString& problem : next.problems)
        say(problem);
    if (first) {
        for (const QString& problem : next.startProblems)
            say(problem);
    }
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
    // Named as the administrator edits it: an installation reaches it through a link in the
    // program's folder (/usr/lib/quorvel/readers.conf -> /etc/quorvel/readers.conf).
    const QString canonical = QFileInfo(s.readersFile).canonicalFilePath();
    const QString shown = canonical.isEmpty() ? s.readersFile : canonical;
    const platform::RegularFileRead in
        = platform::ReadRegularFile(shown, kReadersFileMaxBytes, platform::LinkRule::Follow);
    if (in.ok()) {
        file = ParseReadersFile(QString::fromUtf8(in.bytes));
    } else {
        say(QStringLiteral("cannot read the readers file: ") + in.error + QStringLiteral("; no reader is configured"));
    }
    for (const QString& problem : file.problems)
        say(QStringLiteral("readers file ") + shown + QLatin1Char(' ') + problem + QStringLiteral("; line skipped"));
    const SweepAddresses sweep = ParseSweepRanges(s.sweepRanges);
    for (const QString& problem : sweep.problems)
        say(QStringLiteral("SweepRanges ") + problem + QStringLiteral("; range skipped"));
    for (const QString& address : sweep.leftOut)
        say(QStringLiteral("SweepRanges ") + address
            + QStringLiteral(": an address with 0.0.0.0 in it would hide the reader from the station; address "
                             "skipped"));
    for (const QString& clash : m_registry.configure(file.readers, sweep.addresses, s.readerPort))
        say(QStringLiteral("SweepRanges ") + clash);
    say(QStringLiteral("%1 readers from %2, %3 addresses to sweep")
            .arg(file.readers.size())
            .arg(shown)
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
        // Only ever renamed into place by the service itself: a link there is not its file.
        const platform::RegularFileRead state = platform::ReadRegularFile(s.stateFile, kStateFileMaxBytes);
        if (state.ok())
            m_registry.restoreState(state.bytes);
        else if (state.state != platform::RegularFileRead::State::Missing)
            say(QStringLiteral("cannot read the state file: ") + state.error
                + QStringLiteral("; its readers are asked again"));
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
    ClientTable clients(m_registry, say);
    while (true) {
        {
            std::lock_guard lock(m_settingsMutex);
            clients.setTimeoutMs(m_settings.clientTimeoutMs);
        }
        const qint64 now = nowMs();
        std::vector<pollfd> fds;
        fds.push_back({ m_wake[0], POLLIN, 0 });
        // While no client may make way, the new ones wait in the kernel's queue.
        fds.push_back({ listener, static_cast<short>(clients.takesNewClients(now) ? POLLIN : 0), 0 });
        qint64 next = now + 1000;
        clients.watch(fds, next, now);
        const int wait = static_cast<int>(std::max<qint64>(0, next - nowMs()));
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
            return;

        if (fds[0].revents & POLLIN) {
            char requests[16];
            const ssize_t n = ::read(m_wake[0], requests, sizeof requests);
            bool reload = false;
            for (ssize_t i = 0; i < n; ++i) {
                if (requests[i] == 'S') {
                    clients.tellCounts(nowMs(), true);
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

        // What came is read (and a request answered) before any client makes way.
        clients.serve(fds.data() + 2, nowMs());
        if (fds[1].revents & POLLIN)
            clients.admit(listener, nowMs());
        clients.tellCounts(nowMs());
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
    if (const platform::RegularFileRead current = platform::ReadRegularFile(file, kStateFileMaxBytes);
        current.ok() && current.bytes == text)
        return;
    // Renamed into place in its folder: a link at the name is replaced, never written
    // through (what it leads to is no file of the service's).
    const QFileInfo info(file);
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        say(QStringLiteral("cannot write the state file ") + file + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    try {
        WriteFileAtomicAt(folder, info.fileName(), text, file);
    } catch (const FileError& e) {
        say(QStringLiteral("cannot write the state file: ") + e.message());
    }
    ::close(folder);
}

} // namespace quorvel::discovery
