#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <span>

namespace quorvel {

// One biological-indicator position of a reader as the program keeps it: decoded from
// the reader's registers, held per position by the reader object, read by the working
// buffer and the express archive, and written to the samples file.
struct TSample {
    static constexpr int kSize = 72;
    static constexpr int kSamplesFileCount = 12;

    std::uint8_t position = 0; // 1..12
    std::uint8_t programIndex = 0; // application program index
    // 0 empty, 1 incubating, 3 result ready; once the finish is seen 2 positive,
    // 3 negative, 4 cancelled.
    std::int32_t status = 0;
    std::uint16_t elapsed = 0; // incubation seconds as reported
    double timeStamp = 0.0; // TDateTime; the finish time of a finished test
    std::uint16_t avgTemp = 0; // tenths of a degree Celsius
    std::int32_t ticketId = 0;

    // The time stamp minus the elapsed seconds.
    [[nodiscard]] double startTime() const;

    // The 72-byte little-endian record; every reserved byte is 0.
    [[nodiscard]] std::array<char, kSize> toBytes() const;
    // Reads a record from its first 72 bytes (reserved bytes are not looked at).
    [[nodiscard]] static TSample fromBytes(std::span<const char, kSize> bytes);

    friend bool operator==(const TSample&, const TSample&) = default;
};

// The samples file: twelve records in position order, 864 bytes, no header. Fewer
// samples are followed by zeroed records; more than twelve are cut.
[[nodiscard]] QByteArray EncodeSamplesFile(std::span<const TSample> samples);
// The twelve records of a samples file; false when it is not exactly 864 bytes.
[[nodiscard]] bool DecodeSamplesFile(const QByteArray& bytes, std::array<TSample, TSample::kSamplesFileCount>& out);

} // namespace quorvel
