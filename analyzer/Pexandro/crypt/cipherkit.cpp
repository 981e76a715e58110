/*
 * Encrypts and decrypts text or JSON with AES in CFB8 mode and carries the result as Base64 of a
 * 16-byte initialisation vector followed by the cipher text. The load methods read a file and hand
 * it to _cryptAES or _decryptAES, which leave both sides of the conversion in m_encrypted and
 * m_decrypted; the save methods write from there, so a load or a direct conversion has to come
 * first. The kind stored with each side decides whether it can be saved. OpenSSL and file failures
 * are reported as CryptError.
 */
#include "Pexandro/crypt/cipherkit.h"

#include "installation/Installation.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace Pexandro::crypt {

namespace {

// The position of a character is its six-bit value, so base64Value has to stay the exact inverse
// of this order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // The decoder takes -1 as the sign to skip the character.
    return -1;
}

void requireAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            throw CryptError("text holds a character that is not ASCII");
}

// Writes through a temporary file renamed into place, so no reader ever sees half a file.
void writeFileAtomically(const std::filesystem::path& file, const std::string& content)
{
    // The temporary file lies beside the target, its name extended ("a.txt" gives "a.txt.tmp"), so
    // that the rename stays within one folder.
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        // Binary mode writes the bytes as they are; saveDecrypted has already put in its carriage
        // returns, and text mode on Windows would add a second one.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw CryptError("cannot write " + file.string());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Buffered data may reach the disk only on closing, so the stream is tested after it.
        // Closing also lets go of the file before it is removed or renamed, which Windows
        // requires.
        out.close();
        if (!out) {
            // The overload with an error code does not throw, so a failed clean-up cannot take the
            // place of the CryptError below.
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            throw CryptError("cannot write " + file.string());
        }
    }
    std::error_code ec;
    // An existing target is replaced by the rename; when an earlier step fails, it has not been
    // touched.
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        throw CryptError("cannot write " + file.string());
    }
}

} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    // Every started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts stop a byte above 127 from being sign-extended over its neighbours. "Man" is
        // 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes may be left over. The missing low bits count as zero and padding fills the
    // group to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v
            = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Characters outside the alphabet are skipped, so line breaks in a file do no harm: "TW", a line
// feed and "Fu" still give "Man". quadPos counts the data characters of the current group of four,
// and leftChar holds the bits not yet written.
std::string base64DecodeLenient(std::string_view text)
{
    std::string out;
    int quadPos = 0;
    int pads = 0;
    unsigned leftChar = 0;
    int leftBits = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '=') {
            // Padding counts only after two data characters of a group; an earlier = is ignored.
            // In "TQ==" quadPos is 2, so the first sign makes 3 and the second 4, which returns
            // "M" and leaves any text after it unread.
            if (quadPos >= 2 && quadPos + ++pads >= 4)
                return out; // complete padding ends the data
            continue;
        }
        const int v = base64Value(c);
        if (v < 0)
            continue;
        // A data character after incomplete padding cancels that padding and continues the group.
        pads = 0;
        switch (quadPos) {
        case 0:
            quadPos = 1;
            leftChar = static_cast<unsigned>(v);
            leftBits = 6;
            break;
        case 1:
            quadPos = 2;
            out += static_cast<char>((leftChar << 2) | (static_cast<unsigned>(v) >> 4));
            leftChar = static_cast<unsigned>(v) & 0x0F;
            leftBits = 4;
            break;
        case 2:
            quadPos = 3;
            out += static_cast<char>((leftChar << 4) | (static_cast<unsigned>(v) >> 2));
            leftChar = static_cast<unsigned>(v) & 0x03;
            leftBits = 2;
            break;
        default:
            quadPos = 0;
            out += static_cast<char>((leftChar << 6) | static_cast<unsigned>(v));
            leftChar = 0;
            leftBits = 0;
            break;
        }
    }
    (void)leftBits;
    // A single character holds six bits, too few for a byte.
    if (quadPos == 1)
        throw CryptError("invalid Base64: number of data characters is 1 more than a multiple of 4");
    // Two or three characters without their padding are refused: "TQ" fails although its byte is
    // already in `out`.
    if (quadPos != 0)
        throw CryptError("invalid Base64: incorrect padding");
    return out;
}

// One routine serves both directions. CFB8 works byte by byte, so the output is as long as the
// input and no padding is added; the key length alone selects AES-128, 192 or 256.
std::string aesCfb8(std::string_view key, std::string_view iv, std::string_view input, bool encrypt)
{
    const EVP_CIPHER* cipher = nullptr;
    switch (key.size()) {
    case 16:
        cipher = EVP_aes_128_cfb8();
        break;
    case 24:
        cipher = EVP_aes_192_cfb8();
        break;
    case 32:
        cipher = EVP_aes_256_cfb8();
        break;
    default:
        throw CryptError("incorrect AES key length (" + std::to_string(key.size()) + " bytes)");
    }
    // OpenSSL gets only a pointer and reads 16 bytes from it, so the length has to be checked
    // here.
    if (iv.size() != 16)
        throw CryptError("initialisation vector must be 16 bytes");
    // The smart pointer frees the context on every path out, the throws included.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        throw CryptError("cannot create cipher context");
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
            reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0)
        != 1)
        throw CryptError("cannot set up AES-CFB8");
    // The spare 16 bytes leave room for the extra block that OpenSSL's general interface may ask
    // for; the resize at the end trims the text to what was written.
    std::string out(input.size() + 16, '\0');
    int len = 0;
    int total = 0;
    // Empty input skips the update and gives an empty result.
    if (!input.empty()) {
        if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()))
            != 1)
            throw CryptError("AES-CFB8 failed");
        total = len;
    }
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        throw CryptError("AES-CFB8 failed");
    total += len;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

// The bytes are handed out only when OpenSSL reports success, so a failed source never yields the
// zeros the buffer starts with.
std::string randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw CryptError("the random source failed");
    return bytes;
}

// The file is read as raw bytes and the line ends are converted here, so the result is the same on
// every platform. An empty file gives an empty text.
std::string readTextFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw CryptError("cannot open " + file.string());
    std::ostringstream raw;
    raw << in.rdbuf();
    if (in.bad())
        throw CryptError("cannot read " + file.string());
    return textModeNewlines(raw.str());
}

// CR LF and a lone CR both become one line feed: "a\r\nb\rc" turns into "a\nb\nc".
std::string textModeNewlines(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            text += bytes[i];
        }
    }
    return text;
}

Crypt::Crypt()
    : m_key(quorvel::installation().analyzerResultKey())
{
}

// The key is taken as it comes; a wrong length shows only when aesCfb8 refuses it at the first
// encryption. _decryptAES does not use this key but the one passed to it.
Crypt::Crypt(std::string key)
    : m_key(std::move(key))
{
}

std::string Crypt::_cryptAES(const pyjson::Json& data, bool json_dump)
{
    Decrypted input;
    if (json_dump) {
        input.kind = Decrypted::Kind::Json;
        input.json = data;
    } else {
        if (!data.is_string())
            throw CryptError("text form needs a text");
        input.kind = Decrypted::Kind::Text;
        input.data = data.get<std::string>();
    }
    // The input is stored before anything is encrypted, so after a failure further down
    // m_decrypted holds the new input and m_encrypted still the earlier result.
    m_decrypted = input;

    // A fresh vector for each call makes equal texts encrypt differently. It is no secret and
    // travels in front of the cipher text, where _decryptAES finds it.
    const std::string iv = randomBytes(16);
    std::string plain;
    if (json_dump) {
        try {
            plain = pyjson::dumps(data);
        } catch (const pyjson::JsonError& e) {
            throw CryptError(e.what());
        }
    } else {
        plain = input.data;
        requireAscii(plain);
    }
    const std::string cipherText = aesCfb8(m_key, iv, plain, true);
    m_encrypted.kind = Encrypted::Kind::Bytes;
    // The vector and the cipher text are encoded as one piece: a text of 5 bytes makes 21 bytes
    // and so 28 characters.
    m_encrypted.data = base64Encode(iv + cipherText);
    return m_encrypted.data;
}

Decrypted Crypt::_decryptAES(std::string_view encrypted_data, std::string_view key, bool json_dump)
{
    // The kind Text marks data that came from outside; saveCrypted accepts only Bytes, the kind
    // that _cryptAES sets.
    m_encrypted.kind = Encrypted::Kind::Text;
    m_encrypted.data = std::string(encrypted_data);

    const std::string payload = base64DecodeLenient(encrypted_data);
    // A payload of exactly 16 bytes passes and stands for an empty plain text.
    if (payload.size() < 16)
        throw CryptError("encrypted data is shorter than its initialisation vector");
    const std::string plain
        = aesCfb8(key, std::string_view(payload).substr(0, 16), std::string_view(payload).substr(16), false);

    Decrypted result;
    if (json_dump) {
        try {
            result.json = pyjson::loads(plain);
        } catch (const pyjson::JsonError& e) {
            throw CryptError(e.what());
        }
        result.kind = Decrypted::Kind::Json;
        // An empty JSON string is handed back as a default-made Decrypted instead of one of kind
        // Json.
        if (result.json.is_string() && result.json.get_ref<const std::string&>().empty())
            result = Decrypted {};
    } else {
        result.kind = Decrypted::Kind::Bytes;
        result.data = plain;
    }
    m_decrypted = result;
    return m_decrypted;
}

void Crypt::loadCrypted(const std::filesystem::path& input_file, std::string_view key, bool json_dump)
{
    const std::string text = readTextFile(input_file);
    _decryptAES(text, key, json_dump);
}

void Crypt::loadDecrypted(const std::filesystem::path& input_file, bool json_dump)
{
    const std::string text = readTextFile(input_file);
    // The file's text is wrapped as one JSON string, not parsed: a file that holds {"a":1} is
    // encrypted as a quoted string with those characters.
    if (json_dump)
        _cryptAES(pyjson::Json(text), true); // a file that is not UTF-8 fails in the JSON writer
    else
        _cryptAES(pyjson::Json(text), false);
}

void Crypt::saveCrypted(const std::filesystem::path& output_file) const
{
    if (m_encrypted.kind != Encrypted::Kind::Bytes)
        throw CryptError("there is no encrypted text to save");
    writeFileAtomically(output_file, m_encrypted.data);
}

void Crypt::saveDecrypted(const std::filesystem::path& output_file) const
{
    std::string text;
    switch (m_decrypted.kind) {
    case Decrypted::Kind::Text:
    case Decrypted::Kind::Bytes:
        text = m_decrypted.data;
        break;
    case Decrypted::Kind::Json:
        // A JSON string is written without quotes or escapes, which undoes the wrapping in
        // loadDecrypted; any other value is written as JSON.
        text = m_decrypted.json.is_string() ? m_decrypted.json.get<std::string>() : pyjson::dumps(m_decrypted.json);
        break;
    case Decrypted::Kind::Absent:
        throw CryptError("there is no decrypted text to save");
    }
    // Text-mode writing: every line feed goes to the file as CR LF.
    std::string out;
    // The reserve covers the text without the added carriage returns, and the string grows if
    // there are any. "a\nb" is written as 4 bytes, and readTextFile turns it back into the same 3.
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    writeFileAtomically(output_file, out);
}

} // namespace Pexandro::crypt
