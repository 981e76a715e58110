// Any texts and numbers as the values of an archived row: the export record that the
// exchange service reads is well-formed XML, has the kind's elements in their order and
// gives back every text as stored (less what XML 1.0 cannot carry), every scaled number
// exactly and the picture byte for byte.
//
// Input: one byte of flags (1: the texts are UTF-16, so that lone surrogates occur),
// two 8-byte integers (DValue and Avg_temp of the biological record), then the texts,
// separated by NUL; the last one is also the picture's bytes.
#include "data/base/DateTimeUtil.h"
#include "data/records/ExportDates.h"
#include "data/records/ExportXml.h"

#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

using namespace quorvel;

// What readBack found: the root's name and its child elements in document order. A vector of pairs
// rather than a map keeps order and repeated names visible, so checkRecord can compare by
// position.
struct Read {
    QString root;
    std::vector<std::pair<QString, QString>> children;
};

// The record as a reader sees it; aborts on anything but a flat, attribute-free document.
Read readBack(const QByteArray& document)
{
    Read out;
    QXmlStreamReader xml(document);
    int depth = 0;
    bool declared = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartDocument:
            // Stays false unless the XML declaration names UTF-8 in exactly this spelling; the
            // check after the loop then aborts.
            declared = xml.documentEncoding() == QLatin1String("UTF-8");
            break;
        case QXmlStreamReader::StartElement:
            // The root is depth 1 and its elements depth 2, so a start tag that brings depth to 3
            // means nesting and aborts.
            if (!xml.attributes().isEmpty() || ++depth > 2)
                std::abort();
            if (depth == 1)
                out.root = xml.name().toString();
            else
                out.children.emplace_back(xml.name().toString(), QString());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        // The reader may deliver one element's text in several pieces, so each is appended. At
        // depth 2 a start tag has already added a child, which makes back() valid. Outside the
        // children only whitespace may stand, such as line breaks and indentation.
        case QXmlStreamReader::Characters:
            if (depth == 2)
                out.children.back().second += xml.text();
            else if (!xml.isWhitespace())
                std::abort();
            break;
        case QXmlStreamReader::EntityReference:
            std::abort(); // every reference must have been resolved
        default:
            break;
        }
    }
    // atEnd() also becomes true after a parse error, so leaving the loop does not yet prove that
    // the document was complete and well-formed.
    if (xml.hasError() || !declared)
        std::abort();
    return out;
}

// The text of a number the record scaled by 10^decimals, back as the integer it came from.
void checkScaled(const QString& text, qint64 value, int decimals)
{
    // With 3 decimals, 2500 must read "2.500": the point is at 1, three digits follow, and
    // removing it gives back 2500. For -5, "-0.005" becomes "-0005", which is -5. A missing point
    // or a different count of decimals aborts, even if the value is the same.
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point < 0 || text.size() - point - 1 != decimals)
        std::abort();
    bool ok = false;
    // remove() changes the string it is called on, hence the copy. A number outside the 64-bit
    // range clears ok instead of wrapping.
    const qint64 back = QString(text).remove(point, 1).toLongLong(&ok);
    if (!ok || back != value)
        std::abort();
}

// Compares names by position, and texts only for elements listed in texts. The sizes are compared
// first, because the loop indexes both lists with the same i.
void checkRecord(
    const Read& read, const char* root, const std::vector<const char*>& names, const std::map<QString, QString>& texts)
{
    if (read.root != QLatin1String(root) || read.children.size() != names.size())
        std::abort();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& [name, text] = read.children[i];
        if (name != QLatin1String(names[i]))
            std::abort();
        const auto expected = texts.find(name);
        // The expected text goes through XmlSafeText as well, so characters XML cannot carry do
        // not count as a loss.
        if (expected != texts.end() && text != exportxml::XmlSafeText(expected->second))
            std::abort();
    }
}

QString textOf(const Read& read, const char* name)
{
    for (const auto& [n, t] : read.children)
        if (n == QLatin1String(name))
            return t;
    std::abort();
}

// The order matters here and in the two lists below: checkRecord matches them index by index, so
// an element added to or moved in a record must change here too.
const std::vector<const char*> kBI
    = { "Slot", "Serial", "Lot", "Operator", "Start_time", "Finish_time", "Brand", "Product_code", "Batch", "Mode",
          "Process", "DValue", "SCBI_status", "Result", "Avg_temp", "Book", "Sheet", "Cycle", "Steril_ID", "Sterilizer",
          "Steril_serial", "Load_number", "Prog_number", "Conditions", "Observations", "Archive_time", "TicketId" };
const std::vector<const char*> kSI = { "Date", "GTIN", "Operator", "Expiration_Date", "Production_Date", "Manufacturer",
    "Brand", "Product_code", "Batch", "Result", "User_Evaluation", "Sterilizer_ID", "Sterilizer_Brand", "Steril_serial",
    "Cycle", "Process_Time", "Temperature", "Package", "Concentration", "RH", "Book", "Sheet", "Prog_number", "Image",
    "Observations", "Pexandro_serial" };
const std::vector<const char*> kCI = { "Date", "GTIN", "Operator", "Expiration_Date", "Production_Date", "Manufacturer",
    "Brand", "Product_code", "Batch", "Result", "User_Evaluation", "Washer_ID", "Washer_Brand", "Washer_Serial",
    "Cycle", "Process_Time", "Temperature", "Location", "Concentration", "DetergentType", "Book", "Sheet",
    "Prog_number", "WaterPress", "WaterHard", "Image", "Observations", "Pexandro_serial" };

// Text columns and the elements they become.
const std::vector<std::pair<const char*, const char*>> kBITexts
    = { { "Operator", "Operator" }, { "Brand", "Brand" }, { "Product_code", "Product_code" }, { "Batch", "Batch" },
          { "Book", "Book" }, { "Sheet", "Sheet" }, { "Group_ID", "Steril_ID" }, { "Sterilizer", "Sterilizer" },
          { "Steril_serial", "Steril_serial" }, { "Load_number", "Load_number" }, { "Prog_number", "Prog_number" },
          { "Conditions", "Conditions" }, { "Observations", "Observations" } };
// Each element named second occurs in both kSI and kCI, so one map of expected texts serves both
// records.
const std::vector<std::pair<const char*, const char*>> kIQTexts = { { "GTIN", "GTIN" }, { "Operator", "Operator" },
    { "Entity", "Manufacturer" }, { "Brand", "Brand" }, { "AddID", "Product_code" }, { "Batch", "Batch" },
    { "Cycle", "Cycle" }, { "Time", "Process_Time" }, { "Temperature", "Temperature" },
    { "Concentration", "Concentration" }, { "Book", "Book" }, { "Sheet", "Sheet" }, { "Prog_number", "Prog_number" },
    { "Observations", "Observations" }, { "Pexandro_Serial", "Pexandro_serial" } };

// Wraps around, so a short input still fills every column: with 2 texts, index 5 gives texts[1].
QString text(const std::vector<QString>& texts, std::size_t i)
{
    return texts.empty() ? QString() : texts[i % texts.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One flag byte plus two 8-byte integers; the texts may be empty.
    if (size < 17)
        return 0;
    const bool utf16 = data[0] & 1;
    qint64 dValue = 0;
    qint64 avgTemp = 0;
    // data + 1 need not be aligned for a 64-bit read, so the bytes are copied.
    std::memcpy(&dValue, data + 1, 8);
    std::memcpy(&avgTemp, data + 9, 8);
    const QByteArray rest(reinterpret_cast<const char*>(data + 17), static_cast<qsizetype>(size - 17));
    std::vector<QString> texts;
    // The split comes before decoding, so a UTF-16 unit containing a zero byte is cut apart. An
    // odd last byte is dropped: 5 bytes give 2 units.
    for (const QByteArray& piece : rest.split('\0'))
        texts.push_back(utf16
                ? QString::fromUtf16(reinterpret_cast<const char16_t*>(piece.constData()), piece.size() / 2)
                : QString::fromUtf8(piece));
    // The raw bytes after the last NUL, before any decoding; without a NUL, everything after the
    // integers.
    const QByteArray image = rest.split('\0').constLast();

    // The biological-indicator record.
    TRecord bi;
    const std::pair<const char*, QVariant> biValues[] = {
        { "Slot", 3 },
        { "Lote", QStringLiteral("QX3676WL0123") },
        { "Serial", 7 },
        { "Start_time", EncodeDateTime(2020, 3, 5, 11, 7, 9) },
        { "Finish_time", EncodeDateTime(2020, 3, 5, 14, 7, 9) },
        { "TicketId", QVariant() },
        { "Mode", 1 },
        { "Process", 7 },
        { "DValue", dValue },
        { "SCBI_status", 1 },
        { "Result", 0 },
        { "Avg_temp", avgTemp },
        { "Cycle", 12 },
        { "Archive_time", EmptyDateTime() },
    };
    // TicketId is null and Archive_time empty, yet checkRecord still demands their elements.
    for (const auto& [name, value] : biValues)
        bi.set(QString::fromLatin1(name), value);
    std::map<QString, QString> biTexts;
    for (std::size_t i = 0; i < kBITexts.size(); ++i) {
        bi.set(QString::fromLatin1(kBITexts[i].first), text(texts, i));
        biTexts[QString::fromLatin1(kBITexts[i].second)] = text(texts, i);
    }
    const Read biRead = readBack(exportxml::BIRecord(bi));
    checkRecord(biRead, "BI", kBI, biTexts);
    // Three decimals for DValue and one for Avg_temp, so 605 must read "60.5".
    checkScaled(textOf(biRead, "DValue"), dValue, 3);
    checkScaled(textOf(biRead, "Avg_temp"), avgTemp, 1);

    // The chemical-indicator records of both lines, with the picture.
    TRecord iq;
    // The remainder keeps the sign of the input, so both results range from -2 to 2.
    const std::pair<const char*, QVariant> iqValues[] = {
        { "Date", EncodeDateTime(2022, 7, 1, 9, 0, 0) },
        { "ExpirationDate", EmptyDateTime() },
        { "ProductionDate", EmptyDateTime() },
        { "ResultInd", static_cast<qint64>(dValue % 3) },
        { "VisualResult", static_cast<qint64>(avgTemp % 3) },
    };
    for (const auto& [name, value] : iqValues)
        iq.set(QString::fromLatin1(name), value);
    std::map<QString, QString> iqTexts;
    for (std::size_t i = 0; i < kIQTexts.size(); ++i) {
        // The offset of 3 gives these columns other texts than the first biological ones when the
        // input has enough of them.
        iq.set(QString::fromLatin1(kIQTexts[i].first), text(texts, i + 3));
        iqTexts[QString::fromLatin1(kIQTexts[i].second)] = text(texts, i + 3);
    }
    // The name's length picks the text: "Location" takes index 8, which is texts[3] of five. These
    // columns are not in iqTexts, so their values are not compared, but they must still leave the
    // record well-formed.
    for (const char* column : { "Machine_ID", "Sterilizer", "Steril_serial", "Package", "Location", "RHumidity",
             "DetergentType", "WaterPress", "WaterHard" })
        iq.set(QString::fromLatin1(column), text(texts, std::strlen(column)));
    for (const bool cleaning : { true, false }) {
        const Read read = readBack(exportxml::IQRecord(cleaning, iq, image));
        checkRecord(read, cleaning ? "CI" : "SI", cleaning ? kCI : kSI, iqTexts);
        // Strict decoding yields an empty array on any invalid character, which cannot equal a
        // picture that has bytes.
        if (QByteArray::fromBase64(textOf(read, "Image").toLatin1(), QByteArray::AbortOnBase64DecodingErrors) != image)
            std::abort();
        // The element holds ResultInd minus VisualResult: for 5 and 7 that is 2 - 1 = 1.
        if (textOf(read, "User_Evaluation") != QString::number(dValue % 3 - avgTemp % 3))
            std::abort();
    }
    return 0;
}
