#include "data/records/Sample.h"

#include "data/base/DateTimeUtil.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

// Offsets of the fields in the record.
constexpr std::size_t kPosition = 0;
constexpr std::size_t kProgram = 1;
constexpr std::size_t kStatus = 4;
constexpr std::size_t kElapsed = 8;
constexpr std::size_t kTimeStamp = 16;
constexpr std::size_t kAvgTemp = 24;
constexpr std::size_t kTicket = 64;

template <typename T> void put(std::array<char, TSample::kSize>& out, std::size_t offset, T value)
{
    qToLittleEndian(value, out.data() + offset);
}

template <typename T> T get(std::span<const char, TSample::kSize> in, std::size_t offset)
{
    return qFromLittleEndian<T>(in.data() + offset);
}

} // namespace

double TSample::startTime() const
{
    return MsToDateTime(DateTimeToMs(timeStamp) - static_cast<qint64>(elapsed) * 1000);
}

std::array<char, TSample::kSize> TSample::toBytes() const
{
    std::array<char, kSize> out {};
    put<std::uint8_t>(out, kPosition, position);
    put<std::uint8_t>(out, kProgram, programIndex);
    put<std::int32_t>(out, kStatus, status);
    put<std::uint16_t>(out, kElapsed, elapsed);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &timeStamp, sizeof bits);
    put<std::uint64_t>(out, kTimeStamp, bits);
    put<std::uint16_t>(out, kAvgTemp, avgTemp);
    put<std::int32_t>(out, kTicket, ticketId);
    return out;
}

TSample TSample::fromBytes(std::span<const char, kSize> bytes)
{
    TSample s;
    s.position = get<std::uint8_t>(bytes, kPosition);
    s.programIndex = get<std::uint8_t>(bytes, kProgram);
    s.status = get<std::int32_t>(bytes, kStatus);
    s.elapsed = get<std::uint16_t>(bytes, kElapsed);
    const auto bits = get<std::uint64_t>(bytes, kTimeStamp);
    std::memcpy(&s.timeStamp, &bits, sizeof bits);
    s.avgTemp = get<std::uint16_t>(bytes, kAvgTemp);
    s.ticketId = get<std::int32_t>(bytes, kTicket);
    return s;
}

QByteArray EncodeSamplesFile(std::span<const TSample> samples)
{
    QByteArray out(TSample::kSize * TSample::kSamplesFileCount, '\0');
    const std::size_t count = std::min<std::size_t>(samples.size(), TSample::kSamplesFileCount);
    for (std::size_t i = 0; i < count; ++i) {
        const auto record = samples[i].toBytes();
        std::memcpy(out.data() + i * TSample::kSize, record.data(), record.size());
    }
    return out;
}

bool DecodeSamplesFile(const QByteArray& bytes, std::array<TSample, TSample::kSamplesFileCount>& out)
{
    if (bytes.size() != TSample::kSize * TSample::kSamplesFileCount)
        return false;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = TSample::fromBytes(
            std::span<const char, TSample::kSize>(bytes.constData() + i * TSample::kSize, TSample::kSize));
    return true;
}

} // namespace quorvel
