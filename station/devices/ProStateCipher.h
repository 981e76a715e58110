#pragma once

#include <QByteArray>

#include <stdexcept>

namespace quorvel {

class ProStateCipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cipher of the protein-test state files, kept exactly so that files written by
// earlier installations stay readable: AES with a 256-bit key (SHA-256 of the pass
// phrase's bytes), the initial vector is the encryption of a zero block, whole blocks
// are chained (CBC), and a final partial block is XOR-ed with the encryption of the
// last cipher block (or of the initial vector). Nothing is added: the output is as long
// as the input. Throws ProStateCipherError when the crypto library refuses.
[[nodiscard]] QByteArray EncryptProState(const QByteArray& plain, const QByteArray& passPhrase);
[[nodiscard]] QByteArray DecryptProState(const QByteArray& cipher, const QByteArray& passPhrase);

} // namespace quorvel
