// Any registers as a page of a reader's stored history, for every model and clock
// offset: the decode never reads outside the reply and gives at most ten records of
// twelve lines, their tickets non-zero and never rising, then the page count and the
// record count as the reader sent them.
//
// Input: two bytes of clock offset (minutes, signed), one byte choosing the model, then
// the registers' bytes (high byte first) from reader register 2 on.
#include "devices/Incubator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvel;
    if (size < 3)
        return 0;
    const auto offset = static_cast<std::int16_t>((data[0] << 8) | data[1]);
    static const char* const kModels[] = { "QX3676WL", "QX3676WLLCD", "KEx12", "KEx12-LCD", "KEx3", "TEKUPRO", "" };
    const QString model = QString::fromLatin1(kModels[data[2] % std::size(kModels)]);

    TModbusReply reply;
    reply.Status = ModbusStatus::kOk;
    // Data[0] is the byte count; a short input leaves the rest of the page zero.
    for (std::size_t i = 3; i < size && i - 2 < reply.Data.size(); ++i)
        reply.Data[i - 2] = data[i];

    const std::optional<QStringList> lines = DecodeHistoryPage(reply, model, offset);
    if (!lines) {
        if (reply.Register(0) != 0)
            std::abort(); // only an empty count word gives no page
        return 0;
    }
    const qsizetype records = (lines->size() - 2) / 12;
    if (lines->size() < 2 || (lines->size() - 2) % 12 != 0 || records > 10)
        std::abort();
    if (lines->at(lines->size() - 1) != QString::number(reply.Register(0))
        || lines->at(lines->size() - 2) != QString::number(reply.Register(3)))
        std::abort();
    std::uint64_t previous = UINT64_MAX;
    for (qsizetype r = 0; r < records; ++r) {
        bool ok = false;
        const std::uint64_t ticket = lines->at(12 * r).toULongLong(&ok);
        if (!ok || ticket == 0 || ticket > previous)
            std::abort();
        previous = ticket;
        const QString type = lines->at(12 * r + 8);
        if (type != QLatin1String("PRO") && type != QLatin1String("IB"))
            std::abort();
    }
    return 0;
}
