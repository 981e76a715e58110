// Any bytes as a discovery reply and as a reader's position block: the reply lines are
// split and applied without a reader ever being made from a line it should not, and the
// decode never reads outside the reply.
#include "data/base/DataFiles.h"
#include "devices/Incubator.h"
#include "devices/tcpserver.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvel;
    // The positions' state files go to a folder of the run's own, removed when it ends,
    // never into the folder the replay or the fuzzer was started from.
    static const QTemporaryDir folder;
    if (!folder.isValid())
        std::abort();
    if (DataDir.isEmpty()) {
        DataDir = folder.path() + QLatin1Char('/');
        SetDataFileNames();
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString reply = QString::fromUtf8(bytes);

    TTCPEchoDaemon::Options options;
    options.start = false;
    options.createIncubator = [](const QString& address, const QString& name, const QString& id) {
        (void)id;
        if (address.contains(QLatin1String("0.0.0.0")) || name.isEmpty())
            std::abort();
        return std::shared_ptr<TIncubator>();
    };
    {
        TTCPEchoDaemon daemon(options);
        daemon.UpdateIncubatorList(reply);
        for (const QString& line : reply.split(QLatin1Char('\n'))) {
            (void)TTCPEchoDaemon::GetLineId(line);
            (void)TTCPEchoDaemon::GetLineName(line);
            (void)TTCPEchoDaemon::GetLineAddress(line);
        }
    }

    // The same bytes as registers of the position block (no data module: nothing is stored).
    TModbusReply block;
    block.Status = ModbusStatus::kOk;
    for (std::size_t i = 0; i < size && i + 1 < block.Data.size(); ++i)
        block.Data[i + 1] = data[i];
    for (const char* model : { "QX3676WL", "TEKUPRO", "KEx3" }) {
        TIncubator reader;
        reader.Model = QString::fromLatin1(model);
        reader.SetupPositions();
        reader.DeviceClock = { 1, 1, 2024, 0, 0, 0 };
        reader.ModelType = size > 0 ? data[0] % 4 : 1;
        reader.ClockOffset = -32768;
        reader.Selected = true;
        reader.UpdateSlots(block);
        reader.UpdateSlots(block);
    }
    return 0;
}
