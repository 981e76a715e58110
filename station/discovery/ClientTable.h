#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <list>
#include <vector>

struct pollfd;

namespace quorvel::discovery {

class ReaderRegistry;

// The lines that outside clients cause, each kind at most once a minute: the first in
// full, the others counted and told with the last of them once its minute is over, so
// that no local program can fill the disk through the log.
class ClientLines {
public:
    enum Kind { Refused, NoRequest, Cut, MadeWay, Waiting, kKinds };
    static constexpr qint64 kWindowMs = 60000;

    explicit ClientLines(std::function<void(const QString&)> say);
    void say(Kind kind, const QString& line, qint64 nowMs);
    // Tells the counts of the minutes that are over; with `all`, every count (at a stop).
    void tell(qint64 nowMs, bool all = false);

private:
    struct Window {
        qint64 startMs = -1; // -1: no line of the kind in the last minute
        int count = 0; // lines not told since startMs
        QString last;
    };
    std::function<void(const QString&)> m_say;
    std::array<Window, kKinds> m_windows;
};

// The service's clients: at most kMaxClients at once, each read until its request, then
// answered from the registry. Every turn reads what came before a client is made to
// make way for a new one; a client makes way only once it has its whole reply, or has
// been quiet for kQuietBeforeMakingWayMs (nothing sent while its request is awaited,
// nothing taken of its reply). While none may, new clients wait in the kernel's queue.
class ClientTable {
public:
    static constexpr std::size_t kMaxClients = 64;
    // A station sends its request within milliseconds of connecting; a flood's newcomers
    // wait in the kernel's queue, in the order they came, while the places turn over at
    // this pace.
    static constexpr qint64 kQuietBeforeMakingWayMs = 250;

    ClientTable(ReaderRegistry& registry, std::function<void(const QString&)> say);
    ~ClientTable();
    ClientTable(const ClientTable&) = delete;
    ClientTable& operator=(const ClientTable&) = delete;

    // ClientTimeoutMs: a client that sends no request is dropped after it, a reply that is
    // not taken for it is cut.
    void setTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }
    // Whether a new client can come in now: a free place, or a client that may make way.
    [[nodiscard]] bool takesNewClients(qint64 nowMs) const;
    // Appends what poll() watches of the clients, in the table's order, and brings
    // `wakeMs` forward to the next deadline, or to when a client may make way.
    void watch(std::vector<pollfd>& fds, qint64& wakeMs, qint64 nowMs) const;
    // One turn of every client, `polled` holding what watch() appended, after poll().
    void serve(const pollfd* polled, qint64 nowMs);
    // Takes the clients waiting on the listener, as long as there is a place for them.
    void admit(int listener, qint64 nowMs);
    // Tells the counts of the client lines whose minute is over (every count with `all`).
    void tellCounts(qint64 nowMs, bool all = false) { m_lines.tell(nowMs, all); }

private:
    struct Client {
        int fd = -1;
        QString peer;
        qint64 acceptedMs = 0;
        qint64 quietSinceMs = 0; // the last byte received before the request, or taken of the reply
        QByteArray received;
        QByteArray toSend;
        qsizetype sent = 0;
        bool answered = false; // the reply is on its way; what else comes is read and dropped
        bool sendsNoMore = false; // it closed its side after the request; it still reads
        qint64 deadline = 0; // for the request; once answered, ClientTimeoutMs after the client last took bytes
        qint64 replyCap = 0; // the latest end of the reply
        [[nodiscard]] bool hasWholeReply() const { return answered && sent == toSend.size(); }
    };
    using Iterator = std::list<Client>::iterator;

    [[nodiscard]] bool mayMakeWay(const Client& c, qint64 nowMs) const;
    [[nodiscard]] Iterator toMakeWay(qint64 nowMs);
    [[nodiscard]] bool serveClient(Client& c, short revents, qint64 nowMs);
    void answer(Client& c, qint64 nowMs);
    Iterator close(Iterator it);

    ReaderRegistry& m_registry;
    std::function<void(const QString&)> m_say;
    ClientLines m_lines;
    std::list<Client> m_clients;
    int m_timeoutMs = 5000;
    int m_leftOutTold = 0;
};

} // namespace quorvel::discovery
