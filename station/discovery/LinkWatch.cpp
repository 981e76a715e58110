#include "discovery/LinkWatch.h"

#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace quorvel::discovery {

namespace {

// The kernel's TCP states (include/net/tcp_states.h): a connection in use, or one a
// station is opening.
constexpr unsigned kEstablished = 0x01;
constexpr unsigned kSynSent = 0x02;

// "0100007F:0018": the address as the kernel stores it (network order), the port as a number.
QString endpoint(const QByteArray& field, bool& ok)
{
    ok = false;
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 2 || parts[0].size() != 8)
        return {};
    bool okAddress = false;
    bool okPort = false;
    const auto raw = static_cast<std::uint32_t>(parts[0].toUInt(&okAddress, 16));
    const unsigned port = parts[1].toUInt(&okPort, 16);
    if (!okAddress || !okPort || port > 65535)
        return {};
    in_addr address {};
    address.s_addr = raw;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, text, sizeof text))
        return {};
    ok = true;
    return QString::fromLatin1(text) + QLatin1Char(':') + QString::number(port);
}

} // namespace

QSet<QString> OpenTcpPeers(const QByteArray& procNetTcp)
{
    QSet<QString> peers;
    const QList<QByteArray> lines = procNetTcp.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 4)
            continue;
        bool okState = false;
        const unsigned state = fields[3].toUInt(&okState, 16);
        if (!okState || (state != kEstablished && state != kSynSent))
            continue;
        bool ok = false;
        const QString peer = endpoint(fields[2], ok);
        if (ok)
            peers.insert(peer);
    }
    return peers;
}

QSet<QString> OpenTcpPeersNow()
{
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file of the proc file system tells no size: read it to its end.
    return OpenTcpPeers(file.readAll());
}

} // namespace quorvel::discovery
