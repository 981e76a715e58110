#include "devices/ProStateCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

constexpr int kBlock = 16;
using Block = std::array<std::uint8_t, kBlock>;

// One AES-256 block operation in either direction, the key wiped with the object.
class BlockCipher {
public:
    BlockCipher(const QByteArray& passPhrase, bool encrypt)
        : m_ctx(EVP_CIPHER_CTX_new())
    {
        SHA256(reinterpret_cast<const unsigned char*>(passPhrase.constData()),
            static_cast<std::size_t>(passPhrase.size()), m_key.data());
        if (!m_ctx
            || EVP_CipherInit_ex(m_ctx.get(), EVP_aes_256_ecb(), nullptr, m_key.data(), nullptr, encrypt ? 1 : 0) != 1
            || EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0) != 1)
            throw ProStateCipherError("the state-file cipher cannot be set up");
        // The forward direction is needed in both modes (initial vector, partial block).
        if (!encrypt) {
            m_forward.reset(EVP_CIPHER_CTX_new());
            if (!m_forward
                || EVP_EncryptInit_ex(m_forward.get(), EVP_aes_256_ecb(), nullptr, m_key.data(), nullptr) != 1
                || EVP_CIPHER_CTX_set_padding(m_forward.get(), 0) != 1)
                throw ProStateCipherError("the state-file cipher cannot be set up");
        }
    }
    ~BlockCipher() { OPENSSL_cleanse(m_key.data(), m_key.size()); }
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    // The cipher in the object's own direction.
    Block run(const Block& in) { return apply(m_ctx.get(), in); }
    // Always the forward (encrypting) direction.
    Block forward(const Block& in) { return apply(m_forward ? m_forward.get() : m_ctx.get(), in); }

private:
    struct CtxFree {
        void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };

    static Block apply(EVP_CIPHER_CTX* ctx, const Block& in)
    {
        Block out {};
        int len = 0;
        if (EVP_CipherUpdate(ctx, out.data(), &len, in.data(), kBlock) != 1 || len != kBlock)
            throw ProStateCipherError("the state-file cipher failed");
        return out;
    }

    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> m_ctx;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> m_forward;
    std::array<unsigned char, 32> m_key {};
};

Block blockAt(const QByteArray& bytes, qsizetype offset, qsizetype count = kBlock)
{
    Block b {};
    std::memcpy(b.data(), bytes.constData() + offset, static_cast<std::size_t>(count));
    return b;
}

Block exclusiveOr(const Block& a, const Block& b)
{
    Block out {};
    for (int i = 0; i < kBlock; ++i)
        out[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(i)] ^ b[static_cast<std::size_t>(i)];
    return out;
}

void append(QByteArray& out, const Block& b, qsizetype count = kBlock)
{
    out.append(reinterpret_cast<const char*>(b.data()), count);
}

QByteArray transform(const QByteArray& in, const QByteArray& passPhrase, bool encrypt)
{
    BlockCipher cipher(passPhrase, encrypt);
    Block chain = cipher.forward(Block {});
    QByteArray out;
    out.reserve(in.size());
    const qsizetype whole = in.size() / kBlock * kBlock;
    for (qsizetype offset = 0; offset < whole; offset += kBlock) {
        const Block block = blockAt(in, offset);
        if (encrypt) {
            chain = cipher.run(exclusiveOr(block, chain));
            append(out, chain);
        } else {
            append(out, exclusiveOr(cipher.run(block), chain));
            chain = block;
        }
    }
    if (const qsizetype rest = in.size() - whole; rest > 0)
        append(out, exclusiveOr(blockAt(in, whole, rest), cipher.forward(chain)), rest);
    OPENSSL_cleanse(chain.data(), chain.size());
    return out;
}

} // namespace

QByteArray EncryptProState(const QByteArray& plain, const QByteArray& passPhrase)
{
    return transform(plain, passPhrase, true);
}

QByteArray DecryptProState(const QByteArray& cipher, const QByteArray& passPhrase)
{
    return transform(cipher, passPhrase, false);
}

} // namespace quorvel
