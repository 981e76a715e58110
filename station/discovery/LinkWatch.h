#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace quorvel::discovery {

// The far ends, "a.b.c.d:port", of the TCP connections of this machine that are open or
// being opened, from the kernel's table in the form of /proc/net/tcp. A station that
// holds a reader keeps one open to it.
[[nodiscard]] QSet<QString> OpenTcpPeers(const QByteArray& procNetTcp);
// The same from the kernel; empty when the table cannot be read.
[[nodiscard]] QSet<QString> OpenTcpPeersNow();

} // namespace quorvel::discovery
