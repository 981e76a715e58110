#include "data/records/Sample.h"
#include "data/base/DateTimeUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace quorvel;

namespace {

std::string hex(const char* data, std::size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

QByteArray fromHex(const std::string& text)
{
    return QByteArray::fromHex(QByteArray::fromStdString(text));
}

// Python's struct module reads and writes the record independently of our code.
const std::string kLayout = "'<BBHiH6sdH38si4s'";

TSample sampleWithEveryField()
{
    TSample s;
    s.position = 12;
    s.programIndex = 14;
    s.status = -2; // signed
    s.elapsed = 65535; // unsigned 16 bits
    s.timeStamp = EncodeDateTime(2024, 5, 6, 13, 0, 59, 250);
    s.avgTemp = 605;
    s.ticketId = -123456789;
    return s;
}

} // namespace

TEST(PositionRecord, BytesMatchTheLayoutAsPythonReadsIt)
{
    const TSample s = sampleWithEveryField();
    const auto bytes = s.toBytes();
    ASSERT_EQ(bytes.size(), 72u);

    const auto r = testsupport::runPython("import struct, sys\n"
                                          "b = bytes.fromhex(sys.argv[1])\n"
                                          "f = struct.unpack("
            + kLayout
            + ", b)\n"
              "print(len(b), f[0], f[1], f[2], f[3], f[4], f[5].hex(), f[6].hex(), f[7], f[8].hex(), f[9], "
              "f[10].hex())\n"
              "print(struct.pack('<d', f[6]).hex())\n",
        { hex(bytes.data(), bytes.size()) });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream out(r.out);
    std::string length, position, program, reserved2, status, elapsed, reserved6, stampHex, temp, reserved38, ticket,
        reserved4, stampPacked;
    out >> length >> position >> program >> reserved2 >> status >> elapsed >> reserved6 >> stampHex >> temp
        >> reserved38 >> ticket >> reserved4 >> stampPacked;
    EXPECT_EQ(length, "72");
    EXPECT_EQ(position, "12");
    EXPECT_EQ(program, "14");
    EXPECT_EQ(reserved2, "0");
    EXPECT_EQ(status, "-2");
    EXPECT_EQ(elapsed, "65535");
    EXPECT_EQ(reserved6, std::string(12, '0'));
    EXPECT_EQ(temp, "605");
    EXPECT_EQ(reserved38, std::string(76, '0'));
    EXPECT_EQ(ticket, "-123456789");
    EXPECT_EQ(reserved4, "00000000");
    // The time stamp is the IEEE double of the TDateTime, little-endian, bit for bit.
    double back = 0;
    const QByteArray packed = fromHex(stampPacked);
    ASSERT_EQ(packed.size(), 8);
    std::memcpy(&back, packed.constData(), 8);
    EXPECT_EQ(back, s.timeStamp);
}

TEST(PositionRecord, RecordPackedByPythonDecodes)
{
    const TSample expected = sampleWithEveryField();
    double stamp = expected.timeStamp;
    std::string stampHex = hex(reinterpret_cast<const char*>(&stamp), 8);
    // Reserved bytes are filled with 0xAA: a reader of the record does not look at them.
    const auto r = testsupport::runPython("import struct, sys\n"
                                          "d = struct.unpack('<d', bytes.fromhex(sys.argv[1]))[0]\n"
                                          "x = lambda n: b'\\xaa' * n\n"
                                          "print(struct.pack("
            + kLayout + ", 12, 14, 0xaaaa, -2, 65535, x(6), d, 605, x(38), -123456789, x(4)).hex())\n",
        { stampHex });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QByteArray bytes = fromHex(r.out.substr(0, r.out.find('\n')));
    ASSERT_EQ(bytes.size(), 72);
    const TSample decoded = TSample::fromBytes(std::span<const char, 72>(bytes.constData(), 72));
    EXPECT_EQ(decoded, expected);
}

TEST(PositionRecord, StartIsTheTimeStampMinusTheElapsedSeconds)
{
    TSample s;
    s.timeStamp = EncodeDateTime(2024, 1, 1, 0, 30, 0);
    s.elapsed = 3600;
    EXPECT_EQ(DateTimeToMs(s.startTime()), DateTimeToMs(EncodeDateTime(2023, 12, 31, 23, 30, 0)));
}

TEST(SamplesFile, HoldsTwelveRecordsAndZerosAfterTheReadersPositions)
{
    std::array<TSample, 3> three {};
    for (int i = 0; i < 3; ++i) {
        three[static_cast<std::size_t>(i)].position = static_cast<std::uint8_t>(i + 1);
        three[static_cast<std::size_t>(i)].status = 1;
        three[static_cast<std::size_t>(i)].ticketId = 100 + i;
    }
    const QByteArray file = EncodeSamplesFile(three);
    ASSERT_EQ(file.size(), 864);
    EXPECT_EQ(file.mid(3 * 72), QByteArray(9 * 72, '\0'));

    std::array<TSample, 12> back {};
    ASSERT_TRUE(DecodeSamplesFile(file, back));
    EXPECT_EQ(back[2], three[2]);
    EXPECT_EQ(back[3], TSample {});
    EXPECT_FALSE(DecodeSamplesFile(file.left(863), back));
}
