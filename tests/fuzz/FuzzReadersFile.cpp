// Any bytes as the discovery service's readers file, sweep ranges and kernel TCP table:
// every reader it keeps comes back from its reply line, through the station's own reply
// parser, as it was read, and no reply line is one the station would skip.
#include "devices/tcpserver.h"
#include "discovery/LinkWatch.h"
#include "discovery/ReaderRegistry.h"
#include "discovery/ReadersFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvel;
    using namespace quorvel::discovery;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    const ReadersFile file = ParseReadersFile(text);
    const SweepAddresses sweep = ParseSweepRanges(text, 64);
    if (sweep.addresses.size() > 64)
        std::abort();
    ReaderRegistry registry;
    registry.configure(file.readers, sweep.addresses, 24);
    for (const ReaderRegistry::Reader& reader : registry.readers()) {
        const QString line = ReaderRegistry::replyLine(reader);
        if (line.contains(QLatin1String("0.0.0.0")) || line.contains(QLatin1Char('\n')))
            std::abort();
        if (TTCPEchoDaemon::GetLineId(line) != reader.name || TTCPEchoDaemon::GetLineAddress(line) != reader.address)
            std::abort();
        if (!reader.model.isEmpty() && TTCPEchoDaemon::GetLineName(line) != reader.model)
            std::abort();
    }
    (void)registry.reply(0);
    (void)OpenTcpPeers(bytes);
    return 0;
}
