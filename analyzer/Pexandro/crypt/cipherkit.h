#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Pexandro::crypt {

// Every failure of Crypt: file access, Base64, cipher, JSON, non-ASCII text.
class CryptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The plaintext side of the last operation.
struct Decrypted {
    enum class Kind { Absent, Json, Text, Bytes };
    Kind kind = Kind::Absent;
    pyjson::Json json; // Kind::Json
    std::string data; // Kind::Text (a text that was encrypted) or Kind::Bytes (decrypted bytes)

    [[nodiscard]] bool absent() const { return kind == Kind::Absent; }
};

// The encrypted side of the last operation.
struct Encrypted {
    enum class Kind { Absent, Bytes, Text };
    Kind kind = Kind::Absent; // Bytes after an encryption, Text after a decryption
    std::string data;

    [[nodiscard]] bool absent() const { return kind == Kind::Absent; }
};

// The analyzer's encrypted-file form: Base64 of a fresh 16-byte IV followed by the
// AES-CFB8 ciphertext of an ASCII plaintext. In JSON form the plaintext is the
// ASCII JSON text of a value; in text form it is the text itself.
class Crypt {
public:
    Crypt(); // KEY = the installation's analyzer key
    explicit Crypt(std::string key);

    [[nodiscard]] const std::string& KEY() const { return m_key; }

    std::string _cryptAES(const pyjson::Json& data, bool json_dump = true);
    std::string cryptAES(const pyjson::Json& data, bool json_dump = true) { return _cryptAES(data, json_dump); }
    Decrypted _decryptAES(std::string_view encrypted_data, std::string_view key, bool json_dump = true);
    Decrypted decryptAES(std::string_view encrypted_data, std::string_view key, bool json_dump = true)
    {
        return _decryptAES(encrypted_data, key, json_dump);
    }

    void loadCrypted(const std::filesystem::path& input_file, std::string_view key, bool json_dump = true);
    void loadDecrypted(const std::filesystem::path& input_file, bool json_dump = true);
    void saveCrypted(const std::filesystem::path& output_file) const;
    void saveDecrypted(const std::filesystem::path& output_file) const;

    [[nodiscard]] const Encrypted& getCrypted() const { return m_encrypted; }
    [[nodiscard]] const Decrypted& getDecrypted() const { return m_decrypted; }

private:
    std::string m_key;
    Decrypted m_decrypted;
    Encrypted m_encrypted;
};

// Building blocks, shared by the command-line tool and the tests.
std::string base64Encode(std::string_view bytes);
// Lenient decoding: characters outside the alphabet are skipped, decoding stops at
// completed padding; an incomplete last group is an error.
std::string base64DecodeLenient(std::string_view text);
std::string aesCfb8(std::string_view key, std::string_view iv, std::string_view input, bool encrypt);
std::string randomBytes(std::size_t count);
// Reads a file as the text the original read in text mode: CR LF and lone CR become LF.
std::string readTextFile(const std::filesystem::path& file);
// The same for text already in memory.
std::string textModeNewlines(std::string_view bytes);

} // namespace Pexandro::crypt
