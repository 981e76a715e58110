/*
 * Checks an AES wrapper whose stored form is Base64 over a 16-byte IV followed by the ciphertext
 * in CFB mode with 8-bit segments. The plaintext is either raw ASCII text or a JSON document,
 * chosen by a flag that both directions must agree on. OpenSSL and Pycryptodome read its output
 * and produce input for it, so the format is held to outside implementations and not just to
 * itself. Further tests cover what the object remembers after success and failure, the line ending
 * rules for files, and the command line tool.
 */
#include "Pexandro/crypt/cipherkit.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Pexandro::crypt;
using Pexandro::pyjson::Json;

namespace {

// Sixteen characters used directly as key bytes, which is why the openssl calls below name
// aes-128.
const std::string kKey = "Pk7Vx2Qm9Lr4Tz8W";

// The openssl options -K and -iv take hex digits, not raw bytes.
std::string hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Base64 length for the IV plus n bytes, rounded up to whole groups of three. For n = 3 this is 4
// * (21 / 3) = 28. It relies on 8-bit CFB adding no padding, so that the ciphertext is as long as
// the plaintext.
std::size_t expectedLength(std::size_t n)
{
    return 4 * ((16 + n + 2) / 3);
}

} // namespace

TEST(Crypt, LengthRuleAndFreshIvs)
{
    Crypt crypt(kKey);
    for (std::size_t n : { 0u, 1u, 2u, 3u, 4u, 17u, 100u, 1000u }) {
        const std::string text(n, 'a');
        const std::string enc = crypt._cryptAES(Json(text), false);
        EXPECT_EQ(enc.size(), expectedLength(n)) << n;
    }
    EXPECT_EQ(crypt._cryptAES(Json(""), false).size(), 24u);
    // An empty text leaves the 16 bytes of IV: five full groups and one byte over, which Base64
    // closes with two equals signs.
    EXPECT_TRUE(crypt._cryptAES(Json(""), false).ends_with("=="));
    EXPECT_EQ(crypt._cryptAES(Json("abc"), false).size(), 28u);

    const std::string a = crypt._cryptAES(Json("same text"), false);
    const std::string b = crypt._cryptAES(Json("same text"), false);
    // Equal texts must differ once encrypted because each call draws its own IV. Both still
    // decrypt, as the IV travels in front of the ciphertext.
    EXPECT_NE(a, b);
    EXPECT_EQ(crypt._decryptAES(a, kKey, false).data, "same text");
    EXPECT_EQ(crypt._decryptAES(b, kKey, false).data, "same text");
}

TEST(Crypt, OpenSslDecryptsOursAndWeDecryptOpenSsl)
{
    testsupport::TempDir dir;
    const std::string plain = "<?xml version=\"1.0\"?>\n<Result>SAFE</Result>\n";
    Crypt crypt(kKey);
    // The return value is not needed: the object keeps the encryption, and saveCrypted() writes
    // that.
    crypt._cryptAES(Json(plain), false);
    crypt.saveCrypted(dir / "ours.dat");

    // Base64 by coreutils, the cipher by openssl.
    const auto decoded = testsupport::run({ "base64", "-d", (dir / "ours.dat").string() });
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    // Shows that nothing is padded, and protects the two substr() calls below, which split the
    // data into IV and ciphertext.
    ASSERT_EQ(decoded.out.size(), 16 + plain.size());
    testsupport::writeFile(dir / "ct.bin", decoded.out.substr(16));
    const auto opened = testsupport::run({ "openssl", "enc", "-d", "-aes-128-cfb8", "-K", hex(kKey), "-iv",
        hex(decoded.out.substr(0, 16)), "-in", (dir / "ct.bin").string() });
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(opened.out, plain);

    // The other way round: openssl encrypts under a known IV.
    const std::string iv = "0123456789abcdef";
    testsupport::writeFile(dir / "plain.txt", plain);
    const auto sealed = testsupport::run(
        { "openssl", "enc", "-aes-128-cfb8", "-K", hex(kKey), "-iv", hex(iv), "-in", (dir / "plain.txt").string() });
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    // The IV goes in front unencrypted, where the decryption expects it. -w0 keeps the output on a
    // single line.
    const auto b64 = testsupport::run({ "base64", "-w0" }, iv + sealed.out);
    ASSERT_EQ(b64.exitCode, 0);
    EXPECT_EQ(Crypt(kKey)._decryptAES(b64.out, kKey, false).data, plain);
}

TEST(Crypt, PycryptodomeInteroperatesInBothForms)
{
    testsupport::TempDir dir;
    // JSON form of a settings object with non-ASCII text, written by us.
    Crypt crypt(kKey);
    const Json settings = Json::parse(R"({"MODEL": {"gtin": "07791234567890", "name": "Índigo °C", "rev": [1, 2.5]}})");
    crypt._cryptAES(settings, true);
    crypt.saveCrypted(dir / "settings.conf");

    // The bare decode('ascii') is a check: it raises, and so fails the exit code, if the JSON text
    // holds an unescaped non-ASCII character. The value then goes back through stdout for
    // comparison. The second half encrypts a JSON string under a fixed IV for the opposite
    // direction.
    const std::string script
        = "import sys, base64, json\n"
          "from Cryptodome.Cipher import AES\n"
          "key = sys.argv[1].encode()\n"
          "raw = base64.b64decode(open(sys.argv[2]).read())\n"
          "plain = AES.new(key, AES.MODE_CFB, iv=raw[:16], segment_size=8).decrypt(raw[16:])\n"
          "plain.decode('ascii')\n"
          "value = json.loads(plain)\n"
          "sys.stdout.write(json.dumps(value, ensure_ascii=False))\n"
          "iv = bytes(range(16))\n"
          "c = AES.new(key, AES.MODE_CFB, iv=iv, segment_size=8)\n"
          "theirs = base64.b64encode(iv + c.encrypt(json.dumps('[Scanner]\\nmode = color\\n').encode())).decode()\n"
          "open(sys.argv[3], 'w').write(theirs)\n";
    const auto r
        = testsupport::runPython(script, { kKey, (dir / "settings.conf").string(), (dir / "theirs.ini").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out), settings);

    Crypt reader(kKey);
    // Without the third argument the content is taken as JSON, so the string comes back unquoted
    // and with real newlines.
    reader.loadCrypted(dir / "theirs.ini", kKey);
    ASSERT_EQ(reader.getDecrypted().kind, Decrypted::Kind::Json);
    EXPECT_EQ(reader.getDecrypted().json, "[Scanner]\nmode = color\n");
    EXPECT_EQ(reader.getCrypted().kind, Encrypted::Kind::Text);
}

TEST(Crypt, EmptyPlaintextsInBothForms)
{
    Crypt crypt(kKey);
    const std::string textEmpty = crypt._cryptAES(Json(""), false);
    EXPECT_EQ(crypt._decryptAES(textEmpty, kKey, false).kind, Decrypted::Kind::Bytes);
    EXPECT_TRUE(crypt.getDecrypted().data.empty());
    // Zero bytes are a valid text but not a JSON document, so the same input fails in the JSON
    // form.
    EXPECT_THROW(crypt._decryptAES(textEmpty, kKey, true), CryptError);

    const std::string jsonEmpty = crypt._cryptAES(Json(""), true);
    EXPECT_EQ(jsonEmpty.size(), expectedLength(2)); // the two quote characters
    // An empty JSON string is reported as absent, not as an empty value, unlike the text form
    // above.
    EXPECT_TRUE(crypt._decryptAES(jsonEmpty, kKey, true).absent());
    EXPECT_TRUE(crypt.getDecrypted().absent());
}

TEST(Crypt, AsciiRulesOfTheTwoForms)
{
    Crypt crypt(kKey);
    // The text form takes ASCII only. The JSON form accepts the same characters because it escapes
    // them first.
    EXPECT_THROW(crypt._cryptAES(Json("caf\xc3\xa9"), false), CryptError);
    const std::string enc = crypt._cryptAES(Json("caf\xc3\xa9 \xf0\x9f\x98\x80"), true);
    Crypt raw(kKey);
    EXPECT_EQ(raw._decryptAES(enc, kKey, false).data, "\"caf\\u00e9 \\ud83d\\ude00\"");
    EXPECT_EQ(crypt._decryptAES(enc, kKey, true).json, "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

TEST(Crypt, LenientBase64AndDecodingErrors)
{
    Crypt crypt(kKey);
    const std::string enc = crypt._cryptAES(Json("a text long enough to wrap over lines"), false);
    std::string wrapped;
    for (std::size_t i = 0; i < enc.size(); ++i) {
        wrapped += enc[i];
        // Puts CR, LF and a blank after every tenth character, all of which the decoder has to
        // skip.
        if (i % 10 == 9)
            wrapped += "\r\n ";
    }
    EXPECT_EQ(crypt._decryptAES(wrapped, kKey, false).data, "a text long enough to wrap over lines");

    EXPECT_THROW(crypt._decryptAES(enc.substr(0, enc.size() - 1), kKey, false), CryptError); // cut group
    // Fifteen bytes cannot hold an IV. Sixteen are an IV with nothing behind it and give an empty
    // text.
    EXPECT_THROW(crypt._decryptAES(base64Encode(std::string(15, 'x')), kKey, false), CryptError);
    EXPECT_EQ(crypt._decryptAES(base64Encode(std::string(16, 'x')), kKey, false).data, "");
    EXPECT_THROW(crypt._decryptAES(enc, "short", false), CryptError);
    // Keys of 24 and 32 bytes are accepted too. The text form returns whatever bytes come out, so
    // a different key of valid length raises no error.
    EXPECT_NO_THROW(crypt._decryptAES(enc, std::string(24, 'k'), false));
    EXPECT_NO_THROW(crypt._decryptAES(enc, std::string(32, 'k'), false));
    EXPECT_EQ(base64DecodeLenient("QUJD"), "ABC");
    // Decoding ends at the padding and ignores what follows. In the next case one character is
    // left over, six bits, too few for a byte.
    EXPECT_EQ(base64DecodeLenient("QUI=ignored"), "AB");
    EXPECT_THROW(base64DecodeLenient("QUJDR"), CryptError);
}

TEST(Crypt, ObjectRecordsBothSidesAndKeepsThemOnFailure)
{
    testsupport::TempDir dir;
    Crypt fresh(kKey);
    EXPECT_TRUE(fresh.getDecrypted().absent());
    EXPECT_TRUE(fresh.getCrypted().absent());
    EXPECT_THROW(fresh.saveCrypted(dir / "x"), CryptError);
    // The refused save must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));

    // A failed decryption keeps the previous plaintext but records its input.
    EXPECT_THROW(fresh._decryptAES("AAAA", kKey, false), CryptError);
    EXPECT_TRUE(fresh.getDecrypted().absent());
    EXPECT_EQ(fresh.getCrypted().data, "AAAA");

    Crypt c(kKey);
    const std::string good = c._cryptAES(Json("first"), false);
    testsupport::writeFile(dir / "good.dat", good);
    c.loadCrypted(dir / "good.dat", kKey, false);
    EXPECT_EQ(c.getDecrypted().data, "first");
    EXPECT_THROW(c.saveCrypted(dir / "again.dat"), CryptError); // holds read text, not an encryption
    EXPECT_THROW(c._decryptAES("!!", kKey, false), CryptError);
    EXPECT_EQ(c.getDecrypted().data, "first");
    EXPECT_EQ(c.getCrypted().data, "!!");

    // A load whose file cannot be read changes nothing.
    EXPECT_THROW(c.loadCrypted(dir / "missing.dat", kKey, false), CryptError);
    EXPECT_EQ(c.getCrypted().data, "!!");
}

TEST(Crypt, PlainFileWithCrLfIsEncryptedWithLf)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "plain.xml", "<a>\r\n<b/>\r</a>\r\n");
    Crypt c(kKey);
    // Reading the file already encrypts it, so saveCrypted() can follow directly.
    c.loadDecrypted(dir / "plain.xml", false);
    c.saveCrypted(dir / "plain.dat");
    const std::string file = testsupport::readFile(dir / "plain.dat");
    EXPECT_EQ(file.find_first_of("\r\n "), std::string::npos);
    // Both CR LF and a lone CR become LF, so the three line ends in the file come back alike.
    EXPECT_EQ(Crypt(kKey)._decryptAES(file, kKey, false).data, "<a>\n<b/>\n</a>\n");

    testsupport::writeFile(dir / "latin.txt", "caf\xe9");
    EXPECT_THROW(c.loadDecrypted(dir / "latin.txt", false), CryptError);
}

TEST(Crypt, ToolEncryptsForTheAnalyzer)
{
    testsupport::TempDir dir;
    const std::string tool = std::string(QUORVEL_APP_DIR) + "/pexcrypt";
    testsupport::writeFile(dir / "config.ini", "[DEFAULT]\r\nmulti_mode = no\r\n");
    auto r = testsupport::run(
        { tool, "encrypt", "--key", kKey, (dir / "config.ini").string(), (dir / "config.enc").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Crypt c(kKey);
    // Loaded with the default JSON form, which shows that the tool wraps a plain file as one JSON
    // string and turns CR LF into LF.
    c.loadCrypted(dir / "config.enc", kKey);
    EXPECT_EQ(c.getDecrypted().json, "[DEFAULT]\nmulti_mode = no\n");

    testsupport::writeFile(dir / "settings.json", R"({"b": 1, "a": [0.5]})");
    // With --json-value the file's content is itself the JSON document, not a string holding it.
    // Decrypting gives back the same characters, with "b" still before "a".
    r = testsupport::run({ tool, "encrypt", "--json-value", "--key", kKey, (dir / "settings.json").string(),
        (dir / "settings.conf").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = testsupport::run(
        { tool, "decrypt", "--key", kKey, (dir / "settings.conf").string(), (dir / "back.json").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::readFile(dir / "back.json"), R"({"b": 1, "a": [0.5]})");

    // Five characters are no valid AES key length, so the tool must fail with a message on stderr.
    r = testsupport::run({ tool, "decrypt", "--key", "wrong", (dir / "settings.conf").string(), (dir / "x").string() });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("key length"), std::string::npos);
}
