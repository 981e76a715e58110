// Any bytes as a reader's decrypted RTU reply to each kind of request, and as a
// sealed envelope: decoding never reads outside the reply or the record.
#include "devices/ModBus.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvel;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::uint16_t values[3] = {1, 2, 3};
    const ModbusFrameRecord requests[] = {
        ReadHoldingRegistersFrame(1, 60, 107),
        ReadHoldingRegistersFrame(2, 0, 149),
        WriteSingleRegisterFrame(1, 52, 0),
        WriteMultipleRegistersFrame(1, 10, values, 3),
    };
    for (const auto& request : requests) {
        TModbusReply reply;
        ParseReply(bytes, request, reply, QStringLiteral("127.0.0.1"));
        if (reply.Status == ModbusStatus::kOk && request.FunctionCode == 3)
            (void)reply.Register(0);
    }
    (void)CheckEnvelopeCrc(bytes);
    return 0;
}
