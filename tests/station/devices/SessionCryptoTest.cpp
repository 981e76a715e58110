// Session key agreement, derivation and payload cipher against python3-cryptography.
#include "DeviceTestSupport.h"

#include "devices/SessionCrypto.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace quorvel;
using namespace quorvel::SessionCrypto;

namespace {

const char* kPreamble = R"(
import sys, hashlib, struct
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import serialization, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
def derive(z, constant):
    return hashlib.sha256(struct.pack('<H', len(constant)) + constant + struct.pack('<H', len(z)) + z).digest()
)";

std::vector<std::string> pythonLines(const std::string& body, const std::vector<std::string>& args)
{
    const auto r = testsupport::runPython(std::string(kPreamble) + body, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

QByteArray fromHex(const std::string& text)
{
    return QByteArray::fromHex(QByteArray::fromStdString(text));
}

std::string toHex(const QByteArray& b)
{
    return b.toHex().toStdString();
}

QByteArray constant()
{
    QByteArray c(48, '\0');
    for (int i = 0; i < 48; ++i)
        c[i] = static_cast<char>(0xA0 ^ (i * 7));
    return c;
}

} // namespace

TEST(SessionCrypto, AgreementAndKeyMatchTheOracleAlsoWithLeadingZeroSecret)
{
    // The oracle draws its key until the shared x-coordinate has (or has not) a
    // leading zero byte, which the reader drops from Z.
    const char* script = R"(
peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256K1(), bytes.fromhex(sys.argv[1]))
want_zero = sys.argv[2] == '1'
while True:
    own = ec.generate_private_key(ec.SECP256K1())
    shared = own.exchange(ec.ECDH(), peer)
    if (shared[0] == 0) == want_zero:
        break
z = shared.lstrip(b'\0')
print(own.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint).hex())
print(z.hex())
print(derive(z, bytes.fromhex(sys.argv[3])).hex())
)";
    for (const bool leadingZero : { false, true }) {
        SCOPED_TRACE(leadingZero ? "leading zero" : "full length");
        QByteArray ownPublic;
        PrivateKey own;
        ASSERT_TRUE(NewKeyPair(ownPublic, own));
        ASSERT_EQ(ownPublic.size(), 65);
        ASSERT_EQ(static_cast<unsigned char>(ownPublic[0]), 0x04);
        const auto lines = pythonLines(script, { toHex(ownPublic), leadingZero ? "1" : "0", toHex(constant()) });
        ASSERT_EQ(lines.size(), 3u);
        const QByteArray z = AgreeSecret(own, fromHex(lines[0]));
        EXPECT_EQ(toHex(z), lines[1]);
        if (leadingZero)
            EXPECT_LE(z.size(), 31);
        else
            EXPECT_EQ(z.size(), 32);
        EXPECT_EQ(toHex(DeriveSessionKey(z, constant())), lines[2]);
    }
}

TEST(SessionCrypto, DerivationHashesBothLengthsLittleEndian)
{
    // A 31-byte secret hashes 0x1F 0x00 before its bytes.
    const QByteArray z(31, '\x42');
    QByteArray input;
    input.append('\x30').append('\0').append(constant()).append('\x1f').append('\0').append(z);
    const auto lines = pythonLines("print(hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest())", { toHex(input) });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(toHex(DeriveSessionKey(z, constant())), lines[0]);
    EXPECT_THROW((void)DeriveSessionKey(z, constant().left(47)), SessionCryptoError);
}

TEST(SessionCrypto, PayloadsDecryptInTheOracleAndBack)
{
    const QByteArray key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::vector<std::string> args { toHex(key) };
    std::vector<QByteArray> plains;
    for (const int n : { 0, 1, 8, 15, 16, 17, 219, 303 }) {
        QByteArray p(n, '\0');
        for (int i = 0; i < n; ++i)
            p[i] = static_cast<char>(i * 13 + n);
        plains.push_back(p);
        const QByteArray payload = EncryptPayload(p, key);
        EXPECT_EQ(payload.size(), 16 + 16 * (n / 16 + 1)) << n;
        args.push_back(toHex(payload));
    }
    const auto lines = pythonLines(R"(
key = bytes.fromhex(sys.argv[1])
for a in sys.argv[2:]:
    data = bytes.fromhex(a)
    d = Cipher(algorithms.AES(key), modes.CBC(data[:16])).decryptor()
    u = padding.PKCS7(128).unpadder()
    plain = u.update(d.update(data[16:]) + d.finalize()) + u.finalize()
    print(plain.hex())
    p = padding.PKCS7(128).padder()
    iv = bytes(range(16, 32))
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    print((iv + e.update(p.update(plain) + p.finalize()) + e.finalize()).hex())
)",
        args);
    ASSERT_EQ(lines.size(), 2 * plains.size());
    for (std::size_t i = 0; i < plains.size(); ++i) {
        EXPECT_EQ(lines[2 * i], toHex(plains[i])) << i;
        EXPECT_EQ(DecryptPayload(fromHex(lines[2 * i + 1]), key), plains[i]) << i;
    }
    // Two encryptions of one frame differ: each has its own IV.
    EXPECT_NE(EncryptPayload(plains[2], key), EncryptPayload(plains[2], key));
}

TEST(SessionCrypto, BadCiphertextAndBadPeerKeysThrow)
{
    const QByteArray key(32, '\x11');
    EXPECT_THROW((void)DecryptPayload(QByteArray(16, '\0'), key), SessionCryptoError); // an IV alone
    EXPECT_THROW((void)DecryptPayload(QByteArray(33, '\0'), key), SessionCryptoError);
    EXPECT_THROW((void)EncryptPayload(QByteArray("x"), key.left(16)), SessionCryptoError);
    // One block that decrypts to a last byte of 0: no valid PKCS#7 padding.
    const auto lines = pythonLines(R"(
key = bytes.fromhex(sys.argv[1]); iv = bytes(16)
e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
print((iv + e.update(bytes(range(1, 16)) + b'\0') + e.finalize()).hex())
)",
        { toHex(key) });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THROW((void)DecryptPayload(fromHex(lines[0]), key), SessionCryptoError);
    EXPECT_THROW((void)DecryptFrame(QByteArray(16 + 528, '\0'), 16 + 528, key), SessionCryptoError);
    EXPECT_THROW((void)EncryptFrame(QByteArray(513, 'x'), key), SessionCryptoError);

    QByteArray ownPublic;
    PrivateKey own;
    NewKeyPair(ownPublic, own);
    QByteArray notOnCurve = ownPublic;
    notOnCurve[64] = static_cast<char>(notOnCurve[64] ^ 1);
    QByteArray compressed = ownPublic;
    compressed[0] = 0x03;
    for (const QByteArray& bad :
        { ownPublic.left(64), ownPublic + '\0', compressed, notOnCurve, QByteArray(1, '\x04') + QByteArray(64, '\0') })
        EXPECT_THROW((void)AgreeSecret(own, bad), SessionCryptoError) << toHex(bad);
    EXPECT_EQ(AgreeSecret(own, ownPublic).size() > 0, true); // a valid point is accepted
}

TEST(SessionCrypto, HexBytes)
{
    EXPECT_EQ(HexBytes(QByteArray("\x00\xe0", 2)), QStringLiteral("00 E0"));
    EXPECT_EQ(HexBytes(QByteArray("\x0a", 1)), QStringLiteral("0A"));
    EXPECT_EQ(HexBytes(QByteArray()), QString());
}
