/*
 * Runs a thread that in turn asks the discovery service which readers are connected and polls
 * those it knows. Each exchange uses a fresh DiscoverySocket; the reply is cut into lines, and the
 * last field of a line is the key compared with the DeviceId of the listed readers. Removal takes
 * two steps: a refresh asks a reader to become removable, and once ReadyToRemove is set a polling
 * pass or GetIncubatorStrings takes it off the list. IncubatorList is touched under the reader
 * lock, while the network exchange and the creation of readers happen outside it.
 */
#include "devices/tcpserver.h"

#include "data/base/Log.h"
#include "devices/ReaderLock.h"
#include "devices/ReaderSleep.h"
#include "installation/Installation.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {

std::atomic<bool> DiscoveryAnswered { true };

namespace {

constexpr int kStackSize = 4 * 1024 * 1024;
// Bounds the connection attempt and, in sendText, the sending of the whole request.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kSliceMs = 100; // how often a long wait looks at the stop request

using Clock = std::chrono::steady_clock;

// The discovery service's one exchange: connect, send the request, read until the
// service closes or stays silent.
class DiscoverySocket {
public:
    ~DiscoverySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // 0 when connected, else errno.
    int connectTo(const QString& host, const QString& port)
    {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        // The port must be digits; a service name makes the lookup fail.
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* target = nullptr;
        // getaddrinfo has error codes of its own that are no errno values, so a failed lookup is
        // reported as EHOSTUNREACH.
        if (::getaddrinfo(host.toUtf8().constData(), port.toUtf8().constData(), &hints, &target) != 0 || !target)
            return EHOSTUNREACH;
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(target, &::freeaddrinfo);
        // Non-blocking, so that connect returns with EINPROGRESS and poll can bound the wait.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            return errno;
        if (::connect(m_fd, target->ai_addr, target->ai_addrlen) == 0)
            return 0;
        if (errno != EINPROGRESS)
            return errno;
        pollfd p { m_fd, POLLOUT, 0 };
        int r;
        do {
            r = ::poll(&p, 1, kConnectTimeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r <= 0)
            return r == 0 ? ETIMEDOUT : errno;
        // The socket also turns writable when the attempt failed, so the outcome has to be fetched
        // from SO_ERROR; 0 there means connected.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            return errno;
        return soError;
    }

    // Goes on after partial sends until the whole text is out; false on a socket error or once the
    // deadline, set once for the whole text, has passed. MSG_NOSIGNAL makes a closed connection
    // show up as an error instead of a SIGPIPE, which would by default end the process.
    bool sendText(const QByteArray& text)
    {
        qsizetype sent = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        while (sent < text.size()) {
            const ssize_t n
                = ::send(m_fd, text.constData() + sent, static_cast<std::size_t>(text.size() - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (Clock::now() > deadline)
                return false;
            pollfd p { m_fd, POLLOUT, 0 };
            (void)::poll(&p, 1, kSliceMs);
        }
        return true;
    }

    // Everything until the peer closes or `silenceMs` pass without a byte; reading stops
    // as soon as more than `limit` bytes came (the caller sees the size).
    QByteArray receiveAll(int silenceMs, qsizetype limit, const std::atomic<bool>& stop)
    {
        QByteArray out;
        // Counting from the call lets the silence limit also end the wait for a service that never
        // sends a byte.
        auto lastByte = Clock::now();
        char buffer[4096];
        while (!stop.load()) {
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte).count();
            if (quiet >= silenceMs)
                break;
            pollfd p { m_fd, POLLIN, 0 };
            // Waits at most one slice, so that a stop is noticed soon, and no longer than the
            // silence that is left: with silenceMs 250 and no data the waits are about 100, 100
            // and 50 ms.
            const int r = ::poll(&p, 1, static_cast<int>(std::min<qint64>(kSliceMs, silenceMs - quiet)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                break;
            if (r == 0)
                continue;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                out.append(buffer, n);
                // One read adds at most 4096 bytes, so with a limit of 65536 the result stays
                // within 69632 bytes.
                if (out.size() > limit)
                    break;
                lastByte = Clock::now();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            break; // closed by the service, or broken
        }
        return out;
    }

private:
    int m_fd = -1;
};

// The fields of a line split at commas and at blanks and control characters, a double-
// quoted part staying one field (quotes removed, "" inside standing for one quote).
QStringList delimitedFields(const QString& line)
{
    // For example, the line a,,"b ""c""", gives four fields: a, an empty one, b "c" and a last
    // empty one. An opening quote without a partner takes the rest of the line.
    QStringList fields;
    // Code unit 0 does not count as a blank and stays in the field.
    const auto blank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= ' '; };
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && blank(line.at(i)))
        ++i;
    while (i < n) {
        QString field;
        if (line.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (line.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line.at(i++);
            }
        } else {
            while (i < n && !blank(line.at(i)) && line.at(i) != QLatin1Char(','))
                field += line.at(i++);
        }
        fields << field;
        while (i < n && blank(line.at(i)))
            ++i;
        if (i < n && line.at(i) == QLatin1Char(',')) {
            if (i + 1 == n)
                fields << QString(); // a trailing comma ends with an empty field
            ++i;
            while (i < n && blank(line.at(i)))
                ++i;
        }
    }
    return fields;
}

// A run of tabs and spaces is one separator and commas stay in the field, so positions can differ
// from those of delimitedFields: "M x a,7" has three fields here and four there.
QStringList tabFields(const QString& line)
{
    static const QRegularExpression separators(QStringLiteral("[\\t ]+"));
    return line.split(separators, Qt::SkipEmptyParts);
}

QStringList replyLines(const QString& reply)
{
    QStringList lines;
    for (QString line : reply.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Blank lines and lines of fewer than three fields are no readers.
        if (line.trimmed().isEmpty() || tabFields(line).size() < 3)
            continue;
        lines << line;
    }
    return lines;
}

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

TTCPEchoDaemon::TTCPEchoDaemon()
    : TTCPEchoDaemon(Options {})
{
}

TTCPEchoDaemon::TTCPEchoDaemon(Options options)
    : m_options(std::move(options))
{
    // Only options left empty or negative are filled in, so a pause of 0 given by the caller stays
    // 0.
    const InstallationSettings& settings = installation();
    const auto timing = settings.protocolTiming();
    if (m_options.host.isEmpty())
        m_options.host = QString::fromStdString(settings.discoveryHost());
    if (m_options.port.isEmpty())
        m_options.port = QString::number(settings.discoveryPort());
    if (m_options.pauseMs < 0)
        m_options.pauseMs = timing.discoveryPauseMs;
    if (m_options.replyTimeoutMs < 0)
        m_options.replyTimeoutMs = timing.discoveryReplyTimeoutMs;
    if (!m_options.createIncubator)
        m_options.createIncubator = &TFactoryIncubator::CreateIncubator;
    // The size is applied when the thread is created, so it has to be set before start().
    setStackSize(kStackSize);
    // Comes last because run() reads m_options without a lock; they must be complete by then.
    if (m_options.start)
        start();
}

TTCPEchoDaemon::~TTCPEchoDaemon()
{
    {
        // Waits inside reader operations end too, so the join is quick.
        ReaderSleepsCancelled cancelled;
        // The join has to happen here, while the members still exist: run() uses the options, the
        // list and the wake-up members until it returns. For a thread that was never started
        // wait() returns at once.
        Stop();
        wait();
    }
    std::vector<std::shared_ptr<TIncubator>> readers;
    {
        auto lock = ReaderLock();
        readers.swap(IncubatorList);
    }
    // Freed outside the lock: closing a link may take a moment.
    readers.clear();
}

void TTCPEchoDaemon::Stop()
{
    {
        // Setting the flag under the mutex closes the gap between the check in pause() and its
        // going to sleep; a notification falling into that gap would be lost and the pause would
        // run its full time.
        std::lock_guard lock(m_pauseMutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

bool TTCPEchoDaemon::pause(int ms)
{
    std::unique_lock lock(m_pauseMutex);
    // wait_for returns the predicate's value: true for a stop, even one requested before the wait
    // began, and false after the full time, hence the negation.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void TTCPEchoDaemon::run()
{
    // Refreshing comes first, so the first polling pass can already find the listed readers. A
    // full round holds two pauses, and a stop during either ends the loop.
    while (!m_stop.load()) {
        RefreshIncubators(m_options.host, m_options.port);
        if (!pause(m_options.pauseMs))
            break;
        Updatenonactive();
        if (!pause(m_options.pauseMs))
            break;
    }
}

QString TTCPEchoDaemon::requestReply(const QString& host, const QString& port, bool& connected, bool& tooLong)
{
    tooLong = false;
    DiscoverySocket socket;
    const int error = socket.connectTo(host, port);
    connected = error == 0 || error == EISCONN;
    if (!connected)
        return {};
    // A failed send gives an empty text with `connected` still true, so RefreshIncubators counts
    // it as an empty reply.
    if (!socket.sendText(QByteArrayLiteral("Refresh")))
        return {};
    const QByteArray reply = socket.receiveAll(m_options.replyTimeoutMs, kMaxReplyBytes, m_stop);
    if (reply.size() > kMaxReplyBytes) {
        tooLong = true;
        return {};
    }
    return QString::fromUtf8(reply);
}

void TTCPEchoDaemon::RefreshIncubators(const QString& Host, const QString& Port)
{
    bool connected = false;
    bool tooLong = false;
    const QString reply = requestReply(Host, Port, connected, tooLong);
    // The stop check matters for the reply too: receiveAll leaves early on a stop, and applying a
    // list cut short would put readers out of use whose lines had not arrived yet.
    if (!connected || m_stop.load())
        return; // nothing this time
    // An overlong reply leaves the reader list, DiscoveryAnswered and the count of empty replies
    // as they were.
    if (tooLong) {
        Log(2,
            QStringLiteral("* Error: the discovery service's reply is longer than ") + QString::number(kMaxReplyBytes)
                + QStringLiteral(" bytes; it is ignored"));
        return;
    }
    if (!reply.isEmpty()) {
        UpdateIncubatorList(reply);
        DiscoveryAnswered = true;
        m_emptyReplies = 0;
        return;
    }
    DiscoveryAnswered = false;
    // Warns for the first four empty replies in a row and then keeps quiet; a non-empty reply sets
    // the count back to 0, so a later series is told again.
    if (++m_emptyReplies < 5)
        Log(2, QString::fromUtf8(" *Warning: Parece que el servicio está prendido pero la respuesta está vacía"));
}

void TTCPEchoDaemon::UpdateIncubatorList(const QString& Reply)
{
    // Returning here leaves the list as it is; this reply puts no reader out of use.
    if (Reply == QLatin1String("NONE"))
        return;
    const QStringList lines = replyLines(Reply);
    QStringList ids;
    for (const QString& line : lines)
        ids << GetLineId(line);

    // Readers whose line is gone, or whose link broke, go out of use.
    {
        auto lock = ReaderLock();
        for (const auto& reader : IncubatorList) {
            bool found = false;
            try {
                const TQXSocket* link = reader->ModBus ? reader->ModBus->Link() : nullptr;
                // A reader stays in use only with a link object that does not report itself as
                // disconnected and with its key in the reply. If this check throws, the reader is
                // left as it is for this reply.
                found = link && link->NotConnected() != 1 && ids.contains(reader->DeviceId);
            } catch (const std::exception& e) {
                Log(2, QStringLiteral("error al handlear conexion ") + describe(e));
                continue;
            }
            // Readers already marked are skipped, so they are not logged and marked again at each
            // refresh until they leave the list.
            if (found || reader->ReadyToRemove)
                continue;
            try {
                Log(2,
                    QStringLiteral("Remove incubator ") + reader->Model + reader->GetLote() + reader->GetSerie()
                        + QStringLiteral(" ID ") + reader->DeviceId);
                reader->Makeremovable();
                Log(2, QStringLiteral("Incu removed"));
            } catch (const std::exception& e) {
                Log(2, QStringLiteral("error al eliminar conexion ") + describe(e));
            }
        }
    }

    // New lines get a reader; a line whose key is in use already is known.
    const auto known = [this](const QString& id) {
        // Marked readers do not count as known. A reader whose link broke but whose line is still
        // there can thus get a successor in this same call, while the old object waits to be taken
        // off.
        auto lock = ReaderLock();
        return std::any_of(IncubatorList.begin(), IncubatorList.end(),
            [&](const auto& reader) { return !reader->ReadyToRemove && reader->DeviceId == id; });
    };
    for (const QString& line : lines) {
        if (m_stop.load())
            return;
        try {
            // Checked line by line, after earlier lines have added their readers: a second line
            // with the same key finds the first one's reader and creates none.
            if (known(GetLineId(line)) || NamesNoUsableLink(line))
                continue;
        } catch (const std::exception& e) {
            Log(2, QStringLiteral("error al agregar conexion ") + line + QStringLiteral(" : ") + describe(e));
            continue;
        }
        // Made without the reader lock: the probe and the first reads take seconds.
        std::shared_ptr<TIncubator> reader
            = m_options.createIncubator(GetLineAddress(line), GetLineName(line), GetLineId(line));
        // A null reader or one without a model is let go here; as its key stays unknown, the next
        // reply that lists it leads to a new attempt.
        if (reader && !reader->Model.isEmpty())
            AddIncubator(std::move(reader));
    }
}

void TTCPEchoDaemon::Updatenonactive()
{
    PollOthersFlag = !PollOthersFlag.load();
    std::vector<std::shared_ptr<TIncubator>> readers;
    {
        auto lock = ReaderLock();
        // The pass works on a copy, so the lock is not held throughout and list changes cannot
        // upset the iteration. The copied pointers also keep each reader alive until the pass
        // ends.
        readers = IncubatorList;
    }
    try {
        for (auto it = readers.rbegin(); it != readers.rend(); ++it) {
            if (m_stop.load())
                return;
            const std::shared_ptr<TIncubator>& reader = *it;
            // The flag is read under the lock but acted on after its release, since
            // RemoveIncubator takes the lock itself.
            bool remove = false;
            {
                auto lock = ReaderLock();
                if (reader->ReadyToRemove) {
                    Log(2,
                        QStringLiteral("Updatenonactive readytoremove ") + reader->Model + reader->GetLote()
                            + reader->GetSerie());
                    remove = true;
                }
            }
            if (remove)
                RemoveIncubator(reader);
            else
                reader->updateState();
        }
    } catch (const std::exception& e) {
        Log(2, QStringLiteral("* An incubator was disconected: ") + describe(e));
    }
}

void TTCPEchoDaemon::AddIncubator(std::shared_ptr<TIncubator> Reader)
{
    // Does not look for a reader with the same key; UpdateIncubatorList does that before it
    // creates one.
    auto lock = ReaderLock();
    IncubatorList.push_back(std::move(Reader));
}

void TTCPEchoDaemon::RemoveIncubator(const std::shared_ptr<TIncubator>& Reader)
{
    // Declared outside the locked block, so that this reference is dropped after the lock is
    // released; if it were the last one, the reader would be destroyed without the lock held.
    std::shared_ptr<TIncubator> removed;
    {
        auto lock = ReaderLock();
        const auto it = std::find(IncubatorList.begin(), IncubatorList.end(), Reader);
        // The reader may be gone already, as GetIncubatorStrings also erases marked readers.
        if (it == IncubatorList.end())
            return;
        removed = *it;
        IncubatorList.erase(it);
    }
}

bool TTCPEchoDaemon::NamesNoUsableLink(const QString& Line)
{
    return Line.contains(QLatin1String("0.0.0.0"));
}

QString TTCPEchoDaemon::GetLineName(const QString& Line)
{
    const QStringList fields = tabFields(Line);
    return fields.isEmpty() ? QString() : fields.at(0);
}

QString TTCPEchoDaemon::GetLineAddress(const QString& Line)
{
    const QStringList fields = tabFields(Line);
    // Lines that passed replyLines have at least three fields; a shorter one gives an empty
    // address.
    return fields.size() > 2 ? fields.at(2) : QString();
}

QString TTCPEchoDaemon::GetLineId(const QString& Line)
{
    // Splits at commas as well as blanks, unlike the name and the address, so a key set off by a
    // comma or put in quotes comes out bare.
    const QStringList fields = delimitedFields(Line);
    return fields.isEmpty() ? QString() : fields.constLast();
}

QStringList TTCPEchoDaemon::GetIncubatorStrings()
{
    QStringList lines;
    // Has to be declared before the lock: locals are destroyed in reverse order, so the lock is
    // released first and the readers are let go after it.
    std::vector<std::shared_ptr<TIncubator>> freed;
    auto lock = ReaderLock();
    try {
        for (auto it = IncubatorList.begin(); it != IncubatorList.end();) {
            const std::shared_ptr<TIncubator>& reader = *it;
            if (reader->ReadyToRemove) {
                Log(2,
                    QStringLiteral("GetIncubatorStrings readytoremove ") + reader->Model + reader->GetLote()
                        + reader->GetSerie());
                // Copied before the erase, which destroys the list's own pointer and leaves
                // `reader` dangling.
                freed.push_back(reader);
                it = IncubatorList.erase(it);
                continue;
            }
            const QString serie = reader->GetSerie();
            // A reader with the serial text 000 stays in the list but gets no line. For the
            // others, an incompatible one shows its model and the [!] mark in place of address,
            // lot and serial.
            if (serie != QLatin1String("000")) {
                lines << reader->Model + QLatin1Char(' ')
                        + (reader->IsIncompatible()
                                ? QStringLiteral(" [!]")
                                : reader->Address + QLatin1Char(' ') + reader->GetLote() + QLatin1Char(' ') + serie);
            }
            ++it;
        }
    } catch (const std::exception& e) {
        Log(2, QStringLiteral(" *Warning: Exception al getincubatorstring: ") + describe(e));
    }
    return lines;
}

std::shared_ptr<TIncubator> TTCPEchoDaemon::GetIncubator(int Index)
{
    auto lock = ReaderLock();
    // Positions count marked readers too, until they are erased, so an index is good only as long
    // as the list does not change.
    if (Index < 0 || Index >= static_cast<int>(IncubatorList.size()))
        return nullptr;
    return IncubatorList[static_cast<std::size_t>(Index)];
}

std::shared_ptr<TIncubator> TTCPEchoDaemon::FindIncubator(const QString& DeviceId)
{
    auto lock = ReaderLock();
    for (const auto& reader : IncubatorList) {
        // Skipping marked readers matters when a key is listed twice, the old object waiting for
        // removal and its successor: the one in use is returned.
        if (reader->DeviceId == DeviceId && !reader->ReadyToRemove)
            return reader;
    }
    return nullptr;
}

int TTCPEchoDaemon::IncubatorCount()
{
    auto lock = ReaderLock();
    return static_cast<int>(IncubatorList.size());
}

} // namespace quorvel
