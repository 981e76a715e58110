#pragma once

#include "devices/Incubator.h"

#include <QString>

#include <optional>

namespace quorvel::discovery {

// What asking a reader at a TCP address told: through the station's own link, its
// compatibility probe, its session and its read of the general registers.
struct ProbeResult {
    enum class Kind {
        NoConnection, // nothing took the connection
        Silent, // connected, but no answer to the compatibility probe
        NoIdentity, // it answered the probe, but its registers could not be read
        Identified,
    };
    Kind kind = Kind::NoConnection;
    ReaderIdentity identity; // Identified only
    QString detail; // why not, for the log
};

// One probe; takes a few seconds with the protocol's waits (installation settings) and
// never throws.
[[nodiscard]] ProbeResult ProbeReader(const QString& address, int port);

} // namespace quorvel::discovery
