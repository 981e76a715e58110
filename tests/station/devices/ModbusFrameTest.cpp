// RTU frames, CRCs and reply checks, with Debian's pymodbus as the outside implementation.
#include "DeviceTestSupport.h"

#include "devices/ModBus.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace quorvel;
using devicetest::hex;

namespace {

QByteArray frameBytes(const ModbusFrameRecord& f)
{
    return SerializeFrame(f);
}

std::string hexText(const QByteArray& b)
{
    return b.toHex().toStdString();
}

// Runs a pymodbus snippet; `frames` are handed over as hexadecimal arguments.
std::string pymodbus(const std::string& body, const std::vector<std::string>& args = {})
{
    const std::string script = R"(
import sys
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.factory import ClientDecoder, ServerDecoder
from pymodbus import register_read_message as rr, register_write_message as rw
from pymodbus.pdu import ExceptionResponse
from pymodbus.utilities import computeCRC
def parse(decoder, frame, unit):
    got = []
    ModbusRtuFramer(decoder).processIncomingPacket(bytes.fromhex(frame), got.append, unit=[unit])
    return got
)" + body;
    const auto r = testsupport::runPython(script, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

} // namespace

TEST(ModbusFrame, Crc16Vectors)
{
    struct Case {
        const char* data;
        std::uint16_t crc;
    };
    // Published check values of CRC-16/MODBUS and a read of the position block.
    const Case cases[] = {
        { "313233343536373839", 0x4B37 }, // "123456789"
        { "0103003c006b", 0x29C4 }, // sent as C4 29
        { "", 0xFFFF },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Crc16Modbus(hex(c.data)), c.crc) << c.data;
    EXPECT_EQ(frameBytes(ReadHoldingRegistersFrame(1, 60, 107)), hex("0103003C006BC429"));

    // More frames against pymodbus's own CRC routine.
    const std::vector<QByteArray> frames { hex("01030000002c"), hex("010600110064"), hex("02030002009500"),
        hex("021000000003060020000100"), QByteArray(200, '\x5a') };
    std::vector<std::string> args;
    for (const auto& f : frames)
        args.push_back(hexText(f));
    std::istringstream out(pymodbus(R"(
import struct
for a in sys.argv[1:]:
    print(struct.unpack('<H', struct.pack('>H', computeCRC(bytes.fromhex(a))))[0])
)",
        args));
    for (const auto& f : frames) {
        int expected = -1;
        out >> expected;
        EXPECT_EQ(Crc16Modbus(f), expected) << hexText(f);
    }
}

TEST(ModbusFrame, EnvelopeCrc32IsZlibsSentBigEndian)
{
    EXPECT_EQ(EnvelopeCrc32(QByteArray("123456789")), 0xCBF43926u);
    const QByteArray sealed = SealEnvelope(QByteArray("123456789"));
    EXPECT_EQ(sealed.right(4), hex("CBF43926"));
    EXPECT_TRUE(CheckEnvelopeCrc(sealed));
    QByteArray bad = sealed;
    bad[2] = 'x';
    EXPECT_FALSE(CheckEnvelopeCrc(bad));
    EXPECT_FALSE(CheckEnvelopeCrc(SealEnvelope(QByteArray()))); // 4 bytes: too short to be an envelope
    EXPECT_TRUE(CheckEnvelopeCrc(SealEnvelope(QByteArray("@"))));
}

TEST(ModbusFrame, OurRequestsAreUnderstoodByPymodbus)
{
    const std::uint16_t values[] = { 32, 3, 0 };
    const QByteArray f3 = frameBytes(ReadHoldingRegistersFrame(1, 60, 107));
    const QByteArray f6 = frameBytes(WriteSingleRegisterFrame(1, 156, 0));
    const QByteArray f16 = frameBytes(WriteMultipleRegistersFrame(2, 0, values, 3));
    const std::string out = pymodbus(R"(
m, = parse(ServerDecoder(), sys.argv[1], 1); print(m.function_code, m.unit_id, m.address, m.count)
m, = parse(ServerDecoder(), sys.argv[2], 1); print(m.function_code, m.unit_id, m.address, m.value)
m, = parse(ServerDecoder(), sys.argv[3], 2); print(m.function_code, m.unit_id, m.address, m.count, list(m.values))
)",
        { hexText(f3), hexText(f6), hexText(f16) });
    EXPECT_EQ(out, "3 1 60 107\n6 1 156 0\n16 2 0 3 [32, 3, 0]\n");
}

TEST(ModbusFrame, PymodbusRepliesParse)
{
    const std::string out = pymodbus(R"(
f = ModbusRtuFramer(ClientDecoder())
print(f.buildPacket(rr.ReadHoldingRegistersResponse([i * 257 for i in range(107)], unit=1)).hex())
print(f.buildPacket(rw.WriteSingleRegisterResponse(17, 100, unit=1)).hex())
print(f.buildPacket(rw.WriteMultipleRegistersResponse(0, 3, unit=2)).hex())
print(f.buildPacket(ExceptionResponse(3, 2, unit=1)).hex())
)");
    std::istringstream lines(out);
    std::string r3, r6, r16, rex;
    lines >> r3 >> r6 >> r16 >> rex;

    TModbusReply reply;
    ParseReply(QByteArray::fromHex(QByteArray::fromStdString(r3)), ReadHoldingRegistersFrame(1, 60, 107), reply, {});
    ASSERT_EQ(reply.Status, ModbusStatus::kOk);
    EXPECT_EQ(reply.DataLength, 215);
    EXPECT_EQ(reply.Data[0], 214);
    for (int k = 0; k < 107; ++k)
        EXPECT_EQ(reply.Register(k), (k * 257) & 0xFFFF);

    ParseReply(QByteArray::fromHex(QByteArray::fromStdString(r6)), WriteSingleRegisterFrame(1, 17, 100), reply, {});
    EXPECT_EQ(reply.Status, ModbusStatus::kOk);
    const std::uint16_t v[] = { 32, 1, 0 };
    ParseReply(QByteArray::fromHex(QByteArray::fromStdString(r16)), WriteMultipleRegistersFrame(2, 0, v, 3), reply, {});
    EXPECT_EQ(reply.Status, ModbusStatus::kOk);
    ParseReply(QByteArray::fromHex(QByteArray::fromStdString(rex)), ReadHoldingRegistersFrame(1, 60, 107), reply, {});
    EXPECT_EQ(reply.Status, ModbusStatus::kModbusException);
    EXPECT_EQ(reply.FunctionCode, 0x83);
    EXPECT_EQ(reply.Data[0], 2);
}

namespace {

QByteArray rtu(QByteArray body)
{
    const std::uint16_t crc = Crc16Modbus(body);
    body.append(static_cast<char>(crc & 0xFF));
    body.append(static_cast<char>(crc >> 8));
    return body;
}

QByteArray registersReply(std::uint8_t unit, int byteCount, int carried)
{
    QByteArray b;
    b.append(static_cast<char>(unit));
    b.append('\x03');
    b.append(static_cast<char>(byteCount & 0xFF));
    for (int i = 0; i < carried; ++i) {
        b.append(static_cast<char>(i >> 8));
        b.append(static_cast<char>(i & 0xFF));
    }
    return rtu(b);
}

} // namespace

TEST(ModbusFrame, RepliesMustAnswerTheirRequest)
{
    const auto read107 = ReadHoldingRegistersFrame(1, 60, 107);
    const auto page = ReadHoldingRegistersFrame(2, 2, 149);
    const auto write6 = WriteSingleRegisterFrame(1, 17, 100);
    const std::uint16_t v[] = { 32, 1, 0 };
    const auto write16 = WriteMultipleRegistersFrame(2, 0, v, 3);
    QByteArray badCrc = registersReply(1, 214, 107);
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc[badCrc.size() - 1] ^ 1);
    struct Case {
        const char* name;
        QByteArray plain;
        ModbusFrameRecord request;
        std::uint8_t status;
    };
    const Case cases[] = {
        { "all 107 registers", registersReply(1, 214, 107), read107, ModbusStatus::kOk },
        // 298 bytes do not fit the count byte; it carries the low 8 bits.
        { "149-register page", registersReply(2, 298, 149), page, ModbusStatus::kOk },
        { "page with a count byte of 298 clipped otherwise", registersReply(2, 255, 149), page,
            ModbusStatus::kReplyMismatch },
        { "four bytes", hex("01030000"), read107, ModbusStatus::kNoReply },
        { "CRC-16 wrong", badCrc, read107, ModbusStatus::kCrcError },
        { "other unit", registersReply(2, 214, 107), read107, ModbusStatus::kReplyMismatch },
        { "other function", rtu(hex("0104d6") + QByteArray(214, '\0')), read107, ModbusStatus::kReplyMismatch },
        { "one register short", registersReply(1, 212, 106), read107, ModbusStatus::kReplyMismatch },
        { "count byte disagrees", registersReply(1, 200, 107), read107, ModbusStatus::kReplyMismatch },
        { "empty register list", registersReply(1, 0, 0), read107, ModbusStatus::kReplyMismatch },
        { "exception", rtu(hex("018302")), read107, ModbusStatus::kModbusException },
        { "exception of another unit", rtu(hex("028302")), read107, ModbusStatus::kReplyMismatch },
        { "write echo", rtu(hex("010600110064")), write6, ModbusStatus::kOk },
        { "write echo with another value", rtu(hex("010600110065")), write6, ModbusStatus::kReplyMismatch },
        { "write echo too long", rtu(hex("01060011006400")), write6, ModbusStatus::kReplyMismatch },
        { "multiple write echo", rtu(hex("021000000003")), write16, ModbusStatus::kOk },
        { "multiple write echo with another count", rtu(hex("021000000002")), write16, ModbusStatus::kReplyMismatch },
    };
    for (const auto& c : cases) {
        TModbusReply reply;
        reply.Data[300] = 0x77; // cleared by the parse whatever its outcome
        ParseReply(c.plain, c.request, reply, QStringLiteral("reader"));
        EXPECT_EQ(reply.Status, c.status) << c.name;
        EXPECT_EQ(reply.Data[300], 0) << c.name;
    }
}

TEST(ModbusFrame, ShortReplyIsLogged)
{
    devicetest::LogCapture log;
    TModbusReply reply;
    ParseReply(hex("01030000"), ReadHoldingRegistersFrame(1, 0, 1), reply, QStringLiteral("COM7"));
    EXPECT_EQ(reply.Status, ModbusStatus::kNoReply);
    EXPECT_TRUE(log.contains("* Warning: invalid packet length (4) - COM7")) << log.text();
}

TEST(ModbusFrame, DeviceErrorTable)
{
    EXPECT_EQ(DeviceErrorText(225),
        QStringLiteral("SECURE_RET_Tamaño del buffer de salida muy chico para alojar texto plano   "));
    EXPECT_EQ(DeviceErrorText(226), QStringLiteral("SECURE_RET_No hay clave de sesión      "));
    EXPECT_EQ(DeviceErrorText(253), QStringLiteral("SECURE_RET_ERR_TICKET"));
    EXPECT_EQ(DeviceErrorText(223), QString());
    EXPECT_FALSE(DeviceErrorKeepsTicket(223));
}
