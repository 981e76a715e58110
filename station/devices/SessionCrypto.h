#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

struct evp_pkey_st;

namespace quorvel::SessionCrypto {

inline constexpr int kPublicKeySize = 65; // 0x04, X, Y
inline constexpr int kSessionKeySize = 32;
inline constexpr int kConstantSize = 48;
inline constexpr int kIvSize = 16;
inline constexpr int kMaxFrameSize = 512;

// Every failure of these functions (bad peer point, bad ciphertext, a refusal of
// the crypto library) is reported as this exception; the Modbus transaction turns
// it into a status.
class SessionCryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PrivateKeyDeleter {
    void operator()(evp_pkey_st* key) const;
};
// A secp256k1 key pair; kept only while one session is set up.
using PrivateKey = std::unique_ptr<evp_pkey_st, PrivateKeyDeleter>;

// A fresh key pair; `publicKey` receives the 65-byte uncompressed point.
bool NewKeyPair(QByteArray& publicKey, PrivateKey& privateKey);
// ECDH with the peer's uncompressed point. The result is the x-coordinate without
// its leading zero bytes. A peer key that is not 65 bytes, does not start with 0x04
// or is not on the curve throws.
QByteArray AgreeSecret(const PrivateKey& privateKey, const QByteArray& peerPublicKey);
// SHA-256 over len(constant) (16-bit little-endian), the constant, len(Z) (16-bit
// little-endian) and Z. The constant must be 48 bytes.
QByteArray DeriveSessionKey(const QByteArray& z, const QByteArray& constant);

QByteArray RandomBytes(int count);
QByteArray RandomIV();
// IV followed by the AES-256-CBC/PKCS#7 ciphertext.
QByteArray EncryptPayload(const QByteArray& plain, const QByteArray& key);
// Throws when the ciphertext is not a positive multiple of 16 bytes or the padding is wrong.
QByteArray DecryptPayload(const QByteArray& data, const QByteArray& key);
// The same for RTU frames, which are at most 512 bytes.
QByteArray EncryptFrame(const QByteArray& frame, const QByteArray& key);
QByteArray DecryptFrame(const QByteArray& data, int length, const QByteArray& key);

// "00 E0": two upper-case digits per byte, single blanks between.
QString HexBytes(const QByteArray& bytes);

} // namespace quorvel::SessionCrypto
