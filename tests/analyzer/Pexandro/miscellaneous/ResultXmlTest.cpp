/*
 * Tests save_xml from the records to the file on disk: the result is decrypted with openssl and
 * compared with the document that Python's ElementTree makes of the same records. Further tests
 * watch the folder while a result is written, put links or a folder in the way of its name, and
 * pass records that cannot be written. The SaveXml fixture gives each test a folder of its own and
 * installs the key that decryptWithOpenSsl uses as well.
 */
#include "Pexandro/miscellaneous/ResultXml.h"
#include "Pexandro/exceptions/exceptions.h"

#include "FolderWatch.h"
#include "OracleSupport.h"
#include "TestSupport.h"
#include "installation/Installation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

using namespace Pexandro;
using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

namespace {

// Sixteen characters, the key length of AES-128. Encryption and decryption must use the same
// bytes, so both take them from here.
const std::string kResultKey = "Xr5Tn7Pw3Yq9Ls1M";

// Gives two lower-case digits per byte, the form openssl takes for key and IV: "A" becomes "41".
// The cast keeps bytes from 0x80 up from being shifted as negative numbers.
std::string hex(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        out += "0123456789abcdef"[(static_cast<unsigned char>(c) >> 4) & 15];
        out += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// The station's side of the result file, done with coreutils and openssl.
std::string decryptWithOpenSsl(const std::filesystem::path& file, const std::filesystem::path& work)
{
    // The file is Base64 text; decoded, it holds a 16-byte IV followed by the ciphertext.
    const auto decoded = testsupport::run({ "base64", "-d", file.string() });
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    // Without a full IV there is nothing to decrypt, and substr(16) would throw. The empty result
    // then fails the caller's comparison.
    if (decoded.out.size() < 16)
        return {};
    testsupport::writeFile(work / "cipher.bin", decoded.out.substr(16));
    // CFB8 works byte by byte, so there is no padding to strip and the plain text is as long as
    // the ciphertext.
    const auto plain = testsupport::run({ "openssl", "enc", "-d", "-aes-128-cfb8", "-K", hex(kResultKey), "-iv",
        hex(decoded.out.substr(0, 16)), "-in", (work / "cipher.bin").string() });
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    return plain.out;
}

// The same document built and written by Python's ElementTree.
const char* const kElementTree = R"(
import io, json, sys
import xml.etree.ElementTree as ET
scanner_id, records = json.load(sys.stdin)
root = ET.Element("Data")
for i, record in enumerate(records):
    ET.SubElement(root, "Pexandro_sn").text = scanner_id
    ind = ET.SubElement(root, "IndicadorQuimico", name=record["NAME"] + "_" + str(i))
    dm = ET.SubElement(ind, "Datamatrix")
    for key, (ai, text) in record["DATA"].items():
        ET.SubElement(dm, "AI" + ai, name=key.split("_")[0]).text = text
    ET.SubElement(ET.SubElement(ind, "Resultado"), "RES", name="RESULT").text = record["RESULT"]
    ET.SubElement(ET.SubElement(ind, "Imagen"), "IMG", name="IMAGE NAME").text = record["img"]
    ET.SubElement(ET.SubElement(ind, "ErrorCode"), "ERR", name="ERROR CODE").text = "0"
    ET.SubElement(ET.SubElement(ind, "Identifier"), "ID", name="IDENTIFIER").text = str(i)
out = io.BytesIO()
ET.ElementTree(root).write(out, encoding="utf-8", xml_declaration=True)
print(json.dumps(out.getvalue().decode("utf-8")))
)";

// What a reader finds in the document: every element with its attributes and text.
const char* const kParse = R"(
import json, sys
import xml.etree.ElementTree as ET
root = ET.fromstring(json.load(sys.stdin).encode("utf-8"))
def walk(e):
    return [e.tag, e.attrib, e.text, [walk(c) for c in e]]
print(json.dumps(walk(root)))
)";

// DATA maps a key such as "GTIN_01" to a pair of identifier and text. The part of the key before
// the first underscore becomes the name attribute, and the identifier the end of the tag, as in
// AI01. The date is an extra field that the expected document does not contain.
Json record(const std::string& name, Json data, const std::string& result, const std::string& img)
{
    return { { "NAME", name }, { "DATA", std::move(data) }, { "RESULT", result }, { "img", img },
        { "date", "2024-05-31 10:00:00" } };
}

class SaveXml : public ::testing::Test {
protected:
    // Runs before each test, so the key is installed before the first save_xml.
    void SetUp() override
    {
        quorvel::InstallationSettings settings;
        settings.set("AnalyzerResultKey", kResultKey);
        quorvel::setInstallationForTesting(settings);
    }

    // Returns the code of the TException that save_xml throws, or 0 if it succeeds. Exceptions of
    // another type pass through and fail the test.
    int eventOf(const std::vector<Json>& records)
    {
        try {
            save_xml("SN01", records, m_dir.path().string());
        } catch (const TException& e) {
            return e.code();
        }
        return 0;
    }

    testsupport::TempDir m_dir;
};

} // namespace

TEST_F(SaveXml, WritesTheEncryptedDocumentTheStationReads)
{
    // The records cover an ordinary item, a text with characters XML must escape, and one with no
    // data and no image name.
    const std::vector<Json> records = {
        record("ZX-200",
            { { "GTIN_01", { "01", "08437011234567" } }, { "BATCH/LOT_10", { "10", "L310521" } },
                { "USE BY OR EXPIRY_17", { "17", "260531" } } },
            "SAFE", "IndicadorQuimico_0.jpg"),
        record("CARD-4", { { "GTIN_01", { "01", "08437015555555" } }, { "TYPE_240", { "240", "A&B <x> \"q\"" } } },
            "UNSAFE", "IndicadorQuimico_1.jpg"),
        record("AB-100", Json::object(), "SAFE", ""),
    };
    save_xml("SN01", records, m_dir.path().string());
    EXPECT_TRUE(std::filesystem::exists(m_dir / "IndicadoresQuimicos.dat"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "IndicadoresQuimicos.xml"));

    const std::string text = decryptWithOpenSsl(m_dir / "IndicadoresQuimicos.dat", m_dir.path());
    // Byte for byte what ElementTree writes for the same records.
    const Json expected = oracle::python(kElementTree, { "SN01", records });
    EXPECT_EQ(text, expected.get<std::string>());
    EXPECT_EQ(text, resultXmlText("SN01", records));

    testsupport::writeFile(m_dir / "check.xml", text);
    const auto lint = testsupport::run({ "xmllint", "--noout", (m_dir / "check.xml").string() });
    EXPECT_EQ(lint.exitCode, 0) << lint.err;

    // Each node arrives as [tag, attributes, text, children], so index 3 below steps down one
    // level.
    const Json tree = oracle::python(kParse, text);
    ASSERT_EQ(tree[0], "Data");
    const Json& children = tree[3];
    // Each record adds two children to the root, the scanner's id at an even position and the item
    // itself right after it, which makes six for three records.
    ASSERT_EQ(children.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(children[2 * i][0], "Pexandro_sn");
        EXPECT_EQ(children[2 * i][2], "SN01");
        EXPECT_EQ(children[2 * i + 1][0], "IndicadorQuimico");
    }
    const Json& first = children[1];
    // The name carries the record's position: ZX-200 at index 0 gives ZX-200_0.
    EXPECT_EQ(first[1], Json({ { "name", "ZX-200_0" } }));
    const Json& parts = first[3];
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0][0], "Datamatrix");
    EXPECT_EQ(parts[0][3][0], Json::parse(R"(["AI01", {"name": "GTIN"}, "08437011234567", []])"));
    // Only the underscore splits the key, so the slash stays in the name.
    EXPECT_EQ(parts[0][3][1], Json::parse(R"(["AI10", {"name": "BATCH/LOT"}, "L310521", []])"));
    EXPECT_EQ(parts[0][3][2], Json::parse(R"(["AI17", {"name": "USE BY OR EXPIRY"}, "260531", []])"));
    EXPECT_EQ(parts[1], Json::parse(R"(["Resultado", {}, null, [["RES", {"name": "RESULT"}, "SAFE", []]]])"));
    EXPECT_EQ(parts[2],
        Json::parse(R"(["Imagen", {}, null, [["IMG", {"name": "IMAGE NAME"}, "IndicadorQuimico_0.jpg", []]]])"));
    EXPECT_EQ(parts[3], Json::parse(R"(["ErrorCode", {}, null, [["ERR", {"name": "ERROR CODE"}, "0", []]]])"));
    EXPECT_EQ(parts[4], Json::parse(R"(["Identifier", {}, null, [["ID", {"name": "IDENTIFIER"}, "0", []]]])"));
    // This is the second field of the second record: the parser must give back the characters that
    // were escaped in the file.
    EXPECT_EQ(children[3][3][0][3][1], Json::parse(R"(["AI240", {"name": "TYPE"}, "A&B <x> \"q\"", []])"));
    EXPECT_EQ(children[5][1], Json({ { "name", "AB-100_2" } }));
    // A record without data keeps its Datamatrix element, only empty.
    EXPECT_EQ(children[5][3][0], Json::parse(R"(["Datamatrix", {}, null, []])"));
    // The text of the identifier in the third record, which is its index 2.
    EXPECT_EQ(children[5][3][4][3][0][2], "2");
}

// No records is valid input and still gives an encrypted file; the root is then written as a
// single closed tag.
TEST_F(SaveXml, AnEmptyListGivesAnEmptyRoot)
{
    save_xml("SN01", {}, m_dir.path().string());
    const std::string text = decryptWithOpenSsl(m_dir / "IndicadoresQuimicos.dat", m_dir.path());
    EXPECT_EQ(text, oracle::python(kElementTree, { "SN01", Json::array() }).get<std::string>());
    EXPECT_EQ(text, "<?xml version='1.0' encoding='utf-8'?>\n<Data />");
}

TEST_F(SaveXml, NonAsciiTextLeavesNoFileAtAll)
{
    // The n with tilde stands inside an ordinary batch text, so one such character in one field is
    // enough to refuse the whole result.
    const std::vector<Json> records
        = { record("ZX-200", { { "BATCH/LOT_10", { "10", "Lote\u00f1310521" } } }, "SAFE", "IndicadorQuimico_0.jpg") };
    EXPECT_EQ(eventOf(records), TEvent::xmlCreationError.code());
    // Neither the result nor the document in the clear.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

// Every name the writer makes while it writes, a second result over a first one included:
// the document never reaches the disk in the clear, and the one temporary is of the form
// that the next run's clean-up takes for its own.
TEST_F(SaveXml, OnlyTheEncryptedResultEverReachesTheDisk)
{
    const std::vector<Json> records = { record("ZX-200",
        { { "GTIN_01", { "01", "08437011234567" } }, { "BATCH/LOT_10", { "10", "L310521" } } }, "SAFE",
        "IndicadorQuimico_0.jpg") };
    // The watch has to start before the first save, or the events of that save would be missed.
    testsupport::FolderWatch watch({ m_dir.path() });
    save_xml("SN01", records, m_dir.path().string());
    save_xml("SN02", records, m_dir.path().string());
    std::vector<std::string> seen;
    // Both saves have returned by now, so no waiting is needed and the loop ends when no event is
    // left.
    while (const auto event = watch.next(std::chrono::milliseconds(0))) {
        // The pattern is spelled out here to check is_result_temporary independently: six
        // lower-case hex digits between the result's name and .tmp. As the digits vary, the name
        // is replaced by a fixed word before the comparison.
        const bool temporary = std::regex_match(event->name, std::regex(R"(\.IndicadoresQuimicos\.dat\.[0-9a-f]{6}\.tmp)"));
        EXPECT_EQ(is_result_temporary(event->name), temporary) << event->name;
        seen.push_back((temporary ? std::string("<temporary>") : event->name) + " "
            + std::to_string(static_cast<int>(event->kind)));
    }
    using K = testsupport::FolderWatch::Kind;
    const auto entry = [](const char* name, K kind) { return std::string(name) + " " + std::to_string(static_cast<int>(kind)); };
    // One save makes three events: the temporary is created, then its rename shows as a move out
    // of the old name and a move in to the final one. A document written in the clear would add
    // events of its own.
    const std::vector<std::string> once
        = { entry("<temporary>", K::Created), entry("<temporary>", K::MovedOut), entry("IndicadoresQuimicos.dat", K::MovedIn) };
    std::vector<std::string> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(seen, expected);

    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> { "IndicadoresQuimicos.dat" });
    // The id SN02 proves that the second result took the place of the first.
    EXPECT_EQ(decryptWithOpenSsl(m_dir / "IndicadoresQuimicos.dat", m_dir.path()),
        oracle::python(kElementTree, { "SN02", records }).get<std::string>());
}

// Links found at the result's name and at the names earlier versions wrote through lead
// nowhere: the result takes the name as a file of its own and what they point at stays.
TEST_F(SaveXml, ALinkAtAResultNameIsReplacedNeverWrittenThrough)
{
    namespace fs = std::filesystem;
    const std::vector<Json> records
        = { record("ZX-200", { { "GTIN_01", { "01", "08437011234567" } } }, "UNSAFE", "IndicadorQuimico_0.jpg") };
    testsupport::TempDir outside;
    // The results get a subfolder so that the helper's cipher.bin, written to the fixture's
    // folder, does not mix with them.
    const fs::path results = m_dir / "results";
    fs::create_directories(results);
    for (const char* name : { "IndicadoresQuimicos.dat", "IndicadoresQuimicos.dat.tmp", "IndicadoresQuimicos.xml" }) {
        testsupport::writeFile(outside / name, "the user's own");
        fs::create_symlink(outside / name, results / name);
    }
    save_xml("SN01", records, results.string());
    for (const char* name : { "IndicadoresQuimicos.dat", "IndicadoresQuimicos.dat.tmp", "IndicadoresQuimicos.xml" })
        EXPECT_EQ(testsupport::readFile(outside / name), "the user's own") << name;
    // symlink_status does not follow links, so a regular file here means that the link itself was
    // replaced.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(results / "IndicadoresQuimicos.dat")));
    EXPECT_EQ(decryptWithOpenSsl(results / "IndicadoresQuimicos.dat", m_dir.path()),
        oracle::python(kElementTree, { "SN01", records }).get<std::string>());
}

// A result that cannot take its name (a folder stands there) is an event and leaves no
// temporary behind.
TEST_F(SaveXml, AResultThatCannotTakeItsNameLeavesNoTemporary)
{
    namespace fs = std::filesystem;
    // A file cannot be renamed over a folder, so the save fails at its last step, when the
    // temporary already exists and has to be removed.
    fs::create_directories(m_dir / "IndicadoresQuimicos.dat" / "inside");
    EXPECT_EQ(eventOf({}), TEvent::xmlCreationError.code());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(m_dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> { "IndicadoresQuimicos.dat" });
}

// Line breaks inside a field are encrypted as a text-mode reading of the document gives
// them, as the result always was: CR LF and a lone CR become LF.
TEST_F(SaveXml, LineBreaksInAFieldAreEncryptedAsTextModeReadsThem)
{
    // One field holds all three kinds of line break: CR LF, a lone CR and a lone LF.
    const std::vector<Json> records
        = { record("ZX-200", { { "INTERNAL_91", { "91", "a\r\nb\rc\nd" } } }, "SAFE", "IndicadorQuimico_0.jpg") };
    save_xml("SN01", records, m_dir.path().string());
    const std::string written = oracle::python(kElementTree, { "SN01", records }).get<std::string>();
    testsupport::writeFile(m_dir / "written.xml", written);
    // Python's open in text mode turns CR LF and CR into LF while reading, which gives the text to
    // compare with.
    const auto read = testsupport::runPython(
        "import sys; sys.stdout.write(open(sys.argv[1], encoding='ascii').read())", { (m_dir / "written.xml").string() });
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // Checks that the reference really holds the converted breaks; otherwise the last comparison
    // could pass for unconverted text.
    ASSERT_NE(read.out.find("a\nb\nc\nd"), std::string::npos) << read.out;
    EXPECT_EQ(decryptWithOpenSsl(m_dir / "IndicadoresQuimicos.dat", m_dir.path()), read.out);
}

TEST_F(SaveXml, RecordsItCannotWriteLeaveNoFile)
{
    const Json good = record("ZX-200", { { "GTIN_01", { "01", "08437011234567" } } }, "SAFE", "IndicadorQuimico_0.jpg");
    std::vector<Json> broken;
    // The first four broken records each lack one field the writer needs.
    for (const char* key : { "NAME", "DATA", "RESULT", "img" }) {
        Json r = good;
        r.erase(key);
        broken.push_back(r);
    }
    // The value in DATA is a plain text where a pair of identifier and text is expected.
    Json notPair = good;
    notPair["DATA"]["GTIN_01"] = "08437011234567";
    broken.push_back(notPair);
    // A number is not turned into text but refused.
    Json notText = good;
    notText["RESULT"] = 1;
    broken.push_back(notText);
    // XML 1.0 does not allow the control character U+0001, not even escaped.
    Json control = good;
    control["img"] = "a\x01.jpg";
    broken.push_back(control);
    // The identifier would give the tag "AI1 0", and a space cannot be part of an element name.
    Json badTag = good;
    badTag["DATA"]["X_1 0"] = { "1 0", "x" };
    broken.push_back(badTag);
    for (const Json& r : broken) {
        SCOPED_TRACE(r.dump());
        // The good record comes first, so a fault found later must still undo the whole result;
        // nothing is written for the part that was fine.
        EXPECT_EQ(eventOf({ good, r }), TEvent::xmlCreationError.code());
        EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
    }
}

TEST_F(SaveXml, AMissingFolderIsXmlCreationError)
{
    try {
        save_xml("SN01", {}, (m_dir / "missing").string());
        // Without this line a save_xml that returns normally would let the test pass.
        ADD_FAILURE() << "no event";
    } catch (const TException& e) {
        // The code is written as a number here, unlike in the other tests, so a change of the
        // event's value does not go unnoticed.
        EXPECT_EQ(e.code(), 13);
    }
}
