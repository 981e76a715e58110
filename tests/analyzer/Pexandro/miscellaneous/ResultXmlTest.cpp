#include "Pexandro/miscellaneous/ResultXml.h"
#include "Pexandro/exceptions/exceptions.h"

#include "OracleSupport.h"
#include "TestSupport.h"
#include "installation/Installation.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Pexandro;
using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

namespace {

const std::string kResultKey = "Xr5Tn7Pw3Yq9Ls1M";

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
    const auto decoded = testsupport::run({ "base64", "-d", file.string() });
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    if (decoded.out.size() < 16)
        return {};
    testsupport::writeFile(work / "cipher.bin", decoded.out.substr(16));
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

Json record(const std::string& name, Json data, const std::string& result, const std::string& img)
{
    return { { "NAME", name }, { "DATA", std::move(data) }, { "RESULT", result }, { "img", img },
        { "date", "2024-05-31 10:00:00" } };
}

class SaveXml : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorvel::InstallationSettings settings;
        settings.set("AnalyzerResultKey", kResultKey);
        quorvel::setInstallationForTesting(settings);
    }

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

    const Json tree = oracle::python(kParse, text);
    ASSERT_EQ(tree[0], "Data");
    const Json& children = tree[3];
    ASSERT_EQ(children.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(children[2 * i][0], "Pexandro_sn");
        EXPECT_EQ(children[2 * i][2], "SN01");
        EXPECT_EQ(children[2 * i + 1][0], "IndicadorQuimico");
    }
    const Json& first = children[1];
    EXPECT_EQ(first[1], Json({ { "name", "ZX-200_0" } }));
    const Json& parts = first[3];
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0][0], "Datamatrix");
    EXPECT_EQ(parts[0][3][0], Json::parse(R"(["AI01", {"name": "GTIN"}, "08437011234567", []])"));
    EXPECT_EQ(parts[0][3][1], Json::parse(R"(["AI10", {"name": "BATCH/LOT"}, "L310521", []])"));
    EXPECT_EQ(parts[0][3][2], Json::parse(R"(["AI17", {"name": "USE BY OR EXPIRY"}, "260531", []])"));
    EXPECT_EQ(parts[1], Json::parse(R"(["Resultado", {}, null, [["RES", {"name": "RESULT"}, "SAFE", []]]])"));
    EXPECT_EQ(parts[2],
        Json::parse(R"(["Imagen", {}, null, [["IMG", {"name": "IMAGE NAME"}, "IndicadorQuimico_0.jpg", []]]])"));
    EXPECT_EQ(parts[3], Json::parse(R"(["ErrorCode", {}, null, [["ERR", {"name": "ERROR CODE"}, "0", []]]])"));
    EXPECT_EQ(parts[4], Json::parse(R"(["Identifier", {}, null, [["ID", {"name": "IDENTIFIER"}, "0", []]]])"));
    EXPECT_EQ(children[3][3][0][3][1], Json::parse(R"(["AI240", {"name": "TYPE"}, "A&B <x> \"q\"", []])"));
    EXPECT_EQ(children[5][1], Json({ { "name", "AB-100_2" } }));
    EXPECT_EQ(children[5][3][0], Json::parse(R"(["Datamatrix", {}, null, []])"));
    EXPECT_EQ(children[5][3][4][3][0][2], "2");
}

TEST_F(SaveXml, AnEmptyListGivesAnEmptyRoot)
{
    save_xml("SN01", {}, m_dir.path().string());
    const std::string text = decryptWithOpenSsl(m_dir / "IndicadoresQuimicos.dat", m_dir.path());
    EXPECT_EQ(text, oracle::python(kElementTree, { "SN01", Json::array() }).get<std::string>());
    EXPECT_EQ(text, "<?xml version='1.0' encoding='utf-8'?>\n<Data />");
}

TEST_F(SaveXml, NonAsciiTextLeavesThePlainFileAndNoResult)
{
    const std::vector<Json> records
        = { record("ZX-200", { { "BATCH/LOT_10", { "10", "Lote\u00f1310521" } } }, "SAFE", "IndicadorQuimico_0.jpg") };
    EXPECT_EQ(eventOf(records), TEvent::xmlCreationError.code());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "IndicadoresQuimicos.dat"));
    ASSERT_TRUE(std::filesystem::exists(m_dir / "IndicadoresQuimicos.xml"));
    EXPECT_EQ(testsupport::readFile(m_dir / "IndicadoresQuimicos.xml"),
        oracle::python(kElementTree, { "SN01", records }).get<std::string>());
}

TEST_F(SaveXml, RecordsItCannotWriteLeaveNoFile)
{
    const Json good = record("ZX-200", { { "GTIN_01", { "01", "08437011234567" } } }, "SAFE", "IndicadorQuimico_0.jpg");
    std::vector<Json> broken;
    for (const char* key : { "NAME", "DATA", "RESULT", "img" }) {
        Json r = good;
        r.erase(key);
        broken.push_back(r);
    }
    Json notPair = good;
    notPair["DATA"]["GTIN_01"] = "08437011234567";
    broken.push_back(notPair);
    Json notText = good;
    notText["RESULT"] = 1;
    broken.push_back(notText);
    Json control = good;
    control["img"] = "a\x01.jpg";
    broken.push_back(control);
    Json badTag = good;
    badTag["DATA"]["X_1 0"] = { "1 0", "x" };
    broken.push_back(badTag);
    for (const Json& r : broken) {
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(eventOf({ good, r }), TEvent::xmlCreationError.code());
        EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
    }
}

TEST_F(SaveXml, AMissingFolderIsXmlCreationError)
{
    try {
        save_xml("SN01", {}, (m_dir / "missing").string());
        ADD_FAILURE() << "no event";
    } catch (const TException& e) {
        EXPECT_EQ(e.code(), 13);
    }
}
