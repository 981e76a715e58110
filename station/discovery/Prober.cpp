#include "discovery/Prober.h"

#include "data/base/Log.h"
#include "devices/ModBus.h"
#include "devices/QXconnetion.h"
#include "devices/ReaderSleep.h"

#include <memory>

namespace quorvel::discovery {

ProbeResult ProbeReader(const QString& address, int port)
{
    ProbeResult result;
    // The link's own lines would repeat for every address of every round: the service
    // logs one line of its own when what it knows of a reader changes. Errors (levels 0
    // and 1) still reach the log.
    const ThreadLogLimit quiet(2);
    try {
        // No local address to bind: the system chooses, as for any client.
        auto link = std::make_unique<TCPSocket>(address, QString::number(port), address, QStringList {});
        if (link->NotConnected() == 1) {
            result.detail = LinkError::Text(link->LastError());
            return result;
        }
        if (!AnswersCompatibilityProbe(*link)) {
            result.kind = ProbeResult::Kind::Silent;
            result.detail = QStringLiteral("no answer to the compatibility probe");
            return result;
        }
        TModBus modbus(std::move(link));
        // Its waits end at once when the service stops.
        modbus.setSleepFunction([](int ms) { ReaderSleep(ms); });
        const IdentityRead read = ReadReaderIdentity(modbus);
        if (read.Status != ModbusStatus::kOk) {
            result.kind = ProbeResult::Kind::NoIdentity;
            result.detail = QStringLiteral("its registers could not be read (status %1)").arg(read.Status);
            return result;
        }
        result.kind = ProbeResult::Kind::Identified;
        result.identity = read.Identity;
    } catch (const std::exception& e) {
        result.kind = ProbeResult::Kind::NoConnection;
        result.detail = QString::fromUtf8(e.what());
    }
    return result;
}

} // namespace quorvel::discovery
