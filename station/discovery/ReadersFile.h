#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace quorvel::discovery {

// One reader of the site's readers file. A line holds, separated by blanks:
//
//   address   a dotted IPv4 address, or a serial port name (ttyUSB0, /dev/ttyS1)
//   port      optional, TCP readers only: where the service's identity probe reaches it
//   model     the reader's model (QX3676WL, KEx12, TEKUPRO, ... or the device names that
//             discovery lines carry, QX3676WLLC, QXtekuPRO, ...), or "auto": asked of the
//             reader itself (TCP readers only)
//   name      optional, the rest of the line: the reader's key, by which the station tells
//             its readers apart and both programs' logs name it; without one the key is
//             the address
//
// "#" begins a comment line. One reader per address: the station reaches a TCP reader on
// its own reader port, whatever port the line gives, and a serial line by its device. A
// line whose address or name holds "0.0.0.0" (10.0.0.0, "Room 100.0.0.0") is refused: the
// station would take no reader from its discovery line.
struct ConfiguredReader {
    int line = 0;
    QString address;
    int port = 0; // 0: the service's ReaderPort
    QString model; // the device name a discovery line carries; empty: "auto"
    QString name; // the key in replies
    [[nodiscard]] bool isTcp() const;
};

// The longest name and address a line may give: the reply line of the longest reader then
// fits the station's bound on a reply many times over.
inline constexpr int kMaxNameChars = 255;
inline constexpr int kMaxAddressChars = 255;

struct ReadersFile {
    std::vector<ConfiguredReader> readers;
    // "line <n>: <why>" for every line that was skipped.
    QStringList problems;
};

[[nodiscard]] ReadersFile ParseReadersFile(const QString& text);

// The addresses of a sweep: comma-separated ranges "a.b.c.d-e" (the last part running
// from d to e), "a.b.c.d-a.b.c.e" or single addresses, at most `limit` addresses in all.
struct SweepAddresses {
    QStringList addresses;
    QStringList problems; // "<range>: <why>" for every range that was skipped
    // Addresses of the ranges that the station would take no reader at (0.0.0.0, 10.0.0.0).
    QStringList leftOut;
};
inline constexpr int kMaxSweepAddresses = 1024;
[[nodiscard]] SweepAddresses ParseSweepRanges(const QString& text, int limit = kMaxSweepAddresses);

// A dotted IPv4 address without leading zeros (which some resolvers read as octal).
[[nodiscard]] bool IsPlainIPv4(const QString& text);

} // namespace quorvel::discovery
