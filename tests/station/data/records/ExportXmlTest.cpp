/*
 * Saves database rows as XML records through TDataModule1 and reads the files back to check names,
 * tags, texts and failures. The row builders give one known-good row per record type, and a test
 * changes a column where it needs a special case. Records land in
 * QuorvelExchange/folder/kind/number.xml under the data folder, so many checks are about which
 * number comes next and what happens to files that other programs put there. The module remembers
 * things between saves, and the order of saves, deletions and outside changes within a test
 * therefore matters. DataDir, the rename hook and the locale are state beyond one module object.
 */
#include "data/records/ExportXml.h"
#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/SafeFile.h"
#include "data/datamodule.h"
#include "data/records/ExportDates.h"

#include "DbTestSupport.h"
#include "ExchangeTestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

using namespace quorvel;
using namespace dbtest;
using exchangetest::readXmlRecord;
using exchangetest::xmllintErrors;

namespace {

namespace fs = std::filesystem;

// Compared as a whole vector with the tags read from the file, so both order and spelling count.
// The names differ from the columns in places: Lote is written as Lot, and Group_ID as Steril_ID.
const std::vector<std::string> kBITags
    = { "Slot", "Serial", "Lot", "Operator", "Start_time", "Finish_time", "Brand", "Product_code", "Batch", "Mode",
          "Process", "DValue", "SCBI_status", "Result", "Avg_temp", "Book", "Sheet", "Cycle", "Steril_ID", "Sterilizer",
          "Steril_serial", "Load_number", "Prog_number", "Conditions", "Observations", "Archive_time", "TicketId" };

// Capitals differ from the BI list (Product_Code, Prog_Number), and Treshold is the spelling
// expected in the file. Changing one here without the writer breaks the comparison.
const std::vector<std::string> kPROTags
    = { "Slot", "Serial", "Lot", "Operator", "Start_time", "Finish_time", "Brand", "Product_Code", "Batch", "Result",
          "Visual_Result", "Protein_Level", "Avg_temp", "Book", "Sheet", "Cycle", "Prog_Number", "Surface",
          "Identification", "Washer", "Washer_Serial", "Observations", "Treshold", "Archive_time", "TicketId" };

// The SI and CI lists share most names but part at the machine fields: SI has Sterilizer_*,
// Package and RH, while CI has Washer_*, Location, DetergentType, WaterPress and WaterHard.
const std::vector<std::string> kSITags = { "Date", "GTIN", "Operator", "Expiration_Date", "Production_Date",
    "Manufacturer", "Brand", "Product_code", "Batch", "Result", "User_Evaluation", "Sterilizer_ID", "Sterilizer_Brand",
    "Steril_serial", "Cycle", "Process_Time", "Temperature", "Package", "Concentration", "RH", "Book", "Sheet",
    "Prog_number", "Image", "Observations", "Pexandro_serial" };

const std::vector<std::string> kCITags = { "Date", "GTIN", "Operator", "Expiration_Date", "Production_Date",
    "Manufacturer", "Brand", "Product_code", "Batch", "Result", "User_Evaluation", "Washer_ID", "Washer_Brand",
    "Washer_Serial", "Cycle", "Process_Time", "Temperature", "Location", "Concentration", "DetergentType", "Book",
    "Sheet", "Prog_number", "WaterPress", "WaterHard", "Image", "Observations", "Pexandro_serial" };

// Numbers are stored scaled: DValue 2500 is written as 2.500 and Avg_temp 605 as 60.5. Lote and
// Serial together name the reader's folder, with the serial padded to three digits, so
// QX3676WL0123 and 7 give QX3676WL0123007. The null TicketId, the empty Batch and the markup
// characters in Brand are there on purpose, as the BI test checks how each comes out.
TRecord resultsRow()
{
    TRecord r;
    const std::pair<const char*, QVariant> values[] = {
        { "Slot", 3 },
        { "Lote", QStringLiteral("QX3676WL0123") },
        { "Serial", 7 },
        { "Operator", QStringLiteral("ana") },
        { "Start_time", EncodeDateTime(2020, 3, 5, 11, 7, 9) },
        { "Finish_time", EncodeDateTime(2020, 3, 5, 14, 7, 9) },
        { "TicketId", QVariant() },
        { "Brand", QStringLiteral("Vireo & <Co>") },
        { "Product_code", QStringLiteral("PC-1") },
        { "Batch", QString() },
        { "Mode", 1 },
        { "Process", 7 },
        { "DValue", 2500 },
        { "SCBI_status", 1 },
        { "Result", 0 },
        { "Visual_result", -1 },
        { "SP_risk", -1 },
        { "Avg_temp", 605 },
        { "Book", QStringLiteral("b") },
        { "Sheet", QStringLiteral("s") },
        { "Cycle", 12 },
        { "Group_ID", QStringLiteral("SteamyS-1") },
        { "Sterilizer", QStringLiteral("Steamy") },
        { "Steril_serial", QStringLiteral("S-1") },
        { "Load_number", QStringLiteral("L4") },
        { "Prog_number", QStringLiteral("P5") },
        { "Conditions", QStringLiteral("dry") },
        { "Observations", QStringLiteral("\u00f1and\u00fa") },
        { "Sync_status", 0 },
        { "Archive_time", EmptyDateTime() },
        { "Nivel", 3 },
    };
    for (const auto& [name, value] : values)
        r.set(QString::fromLatin1(name), value);
    return r;
}

// The level is in tenths, like Umbral, whose 10 is written as Treshold 1.0. Identification is left
// empty so that the record has to take its text from Group_ID, G-7.
TRecord proRow(int level)
{
    TRecord r;
    const std::pair<const char*, QVariant> values[] = {
        { "Slot", 2 },
        { "Serial", 7 },
        { "Lote", QStringLiteral("TEKUPRO0042") },
        { "Operator", QStringLiteral("ana") },
        { "Finish_time", EncodeDateTime(2021, 1, 2, 3, 4, 5) },
        { "Start_time", EncodeDateTime(2021, 1, 2, 2, 49, 5) },
        { "Brand", QStringLiteral("Zindaro") },
        { "Product_Code", QStringLiteral("2") },
        { "Batch", QStringLiteral("B") },
        { "Mode", 0 },
        { "Result", 3 },
        { "Visual_Result", 0 },
        { "Protein_Level", level },
        { "Avg_temp", 371 },
        { "Book", QString() },
        { "Sheet", QString() },
        { "Cycle", -1 },
        { "Washer", QStringLiteral("W") },
        { "Washer_Serial", QStringLiteral("WS") },
        { "Prog_Number", QStringLiteral("P") },
        { "Identification", QString() },
        { "Observations", QString() },
        { "Umbral", 10 },
        { "Archive_time", EncodeDateTime(2021, 1, 2, 3, 5, 0) },
        { "CheckIqas", true },
        { "Surface", QStringLiteral("tray") },
        { "Group_ID", QStringLiteral("G-7") },
        { "TicketId", 91 },
    };
    for (const auto& [name, value] : values)
        r.set(QString::fromLatin1(name), value);
    return r;
}

// One row serves both the SI and the CI record, so it carries the columns of both, such as Package
// and RHumidity beside Location and DetergentType. The bytes in ImageSave differ from the image
// file on disk, and the tests expect the file's content in the Image element.
TRecord chemicalRow()
{
    TRecord r;
    const std::pair<const char*, QVariant> values[] = {
        { "Date", EncodeDateTime(2022, 7, 1, 9, 0, 0) },
        { "GTIN", QStringLiteral("07612345678900") },
        { "Operator", QStringLiteral("ana") },
        { "ExpirationDate", EmptyDateTime() },
        { "ProductionDate", EmptyDateTime() },
        { "Entity", QStringLiteral("Maker") },
        { "Brand", QStringLiteral("Brand") },
        { "AddID", QStringLiteral("A-1") },
        // A GS1 group separator read from the label cannot travel in XML 1.0.
        { "Batch", QStringLiteral("LOT\u001d21") },
        { "Serial", QStringLiteral("SN") },
        { "ResultInd", 0 },
        { "VisualResult", 1 },
        { "ImageInd", QStringLiteral("View Image") },
        { "Machine_ID", QStringLiteral("M-1") },
        { "Sterilizer", QStringLiteral("Steamy") },
        { "Steril_serial", QStringLiteral("S-1") },
        { "Cycle", QStringLiteral("12") },
        { "Time", QStringLiteral("4") },
        { "Temperature", QStringLiteral("134") },
        { "Package", QStringLiteral("pk") },
        { "Location", QStringLiteral("loc") },
        { "Concentration", QStringLiteral("c") },
        { "RHumidity", QStringLiteral("rh") },
        { "DetergentType", QStringLiteral("dt") },
        { "Book", QStringLiteral("b") },
        { "Sheet", QStringLiteral("s") },
        { "Prog_number", QStringLiteral("p") },
        { "WaterPress", QStringLiteral("wp") },
        { "WaterHard", QStringLiteral("wh") },
        { "ImageSave", QByteArray("jpeg") },
        { "Observations", QString() },
        { "Pexandro_Serial", QStringLiteral("PX-9") },
    };
    for (const auto& [name, value] : values)
        r.set(QString::fromLatin1(name), value);
    return r;
}

class ExportRecords : public DataModuleFixture {
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        DataDir = dataDir();
        m_module = makeModule();
    }
    void TearDown() override
    {
        // The hook set by a test may capture that test's local variables by reference. They are
        // gone by now, so a hook left in place would use dead objects at the next save.
        setBeforeRenameHookForTesting({});
        m_module.reset();
        DataModuleFixture::TearDown();
    }
    [[nodiscard]] fs::path kindFolder(const std::string& folder, const std::string& kind) const
    {
        return dataPath() / "QuorvelExchange" / folder / kind;
    }
    // Gives an empty list for a folder that does not exist, so a test can ask about a record that
    // was never written. Directory order is unspecified, hence the sort, which is by text: 10.xml
    // comes before 2.xml.
    [[nodiscard]] std::vector<std::string> names(const fs::path& folder) const
    {
        std::vector<std::string> out;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Puts the bytes under the fixed name from which SaveIQtoXML takes its image. A second call
    // replaces the file, and the next record then carries the new content.
    void writeImage(const std::string& bytes) const
    {
        fs::create_directories(dataPath() / "reading_results");
        testsupport::writeFile(dataPath() / "reading_results" / "IndicadorQuimico_0.jpg", bytes);
    }
    // Compares whole log texts, not parts of them, so leading blanks and stars in the expected
    // text count. Tests that know only the start of a line search logTexts() themselves.
    [[nodiscard]] bool logged(const std::string& text) const
    {
        const auto log = logTexts();
        return std::find(log.begin(), log.end(), text) != log.end();
    }

    std::unique_ptr<TDataModule1> m_module;
};

} // namespace

TEST_F(ExportRecords, BiologicalIndicatorRecordAsAnXmlReaderSeesIt)
{
    ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
    // The folder is Lote followed by Serial as three digits, and the first record in a new kind
    // folder is number 1.
    const fs::path file = kindFolder("QX3676WL0123007", "BI") / "1.xml";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(xmllintErrors(file), "");
    const auto xml = readXmlRecord(file);
    ASSERT_TRUE(xml.parsed) << xml.error;
    EXPECT_TRUE(xml.declaration);
    EXPECT_EQ(xml.root, "BI");
    EXPECT_EQ(xml.tags(), kBITags);
    // The record is flat: each value is the text of a direct child of the root, with no attributes
    // and nothing nested below.
    EXPECT_EQ(xml.attributes, 0);
    EXPECT_EQ(xml.grandchildren, 0);
    EXPECT_EQ(xml.text("Slot"), "3");
    EXPECT_EQ(xml.text("Lot"), "QX3676WL0123");
    EXPECT_EQ(xml.text("Start_time"), IsoDateTimeText(EncodeDateTime(2020, 3, 5, 11, 7, 9)).toStdString());
    EXPECT_EQ(xml.text("Brand"), "Vireo & <Co>");
    EXPECT_EQ(xml.text("Batch"), "");
    EXPECT_EQ(xml.text("DValue"), "2.500");
    EXPECT_EQ(xml.text("Avg_temp"), "60.5");
    EXPECT_EQ(xml.text("Steril_ID"), "SteamyS-1");
    EXPECT_EQ(xml.text("Observations"), "\u00f1and\u00fa");
    // EmptyDateTime() comes out as the zero date, not as an empty element. In the same way the
    // null TicketId becomes 0, while the empty Batch stays an empty text.
    EXPECT_EQ(xml.text("Archive_time"), "0000-00-00T00:00:00+00:00");
    EXPECT_EQ(xml.text("TicketId"), "0");
    EXPECT_TRUE(logged("Save IB to XML"));
}

TEST_F(ExportRecords, LineEndsOfATextReachTheReaderAsStored)
{
    TRecord row = resultsRow();
    // An XML parser turns a literal CR LF or a lone CR into LF. The reader can therefore get these
    // texts back unchanged only if the carriage returns are written as character references.
    row.set(QStringLiteral("Observations"), QStringLiteral("one\r\ntwo\rthree\nfour\r"));
    // A text made of nothing but white space must survive too, and must not be taken for an empty
    // element.
    row.set(QStringLiteral("Brand"), QStringLiteral("\r"));
    row.set(QStringLiteral("Conditions"), QStringLiteral(" \t padded \t "));
    ASSERT_TRUE(m_module->SaveIBToXML(row));
    const fs::path file = kindFolder("QX3676WL0123007", "BI") / "1.xml";
    EXPECT_EQ(xmllintErrors(file), "");
    const auto xml = readXmlRecord(file);
    ASSERT_TRUE(xml.parsed) << xml.error;
    EXPECT_EQ(xml.tags(), kBITags);
    EXPECT_EQ(xml.text("Observations"), "one\r\ntwo\rthree\nfour\r");
    EXPECT_EQ(xml.text("Brand"), "\r");
    EXPECT_EQ(xml.text("Conditions"), " \t padded \t ");
    EXPECT_EQ(xml.grandchildren, 0);
}

TEST_F(ExportRecords, ProteinRecordWithItsLevelTexts)
{
    struct Case {
        int level;
        const char* text;
    };
    // From 10 upwards the level is shown divided by ten, so 50 gives 5.0 and 100 gives 10.0, and
    // 101 is already past the scale. Below 10 no decimal is shown: 7 and 9 give <1, while 3 and
    // the negative -1 give 0.
    const Case cases[] = { { 101, ">10" }, { 7, "<1" }, { 50, "5.0" }, { 3, "0" }, { 9, "<1" }, { 10, "1.0" },
        { 100, "10.0" }, { -1, "0" } };
    // All cases save into the same folder, so the file number rises by one with each pass and n
    // follows it: the first case is 1.xml, the eighth 8.xml.
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(m_module->SaveProToXML(proRow(c.level))) << c.level;
        const fs::path file = kindFolder("TEKUPRO0042007", "PRO") / (std::to_string(++n) + ".xml");
        const auto xml = readXmlRecord(file);
        ASSERT_TRUE(xml.parsed) << xml.error;
        EXPECT_EQ(xml.text("Protein_Level"), c.text) << c.level;
        // The other fields do not depend on the level, so they are checked for the first record
        // only.
        if (n > 1)
            continue;
        EXPECT_EQ(xmllintErrors(file), "");
        EXPECT_EQ(xml.root, "PRO");
        EXPECT_EQ(xml.tags(), kPROTags);
        EXPECT_EQ(xml.text("Treshold"), "1.0");
        EXPECT_EQ(xml.text("Avg_temp"), "37.1");
        EXPECT_EQ(xml.text("Identification"), "G-7");
        EXPECT_EQ(xml.text("Cycle"), "-1");
        EXPECT_EQ(xml.text("TicketId"), "91");
    }
}

TEST_F(ExportRecords, ChemicalIndicatorRecordsOfBothLines)
{
    std::string image;
    // Since 37 is odd, the first 256 steps give every byte value once, zero included, starting 11,
    // 48, 85. The length of 3000 is a multiple of three, so this image needs no Base64 padding;
    // the four-byte one further down does.
    for (int i = 0; i < 3000; ++i)
        image += static_cast<char>((i * 37 + 11) % 256);
    writeImage(image);
    ASSERT_TRUE(m_module->SaveIQtoXML(false, chemicalRow()));
    ASSERT_TRUE(m_module->SaveIQtoXML(true, chemicalRow()));
    EXPECT_TRUE(logged("Save IQ to XML: SUCCESS"));

    const fs::path si = kindFolder("PEXANDRO", "SI") / "1.xml";
    const fs::path ci = kindFolder("PEXANDRO", "CI") / "1.xml";
    for (const auto& file : { si, ci })
        EXPECT_EQ(xmllintErrors(file), "") << file;
    const auto siXml = readXmlRecord(si);
    const auto ciXml = readXmlRecord(ci);
    ASSERT_TRUE(siXml.parsed && ciXml.parsed) << siXml.error << ciXml.error;
    EXPECT_EQ(siXml.root, "SI");
    EXPECT_EQ(ciXml.root, "CI");
    EXPECT_EQ(siXml.tags(), kSITags);
    EXPECT_EQ(ciXml.tags(), kCITags);
    EXPECT_EQ(siXml.children.size(), 26u);
    EXPECT_EQ(ciXml.children.size(), 28u);
    EXPECT_EQ(siXml.text("RH"), "rh");
    EXPECT_EQ(ciXml.text("DetergentType"), "dt");
    EXPECT_EQ(siXml.text("User_Evaluation"), "-1");
    EXPECT_EQ(siXml.text("Batch"), "LOT21");
    EXPECT_EQ(siXml.text("Expiration_Date"), "0000-00-00T00:00:00+00:00");
    EXPECT_EQ(siXml.text("Sterilizer_ID"), "M-1");

    // The Base64 text decodes, in Python, to the image file byte for byte.
    const auto r = testsupport::runPython("import base64, sys, xml.etree.ElementTree as ET\n"
                                          "text = ET.parse(sys.argv[1]).getroot().find('Image').text\n"
                                          "data = open(sys.argv[2], 'rb').read()\n"
                                          "print(base64.b64decode(text, validate=True) == data, "
                                          "text == base64.b64encode(data).decode())\n",
        { ci.string(), (dataPath() / "reading_results" / "IndicadorQuimico_0.jpg").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first True means the decoded bytes equal the file. The second means the text is exactly
    // the encoder's own output, so line breaks within the Base64 would fail here.
    EXPECT_EQ(r.out, "True True\n");

    writeImage("abcd");
    ASSERT_TRUE(m_module->SaveIQtoXML(false, chemicalRow()));
    const std::string four = readXmlRecord(kindFolder("PEXANDRO", "SI") / "2.xml").text("Image");
    // Four bytes are one full group of three plus one left over: abc becomes YWJj, and d becomes
    // ZA followed by two padding signs.
    EXPECT_EQ(four, "YWJjZA==");
}

TEST_F(ExportRecords, RecordsFailWithoutTheirInputs)
{
    // No image: no SI record.
    EXPECT_FALSE(m_module->SaveIQtoXML(false, chemicalRow()));
    EXPECT_TRUE(names(kindFolder("PEXANDRO", "SI")).empty());
    bool warned = false;
    // Only the start of the line is compared, because the reason for the error follows it.
    for (const auto& line : logTexts())
        warned = warned || line.rfind("* Warning: error archiving IQ XML: ", 0) == 0;
    EXPECT_TRUE(warned);

    // A column the record needs is missing.
    TRecord partial = resultsRow();
    TRecord withoutBatch;
    for (const auto& [name, value] : partial.fields())
        if (name != QLatin1String("Batch"))
            withoutBatch.set(name, value);
    // An empty Batch is fine, as resultsRow() has one and saves. Here the column itself is absent,
    // and that must fail the record without leaving a file behind.
    EXPECT_FALSE(m_module->SaveIBToXML(withoutBatch));
    EXPECT_TRUE(names(kindFolder("QX3676WL0123007", "BI")).empty());

    // A reader name that would climb out of the exchange folder.
    TRecord climbing = resultsRow();
    climbing.set(QStringLiteral("Lote"), QStringLiteral("../../.."));
    EXPECT_FALSE(m_module->SaveIBToXML(climbing));
    // Taken literally, ".." would lead from QuorvelExchange/../BI to a BI folder directly in the
    // data folder. The checks below make sure that neither this folder nor one a level higher was
    // created.
    EXPECT_TRUE(m_module->GetXMLFileName(QStringLiteral("BI"), QStringLiteral("..")).isEmpty());
    EXPECT_FALSE(fs::exists(dataPath() / "BI"));
    EXPECT_FALSE(fs::exists(dataPath().parent_path() / "BI"));
}

TEST_F(ExportRecords, FolderThatCannotBeCreatedFailsTheRecord)
{
    // A plain file with the folder's name makes creating the folder fail, whatever rights the test
    // runs with. The second half repeats this one level down, at the reader's folder, which has
    // its own log text.
    testsupport::writeFile(dataPath() / "QuorvelExchange", "a file in the way");
    EXPECT_TRUE(m_module->GetXMLFileName(QStringLiteral("BI"), QStringLiteral("QX3676WL0123007")).isEmpty());
    EXPECT_TRUE(logged(" *Warning: Carpeta QuorvelExchange no creada"));
    EXPECT_FALSE(m_module->SaveIBToXML(resultsRow()));

    fs::remove(dataPath() / "QuorvelExchange");
    fs::create_directories(dataPath() / "QuorvelExchange");
    testsupport::writeFile(dataPath() / "QuorvelExchange" / "QX3676WL0123007", "in the way");
    EXPECT_FALSE(m_module->SaveIBToXML(resultsRow()));
    EXPECT_TRUE(logged(" *Warning Carpeta Incubadora no creada"));
}

TEST_F(ExportRecords, NumberingFollowsTheHighestNumberAndIgnoresStrayNames)
{
    // The first record creates every level.
    EXPECT_EQ(m_module->GetXMLFileName(QStringLiteral("BI"), QStringLiteral("QX3676WL0123007")),
        DataDir + QStringLiteral("QuorvelExchange/QX3676WL0123007/BI/1.xml"));
    const fs::path bi = kindFolder("QX3676WL0123007", "BI");
    ASSERT_TRUE(fs::is_directory(bi));
    // Only 1.xml, 2.xml and 10.xml count. The highest is 10, compared as a number, so the next
    // record is 11.xml; compared as text, 2.xml would win. The name 12.txt does not take number
    // 12, since the second save below still gets 12.xml.
    for (const char* name : { "1.xml", "2.xml", "10.xml", "old.xml", "12.txt", "3.xml.part" })
        testsupport::writeFile(bi / name, "x");
    fs::create_directory(bi / "sub");
    // A number in a subfolder must not count, or the next record would be 51.xml.
    testsupport::writeFile(bi / "sub" / "50.xml", "x");

    ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
    EXPECT_TRUE(fs::exists(bi / "11.xml"));
    ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
    EXPECT_TRUE(fs::exists(bi / "12.xml"));
    bool ignored = false;
    for (const auto& line : logTexts())
        ignored = ignored || line == "Ignoring an export file whose name is not a number: " + bi.string() + "/old.xml";
    EXPECT_TRUE(ignored);
}

TEST_F(ExportRecords, NumberingFollowsWhatOtherProgramsDoInTheFolder)
{
    const fs::path bi = kindFolder("QX3676WL0123007", "BI");
    // Saves the same row again each time, so the only thing that changes between records is their
    // number.
    const auto save = [this] { return m_module->SaveIBToXML(resultsRow()); };
    ASSERT_TRUE(save());
    ASSERT_TRUE(save());
    EXPECT_EQ(names(bi), (std::vector<std::string> { "1.xml", "2.xml" }));

    // Another program adds a record of a higher number: the next one follows it.
    testsupport::writeFile(bi / "40.xml", "theirs");
    ASSERT_TRUE(save());
    EXPECT_TRUE(fs::exists(bi / "41.xml"));

    // The exchange service collects the highest ones: their numbers are free again.
    fs::remove(bi / "40.xml");
    fs::remove(bi / "41.xml");
    // The highest number left is 2, so the next is 3, although this module has itself already
    // given out 41.
    ASSERT_TRUE(save());
    EXPECT_EQ(names(bi), (std::vector<std::string> { "1.xml", "2.xml", "3.xml" }));

    // A file added so quickly that the folder's time did not move is still never
    // written over.
    const auto stamp = fs::last_write_time(bi);
    testsupport::writeFile(bi / "4.xml", "theirs");
    fs::last_write_time(bi, stamp);
    ASSERT_TRUE(save());
    EXPECT_EQ(testsupport::readFile(bi / "4.xml"), "theirs");
    EXPECT_TRUE(fs::exists(bi / "5.xml"));

    // Everything collected: numbering starts again at 1, as a listing gives.
    for (const auto& e : fs::directory_iterator(bi))
        fs::remove(e.path());
    ASSERT_TRUE(save());
    EXPECT_EQ(names(bi), std::vector<std::string> { "1.xml" });
    // A record taken back frees its number.
    ASSERT_TRUE(save());
    // Deleting 2.xml leaves 1 as the highest number, so the save that follows gets 2 again and not
    // 3.
    EXPECT_TRUE(m_module->DeleteLastXMLFile(QStringLiteral("BI"), QStringLiteral("QX3676WL0123007")));
    ASSERT_TRUE(save());
    EXPECT_EQ(names(bi), (std::vector<std::string> { "1.xml", "2.xml" }));
}

TEST_F(ExportRecords, NumbersEndBeforeARecordWouldTakeAnExistingName)
{
    const QString folder = QStringLiteral("QX3676WL0123007");
    struct Case {
        std::vector<std::string> theirs; // names another program put into the kind folder
        const char* next; // the name given next; empty: none is left
    };
    // Numbers have at most 18 digits, so 999999999999999999 is the last one. Leading zeros do not
    // change the value: 000000000000000007 is 7 and is followed by 8.xml. Gaps are not filled:
    // with 3 and the last number present, no number is left even though 4 is free.
    const Case cases[] = {
        { { "000000000000000007.xml" }, "8.xml" },
        { { "999999999999999998.xml" }, "999999999999999999.xml" },
        { { "999999999999999999.xml" }, "" },
        { { "3.xml", "999999999999999999.xml" }, "" },
        // Longer names are someone else's: they take no number and are never written over.
        { { "1000000000000000000.xml" }, "1.xml" },
        { { "5.xml", "99999999999999999999999.xml" }, "6.xml" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theirs.back());
        m_module = makeModule(); // nothing remembered of the previous case
        const fs::path bi = kindFolder("QX3676WL0123007", "BI");
        fs::remove_all(bi);
        fs::create_directories(bi);
        for (const std::string& name : c.theirs)
            testsupport::writeFile(bi / name, "theirs");
        const QString name = m_module->GetXMLFileName(QStringLiteral("BI"), folder);
        // An empty next marks the cases where no number is left: the name comes back empty, the
        // reason is logged and the save fails.
        if (*c.next) {
            EXPECT_EQ(name, QString::fromStdString((bi / c.next).string()));
            ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
        } else {
            EXPECT_TRUE(name.isEmpty());
            EXPECT_TRUE(logged(" *Warning: no record number left in " + bi.string()));
            EXPECT_FALSE(m_module->SaveIBToXML(resultsRow()));
        }
        // Checked for both outcomes, as neither a successful nor a failed save may touch the files
        // that were already there.
        for (const std::string& theirs : c.theirs)
            EXPECT_EQ(testsupport::readFile(bi / theirs), "theirs") << theirs;
    }
    // Once the last number is taken by our own record, the next one fails as well.
    const fs::path bi = kindFolder("QX3676WL0123007", "BI");
    fs::remove_all(bi);
    fs::create_directories(bi);
    testsupport::writeFile(bi / "999999999999999998.xml", "theirs");
    m_module = makeModule();
    ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
    // The content is kept so that the failed second save can be shown to have left our own last
    // record unchanged.
    const std::string ours = testsupport::readFile(bi / "999999999999999999.xml");
    EXPECT_FALSE(m_module->SaveIBToXML(resultsRow()));
    EXPECT_EQ(testsupport::readFile(bi / "999999999999999999.xml"), ours);
}

TEST_F(ExportRecords, DeleteTakesBackOnlyTheRecordOfTheFailedAttempt)
{
    const QString folder = QStringLiteral("QX3676WL0123007");
    const fs::path bi = kindFolder("QX3676WL0123007", "BI");
    EXPECT_FALSE(m_module->DeleteLastXMLFile(QStringLiteral("BI"), folder)); // no folder yet
    ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
    // A newer record appears meanwhile (it belongs to a stored row).
    testsupport::writeFile(bi / "7.xml", "newer");
    // The module goes by the record it wrote itself, 1.xml, and not by the highest number in the
    // folder. Deleting the highest would remove 7.xml, which belongs to someone else.
    EXPECT_TRUE(m_module->DeleteLastXMLFile(QStringLiteral("BI"), folder));
    EXPECT_EQ(names(bi), std::vector<std::string> { "7.xml" });
    // The first deletion used up what was remembered, so a repeated call finds nothing to take
    // back and leaves 7.xml alone.
    EXPECT_FALSE(m_module->DeleteLastXMLFile(QStringLiteral("BI"), folder));
    EXPECT_EQ(names(bi), std::vector<std::string> { "7.xml" });
    // Another kind or folder has nothing of this attempt.
    ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
    // The record just saved is 8.xml of kind BI in this folder. Both kind and folder must match
    // it, so these two calls return false and delete nothing.
    EXPECT_FALSE(m_module->DeleteLastXMLFile(QStringLiteral("PRO"), folder));
    EXPECT_FALSE(m_module->DeleteLastXMLFile(QStringLiteral("BI"), QStringLiteral("PEXANDRO")));
    EXPECT_EQ(names(bi), (std::vector<std::string> { "7.xml", "8.xml" }));
}

TEST_F(ExportRecords, ReaderNeverSeesAHalfWrittenRecord)
{
    const fs::path bi = kindFolder("QX3676WL0123007", "BI");
    std::vector<std::string> seenBeforeRename;
    // The hook runs just before the finished file gets its final name, so the listing shows what
    // another program would see in the folder at that moment.
    setBeforeRenameHookForTesting([&](const QString&) { seenBeforeRename = names(bi); });
    ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
    // While the bytes were being written, no "*.xml" entry of the new record existed.
    for (const auto& name : seenBeforeRename)
        EXPECT_FALSE(name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0) << name;
    EXPECT_EQ(names(bi), std::vector<std::string> { "1.xml" });
}

TEST_F(ExportRecords, CommaDecimalLocaleStillWritesFullStops)
{
    // A German C library locale, built here because the test machine may have none installed.
    const fs::path locales = dataPath() / "locales";
    fs::create_directories(locales);
    const auto built
        = testsupport::run({ "localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string() });
    // LOCPATH tells the C library where to look for the locale just built, so it must be set
    // before setlocale, which returns null if the locale cannot be loaded. If localedef fails, the
    // && stops there and neither is touched.
    const bool haveCLocale = built.exitCode == 0 && ::setenv("LOCPATH", locales.c_str(), 1) == 0
        && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (haveCLocale) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 60.5);
        ASSERT_STREQ(probe, "60,5"); // the locale is really in force
    }
    // Qt keeps its own default locale apart from that of the C library, so both are switched to
    // cover number formatting by either one.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    ASSERT_TRUE(m_module->SaveIBToXML(resultsRow()));
    ASSERT_TRUE(m_module->SaveProToXML(proRow(23)));
    // Both locales hold for the whole process, so they are set back before the records are read
    // and compared.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());

    const auto bi = readXmlRecord(kindFolder("QX3676WL0123007", "BI") / "1.xml");
    const auto pro = readXmlRecord(kindFolder("TEKUPRO0042007", "PRO") / "1.xml");
    EXPECT_EQ(bi.text("DValue"), "2.500");
    EXPECT_EQ(bi.text("Avg_temp"), "60.5");
    // Level 23 is 2.3; with a decimal comma it would read 2,3.
    EXPECT_EQ(pro.text("Protein_Level"), "2.3");
    EXPECT_EQ(pro.text("Treshold"), "1.0");
    // The skip comes after the checks, so the Qt half of the test has run even where the C locale
    // could not be built.
    if (!haveCLocale)
        GTEST_SKIP() << "only the Qt locale was switched: " << built.err;
}

TEST(XmlSafeText, DropsWhatXml10CannotCarry)
{
    // XML 1.0 allows tab, line feed and carriage return but no other control character below
    // U+0020, nor U+FFFE or half a surrogate pair. The emoji is a complete pair in UTF-16 and must
    // stay, so surrogates cannot simply be dropped one by one. The lone half is appended as a
    // QChar because a string literal may not name it. The null character must be removed without
    // cutting off the text behind it.
    const QString in
        = QStringLiteral("a\u001db\u0000c\td\ne\rf\uFFFEg\U0001F600h") + QChar(0xD800) + QStringLiteral("i");
    EXPECT_EQ(exportxml::XmlSafeText(in), QStringLiteral("abc\td\ne\rfg\U0001F600hi"));
}
