#include "devices/SessionCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>

namespace quorvel::SessionCrypto {

namespace {

struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
template <typename T> using Owned = std::unique_ptr<T, CtxDeleter>;

constexpr const char* kCurve = "secp256k1";

[[noreturn]] void fail(const char* what)
{
    // The library's queue would otherwise leak into the next, unrelated call.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = what;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    throw SessionCryptoError(text);
}

const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

unsigned char* bytes(QByteArray& a)
{
    return reinterpret_cast<unsigned char*>(a.data());
}

void requireKey(const QByteArray& key)
{
    if (key.size() != kSessionKeySize)
        throw SessionCryptoError("session key must be 32 bytes");
}

} // namespace

void PrivateKeyDeleter::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

bool NewKeyPair(QByteArray& publicKey, PrivateKey& privateKey)
{
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0)
        fail("key generation set-up failed");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kCurve), 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) <= 0)
        fail("curve selection failed");
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        fail("key generation failed");
    PrivateKey key(raw);
    // Uncompressed point: 0x04, X, Y.
    QByteArray point(kPublicKeySize, '\0');
    std::size_t length = 0;
    if (EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed") <= 0
        || EVP_PKEY_get_octet_string_param(
               key.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes(point), static_cast<std::size_t>(point.size()), &length)
            <= 0
        || length != static_cast<std::size_t>(kPublicKeySize))
        fail("public key encoding failed");
    publicKey = point;
    privateKey = std::move(key);
    return true;
}

QByteArray AgreeSecret(const PrivateKey& privateKey, const QByteArray& peerPublicKey)
{
    if (!privateKey)
        throw SessionCryptoError("no private key");
    if (peerPublicKey.size() != kPublicKeySize || static_cast<unsigned char>(peerPublicKey[0]) != 0x04)
        throw SessionCryptoError("peer public key is not an uncompressed point of 65 bytes");

    Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0)
        || !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, peerPublicKey.constData(),
            static_cast<std::size_t>(peerPublicKey.size())))
        fail("peer key parameters failed");
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Owned<EVP_PKEY_CTX> fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* rawPeer = nullptr;
    if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) <= 0
        || EVP_PKEY_fromdata(fromData.get(), &rawPeer, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        fail("peer public key is not a point of the curve");
    PrivateKey peer(rawPeer);
    Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new(peer.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) <= 0)
        fail("peer public key is not a point of the curve");

    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(privateKey.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0)
        fail("key agreement set-up failed");
    std::size_t length = 0;
    if (EVP_PKEY_derive(ctx.get(), nullptr, &length) <= 0)
        fail("key agreement failed");
    QByteArray secret(static_cast<qsizetype>(length), '\0');
    if (EVP_PKEY_derive(ctx.get(), bytes(secret), &length) <= 0)
        fail("key agreement failed");
    secret.resize(static_cast<qsizetype>(length));
    // The library pads x to the field size; the reader uses its minimal length.
    qsizetype zeros = 0;
    while (zeros < secret.size() && secret[zeros] == '\0')
        ++zeros;
    QByteArray z = secret.mid(zeros);
    OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()));
    return z;
}

QByteArray DeriveSessionKey(const QByteArray& z, const QByteArray& constant)
{
    if (constant.size() != kConstantSize)
        throw SessionCryptoError("session constant must be 48 bytes");
    if (z.size() > 0xFFFF)
        throw SessionCryptoError("shared secret too long");
    const std::array<unsigned char, 2> constantLength { static_cast<unsigned char>(kConstantSize), 0 };
    const std::array<unsigned char, 2> zLength { static_cast<unsigned char>(z.size() & 0xFF),
        static_cast<unsigned char>((z.size() >> 8) & 0xFF) };
    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    QByteArray key(kSessionKeySize, '\0');
    unsigned int length = 0;
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) <= 0
        || EVP_DigestUpdate(md.get(), constantLength.data(), constantLength.size()) <= 0
        || EVP_DigestUpdate(md.get(), constant.constData(), static_cast<std::size_t>(constant.size())) <= 0
        || EVP_DigestUpdate(md.get(), zLength.data(), zLength.size()) <= 0
        || EVP_DigestUpdate(md.get(), z.constData(), static_cast<std::size_t>(z.size())) <= 0
        || EVP_DigestFinal_ex(md.get(), bytes(key), &length) <= 0 || length != kSessionKeySize)
        fail("session key digest failed");
    return key;
}

QByteArray RandomBytes(int count)
{
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        fail("secure random generator failed");
    return out;
}

QByteArray RandomIV()
{
    return RandomBytes(kIvSize);
}

QByteArray EncryptPayload(const QByteArray& plain, const QByteArray& key)
{
    requireKey(key);
    const QByteArray iv = RandomIV();
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    QByteArray out = iv;
    out.resize(kIvSize + (plain.size() / 16 + 1) * 16);
    int written = 0;
    int final = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytes(key), bytes(iv)) <= 0
        || EVP_EncryptUpdate(ctx.get(), bytes(out) + kIvSize, &written, bytes(plain), static_cast<int>(plain.size()))
            <= 0
        || EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kIvSize + written, &final) <= 0)
        fail("encryption failed");
    out.resize(kIvSize + written + final);
    return out;
}

QByteArray DecryptPayload(const QByteArray& data, const QByteArray& key)
{
    requireKey(key);
    const qsizetype cipherLength = data.size() - kIvSize;
    if (cipherLength <= 0 || cipherLength % 16 != 0)
        throw SessionCryptoError("ciphertext length is not a positive multiple of 16");
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    QByteArray plain(cipherLength, '\0');
    int written = 0;
    int final = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytes(key), bytes(data)) <= 0
        || EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(data) + kIvSize, static_cast<int>(cipherLength))
            <= 0)
        fail("decryption failed");
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &final) <= 0) {
        OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
        fail("decryption failed: bad padding");
    }
    plain.resize(written + final);
    return plain;
}

QByteArray EncryptFrame(const QByteArray& frame, const QByteArray& key)
{
    if (frame.size() > kMaxFrameSize)
        throw SessionCryptoError("frame longer than 512 bytes");
    return EncryptPayload(frame, key);
}

QByteArray DecryptFrame(const QByteArray& data, int length, const QByteArray& key)
{
    if (length < 0 || length > data.size())
        throw SessionCryptoError("frame length outside the data");
    QByteArray plain = DecryptPayload(data.left(length), key);
    if (plain.size() > kMaxFrameSize)
        throw SessionCryptoError("decrypted frame longer than 512 bytes");
    return plain;
}

QString HexBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace quorvel::SessionCrypto
