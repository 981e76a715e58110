#include "data/records/ExportXml.h"

#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/SafeFile.h"
#include "data/records/ExportDates.h"
#include "data/records/TestKey.h"
#include "data/store/DataStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>
#include <map>
#include <span>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace quorvel {

namespace exportxml {

namespace {

enum class Format {
    Plain, // text or integer as it is; no value gives ""
    Iso, // IsoDateTimeText of the date-time (no value: of 0)
    Thousandths3, // integer / 1000 with three decimals
    Tenths1, // integer / 10 with one decimal
    ProteinLevel,
    Integer, // decimal integer, 0 when there is no value
    UserEvaluation, // ResultInd - VisualResult
    Image, // the image bytes in Base64
};

struct Element {
    const char* name;
    const char* column;
    Format format = Format::Plain;
};

constexpr Element kBIElements[] = {
    { "Slot", "Slot" },
    { "Serial", "Serial" },
    { "Lot", "Lote" },
    { "Operator", "Operator" },
    { "Start_time", "Start_time", Format::Iso },
    { "Finish_time", "Finish_time", Format::Iso },
    { "Brand", "Brand" },
    { "Product_code", "Product_code" },
    { "Batch", "Batch" },
    { "Mode", "Mode" },
    { "Process", "Process" },
    { "DValue", "DValue", Format::Thousandths3 },
    { "SCBI_status", "SCBI_status" },
    { "Result", "Result" },
    { "Avg_temp", "Avg_temp", Format::Tenths1 },
    { "Book", "Book" },
    { "Sheet", "Sheet" },
    { "Cycle", "Cycle" },
    { "Steril_ID", "Group_ID" },
    { "Sterilizer", "Sterilizer" },
    { "Steril_serial", "Steril_serial" },
    { "Load_number", "Load_number" },
    { "Prog_number", "Prog_number" },
    { "Conditions", "Conditions" },
    { "Observations", "Observations" },
    { "Archive_time", "Archive_time", Format::Iso },
    { "TicketId", "TicketId", Format::Integer },
};

constexpr Element kPROElements[] = {
    { "Slot", "Slot" },
    { "Serial", "Serial" },
    { "Lot", "Lote" },
    { "Operator", "Operator" },
    { "Start_time", "Start_time", Format::Iso },
    { "Finish_time", "Finish_time", Format::Iso },
    { "Brand", "Brand" },
    { "Product_Code", "Product_Code" },
    { "Batch", "Batch" },
    { "Result", "Result" },
    { "Visual_Result", "Visual_Result" },
    { "Protein_Level", "Protein_Level", Format::ProteinLevel },
    { "Avg_temp", "Avg_temp", Format::Tenths1 },
    { "Book", "Book" },
    { "Sheet", "Sheet" },
    { "Cycle", "Cycle" },
    { "Prog_Number", "Prog_Number" },
    { "Surface", "Surface" },
    { "Identification", "Group_ID" },
    { "Washer", "Washer" },
    { "Washer_Serial", "Washer_Serial" },
    { "Observations", "Observations" },
    // The exchange service reads this name as spelled here.
    { "Treshold", "Umbral", Format::Tenths1 },
    { "Archive_time", "Archive_time", Format::Iso },
    { "TicketId", "TicketId", Format::Integer },
};

constexpr Element kSIElements[] = {
    { "Date", "Date", Format::Iso },
    { "GTIN", "GTIN" },
    { "Operator", "Operator" },
    { "Expiration_Date", "ExpirationDate", Format::Iso },
    { "Production_Date", "ProductionDate", Format::Iso },
    { "Manufacturer", "Entity" },
    { "Brand", "Brand" },
    { "Product_code", "AddID" },
    { "Batch", "Batch" },
    { "Result", "ResultInd" },
    { "User_Evaluation", "ResultInd", Format::UserEvaluation },
    { "Sterilizer_ID", "Machine_ID" },
    { "Sterilizer_Brand", "Sterilizer" },
    { "Steril_serial", "Steril_serial" },
    { "Cycle", "Cycle" },
    { "Process_Time", "Time" },
    { "Temperature", "Temperature" },
    { "Package", "Package" },
    { "Concentration", "Concentration" },
    { "RH", "RHumidity" },
    { "Book", "Book" },
    { "Sheet", "Sheet" },
    { "Prog_number", "Prog_number" },
    { "Image", nullptr, Format::Image },
    { "Observations", "Observations" },
    { "Pexandro_serial", "Pexandro_Serial" },
};

constexpr Element kCIElements[] = {
    { "Date", "Date", Format::Iso },
    { "GTIN", "GTIN" },
    { "Operator", "Operator" },
    { "Expiration_Date", "ExpirationDate", Format::Iso },
    { "Production_Date", "ProductionDate", Format::Iso },
    { "Manufacturer", "Entity" },
    { "Brand", "Brand" },
    { "Product_code", "AddID" },
    { "Batch", "Batch" },
    { "Result", "ResultInd" },
    { "User_Evaluation", "ResultInd", Format::UserEvaluation },
    { "Washer_ID", "Machine_ID" },
    { "Washer_Brand", "Sterilizer" },
    { "Washer_Serial", "Steril_serial" },
    { "Cycle", "Cycle" },
    { "Process_Time", "Time" },
    { "Temperature", "Temperature" },
    { "Location", "Location" },
    { "Concentration", "Concentration" },
    { "DetergentType", "DetergentType" },
    { "Book", "Book" },
    { "Sheet", "Sheet" },
    { "Prog_number", "Prog_number" },
    { "WaterPress", "WaterPress" },
    { "WaterHard", "WaterHard" },
    { "Image", nullptr, Format::Image },
    { "Observations", "Observations" },
    { "Pexandro_serial", "Pexandro_Serial" },
};

// value / 10^decimals with exactly `decimals` places, computed on integers so that no
// locale or rounding of a double can change a digit.
QString scaledText(qint64 value, int decimals)
{
    qint64 divisor = 1;
    for (int i = 0; i < decimals; ++i)
        divisor *= 10;
    const bool negative = value < 0;
    const quint64 magnitude = negative ? static_cast<quint64>(-(value + 1)) + 1 : static_cast<quint64>(value);
    const quint64 d = static_cast<quint64>(divisor);
    QString text = QString::number(magnitude / d) + QLatin1Char('.')
        + QString::number(magnitude % d).rightJustified(decimals, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + text : text;
}

QString plainText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

QString elementText(const Element& e, const TRecord& row, const QByteArray& image)
{
    const QString column = e.column ? QString::fromLatin1(e.column) : QString();
    switch (e.format) {
    case Format::Plain:
        return plainText(row.value(column));
    case Format::Iso:
        return IsoDateTimeText(row.asDateTime(column));
    case Format::Thousandths3:
        return scaledText(row.asInteger(column), 3);
    case Format::Tenths1:
        return scaledText(row.asInteger(column), 1);
    case Format::ProteinLevel:
        return ProteinLevelText(row.asInteger(column));
    case Format::Integer:
        return QString::number(row.asInteger(column));
    case Format::UserEvaluation:
        return QString::number(row.asInteger(u"ResultInd") - row.asInteger(u"VisualResult"));
    case Format::Image:
        return QString::fromLatin1(image.toBase64());
    }
    return {};
}

// An XML reader turns every carriage return of the text into a line feed; written as a
// character reference it reaches the exchange service as it was stored.
void writeTextElement(QXmlStreamWriter& xml, const QString& name, const QString& text)
{
    if (!text.contains(QLatin1Char('\r'))) {
        xml.writeTextElement(name, text);
        return;
    }
    xml.writeStartElement(name);
    const QStringList parts = text.split(QLatin1Char('\r'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            xml.writeEntityReference(QStringLiteral("#13"));
        if (!parts[i].isEmpty())
            xml.writeCharacters(parts[i]);
    }
    xml.writeEndElement();
}

QByteArray document(const char* root, std::span<const Element> elements, const TRecord& row, const QByteArray& image)
{
    // Every value first, so that a missing column fails before anything is written.
    std::vector<QString> texts;
    texts.reserve(elements.size());
    for (const Element& e : elements)
        texts.push_back(XmlSafeText(elementText(e, row, image)));

    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QString::fromLatin1(root));
    for (std::size_t i = 0; i < elements.size(); ++i)
        writeTextElement(xml, QString::fromLatin1(elements[i].name), texts[i]);
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError())
        throw DatasetError(QStringLiteral("the XML document could not be built"));
    return out;
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QByteArray BIRecord(const TRecord& row)
{
    return document("BI", kBIElements, row, {});
}

QByteArray PRORecord(const TRecord& row)
{
    return document("PRO", kPROElements, row, {});
}

QByteArray IQRecord(bool cleaning, const TRecord& row, const QByteArray& image)
{
    return cleaning ? document("CI", kCIElements, row, image) : document("SI", kSIElements, row, image);
}

QString XmlSafeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (c.isSurrogate())
            continue; // a lone half of a pair
        if (isXmlChar(c.unicode()))
            out += c;
    }
    return out;
}

QString ProteinLevelText(qint64 level)
{
    if (level > 100)
        return QStringLiteral(">10");
    if (level >= 10)
        return scaledText(level, 1);
    if (level >= 6)
        return QStringLiteral("<1");
    return QStringLiteral("0");
}

} // namespace exportxml

// ---- the data module's records: folders, numbering, writing ---------------------------------

namespace {

QString exportKey(const QString& kind, const QString& folder)
{
    return kind + QLatin1Char('/') + folder;
}

// The folder of a BI or PRO record: the row's Lote followed by its serial in three digits.
QString readerFolder(const TRecord& row)
{
    return row.asString(u"Lote") + QString::asprintf("%.3d", static_cast<int>(row.asInteger(u"Serial")));
}

// Makes one level of the exchange folder (the level above exists already). Empty when
// the folder is there; otherwise why it is not, in plain words for the operator.
QString ensureFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return {};
    const QString shown = QDir::toNativeSeparators(path);
    if (info.exists() || info.isSymLink())
        return FormatMsg(Msg("rsexportfileinway"), { shown });
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0 || QFileInfo(path).isDir())
        return {};
    const int error = errno;
    if (error == EEXIST || error == ENOTDIR)
        return FormatMsg(Msg("rsexportfileinway"), { shown });
    return FormatMsg(Msg("rsexportfoldernotmade"), { shown, QString::fromLocal8Bit(std::strerror(error)) });
}

// Record numbers have at most 18 digits, so that one above any of them still fits; a
// longer name is someone else's and takes no number.
constexpr qsizetype kMaxRecordDigits = 18;
constexpr qint64 kMaxRecordNumber = 999'999'999'999'999'999;

// The largest number among the "*.xml" names directly in `path` (".xml" in any letter
// case, as a folder listing's name filter takes it); 0 when there is none. The folder
// grows by one record per archived result, so it is read entry by entry as the system
// gives them, unsorted, and only a name that is no record becomes a text.
qint64 highestRecordNumber(const QString& path)
{
    qint64 highest = 0;
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        const std::size_t length = std::strlen(name);
        if (length < 4 || ::strcasecmp(name + length - 4, ".xml") != 0)
            continue;
        const std::size_t digits = length - 4;
        bool ok = digits > 0 && digits <= static_cast<std::size_t>(kMaxRecordDigits);
        qint64 number = 0;
        for (std::size_t i = 0; ok && i < digits; ++i) {
            ok = name[i] >= '0' && name[i] <= '9';
            number = number * 10 + (name[i] - '0');
        }
        if (!ok) {
            // Someone else's file; it takes no number from the records.
            Log(2,
                QStringLiteral("Ignoring an export file whose name is not a number: ") + path + QLatin1Char('/')
                    + QFile::decodeName(name));
            continue;
        }
        highest = std::max(highest, number);
    }
    ::closedir(dir);
    return highest;
}

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// What the folder looked like when its numbers were last known: any entry added, removed
// or renamed in it moves its modification time.
ExportFolderStamp stampOf(const QString& path)
{
    ExportFolderStamp stamp;
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.valid = true;
    stamp.device = static_cast<quint64>(info.st_dev);
    stamp.inode = static_cast<quint64>(info.st_ino);
    stamp.modifiedNs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

} // namespace

ExportWriter::ExportWriter(DataStore& store)
    : m_store(store)
{
}

qint64 ExportWriter::nextRecordNumber(const QString& path)
{
    const ExportFolderStamp stamp = stampOf(path);
    auto it = m_exportFolders.find(path);
    if (it == m_exportFolders.end() || !stamp.valid || !(it->second.stamp == stamp))
        it = m_exportFolders.insert_or_assign(path, ExportFolderState { highestRecordNumber(path), stamp }).first;
    if (it->second.highest >= kMaxRecordNumber)
        return 0;
    qint64 next = it->second.highest + 1;
    if (QFileInfo::exists(path + QLatin1Char('/') + QString::number(next) + QStringLiteral(".xml"))) {
        // Someone else wrote there without the folder showing it yet: the listing decides.
        it->second.highest = highestRecordNumber(path);
        if (it->second.highest >= kMaxRecordNumber)
            return 0;
        next = it->second.highest + 1;
    }
    return next;
}

void ExportWriter::rememberRecord(const QString& fileName)
{
    const QFileInfo info(fileName);
    bool ok = false;
    const qint64 number = info.completeBaseName().toLongLong(&ok);
    const auto it = m_exportFolders.find(info.path());
    if (!ok || it == m_exportFolders.end())
        return;
    it->second.highest = std::max(it->second.highest, number);
    // Our own write changed the folder; only a later change by someone else lists it again.
    it->second.stamp = stampOf(info.path());
}

QString ExportWriter::GetXMLFileName(const QString& kind, const QString& folder)
{
    QString why, cause;
    const QString name = xmlFileName(kind, folder, why, cause);
    if (name.isEmpty())
        Log(0, why);
    return name;
}

QString ExportWriter::xmlFileName(const QString& kind, const QString& folder, QString& why, QString& cause)
{
    auto lock = m_store.Lock();
    if (!IsPlainFileName(kind) || !IsPlainFileName(folder)) {
        why = QStringLiteral(" *Warning: not a name for an export folder: ") + folder + QLatin1Char('/') + kind;
        cause = FormatMsg(Msg("rsexportbadname"), { folder + QLatin1Char('/') + kind });
        return {};
    }
    // Each level with its log text and, for the operator, what is wrong with it.
    QString path = DataDir + QStringLiteral("QuorvelExchange");
    if (cause = ensureFolder(path); !cause.isEmpty()) {
        why = QStringLiteral(" *Warning: Carpeta QuorvelExchange no creada");
        return {};
    }
    path += QLatin1Char('/') + folder;
    if (cause = ensureFolder(path); !cause.isEmpty()) {
        why = QStringLiteral(" *Warning Carpeta Incubadora no creada");
        return {};
    }
    path += QLatin1Char('/') + kind;
    if (cause = ensureFolder(path); !cause.isEmpty()) {
        why = QStringLiteral(" *Warning Carpeta BI/PRO no creada");
        return {};
    }
    const qint64 next = nextRecordNumber(path);
    if (next == 0) {
        // Another program took the highest number there is; writing past it would
        // reuse a name.
        why = QStringLiteral(" *Warning: no record number left in ") + path;
        cause = FormatMsg(Msg("rsexportnonumber"), { QDir::toNativeSeparators(path) });
        return {};
    }
    return path + QLatin1Char('/') + QString::number(next) + QStringLiteral(".xml");
}

QString ExportWriter::recordFileName(const QString& kind, const QString& folder, bool quiet)
{
    auto lock = m_store.Lock();
    QString why, cause;
    const QString fileName = xmlFileName(kind, folder, why, cause);
    const QString key = exportKey(kind, folder);
    if (fileName.isEmpty()) {
        // The log keeps its own text; a retry that meets the same fault adds nothing.
        if (!quiet || m_exportFolderFaults[key] != why)
            Log(0, why);
        m_exportFolderFaults[key] = why;
        // What reaches the operator is the plain cause.
        throw FileError(cause);
    }
    m_exportFolderFaults.erase(key);
    return fileName;
}

void ExportWriter::saveExportRecord(const QString& kind, const QString& folder, const QByteArray& document)
{
    auto lock = m_store.Lock();
    // A record of an earlier attempt is final by now (stored, or already taken away).
    forgetExportRecord(kind, folder);
    const QString fileName = recordFileName(kind, folder, false);
    WriteFileAtomic(fileName, document);
    rememberRecord(fileName);
    m_pendingExports[exportKey(kind, folder)] = fileName;
}

// ---- the export journal: records whose row is not stored yet ------------------------------

namespace {

QString journalFileName()
{
    return DataDir + QStringLiteral("quorvelx.dat");
}

// A record the journal may name: QuorvelExchange/<reader>/<BI or PRO>/<n>.xml, nothing else,
// so that only a file the station alone could have made is ever taken back.
bool isJournalRecord(const QString& relative)
{
    static const QRegularExpression shape(QStringLiteral("^QuorvelExchange/([^/]+)/(?:BI|PRO)/[0-9]{1,18}\\.xml$"));
    const QRegularExpressionMatch match = shape.match(relative);
    return match.hasMatch() && IsPlainFileName(match.captured(1));
}

} // namespace

void ExportWriter::loadExportJournal()
{
    auto lock = m_store.Lock();
    m_exportJournal.clear();
    QFile file(journalFileName());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        Log(0, QStringLiteral("* Warning: cannot read the export journal ") + file.fileName());
        return;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split('\t');
        if (parts.size() != 2)
            continue;
        const QString test = QString::fromUtf8(parts[0]);
        const QString record = QString::fromUtf8(parts[1]);
        if (test.isEmpty() || !isJournalRecord(record)) {
            Log(0, QStringLiteral("* Warning: the export journal names no record of the station: ") + record);
            continue;
        }
        m_exportJournal[test] = record;
    }
}

void ExportWriter::saveExportJournal()
{
    auto lock = m_store.Lock();
    QByteArray text;
    for (const auto& [test, record] : m_exportJournal)
        text += test.toUtf8() + '\t' + record.toUtf8() + '\n';
    try {
        if (text.isEmpty() && !QFileInfo::exists(journalFileName()))
            return;
        WriteFileAtomic(journalFileName(), text);
        m_journalWarned = false;
    } catch (const std::exception& e) {
        // Without the journal a retry may write a second record; the result still counts more.
        if (!m_journalWarned)
            Log(0, QStringLiteral("* Warning: the export journal cannot be written: ") + describe(e));
        m_journalWarned = true;
    }
}

bool ExportWriter::recordHoldsTest(const QString& fileName, const QString& test)
{
    const std::optional<TestKey> key = ParseTestKey(test);
    QFile file(fileName);
    if (!key || !file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    std::map<QString, QString> values;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("Lot") || name == QLatin1String("Serial") || name == QLatin1String("Slot")
            || name == QLatin1String("TicketId"))
            values[name] = xml.readElementText();
    }
    return !xml.hasError() && values[QStringLiteral("Lot")] == key->reader
        && values[QStringLiteral("Serial")] == QString::number(key->serial)
        && values[QStringLiteral("Slot")] == QString::number(key->slot)
        && values[QStringLiteral("TicketId")] == QString::number(key->ticket);
}

bool ExportWriter::exportResult(bool pro, const TRecord& row, const QString& test, QString& why)
{
    auto lock = m_store.Lock();
    const QString kind = pro ? QStringLiteral("PRO") : QStringLiteral("BI");
    const QString folder = readerFolder(row);
    try {
        const QByteArray doc = pro ? exportxml::PRORecord(row) : exportxml::BIRecord(row);
        if (const auto it = m_exportJournal.find(test); it != m_exportJournal.end()) {
            const QString earlier = DataDir + it->second;
            if (recordHoldsTest(earlier, test)) {
                // The record of an earlier try that could not be taken back: written again in
                // its place, so that the test keeps one record.
                WriteFileAtomic(earlier, doc);
                return true;
            }
            // Collected or removed since (its number may be another test's by now).
            m_exportJournal.erase(it);
        }
        const QString fileName = recordFileName(kind, folder, true);
        // Named in the journal before it exists: a station that ends in between leaves no
        // record that the next start does not know.
        m_exportJournal[test] = QDir(DataDir).relativeFilePath(fileName);
        saveExportJournal();
        try {
            WriteFileAtomic(fileName, doc);
        } catch (const std::exception&) {
            // Nothing was written under that name: the journal must not claim it.
            m_exportJournal.erase(test);
            saveExportJournal();
            throw;
        }
        rememberRecord(fileName);
        return true;
    } catch (const std::exception& e) {
        why = describe(e);
        return false;
    }
}

void ExportWriter::exportStored(const QString& test)
{
    auto lock = m_store.Lock();
    if (m_exportJournal.erase(test) != 0)
        saveExportJournal();
}

void ExportWriter::takeBackExport(const QString& test)
{
    auto lock = m_store.Lock();
    const auto it = m_exportJournal.find(test);
    if (it == m_exportJournal.end())
        return;
    const QString fileName = DataDir + it->second;
    if (!recordHoldsTest(fileName, test)) {
        // Gone, or its number is another test's record by now: that one stays.
        m_exportJournal.erase(it);
        saveExportJournal();
        return;
    }
    if (!QFile::remove(fileName)) {
        // It stays named in the journal: the next try writes this record again.
        Log(0, QStringLiteral("* Warning: cannot delete the export record ") + fileName);
        return;
    }
    Log(2, QStringLiteral("Export record deleted: ") + fileName);
    // The folder is listed afresh for the next record.
    m_exportFolders.erase(QFileInfo(fileName).path());
    m_exportJournal.erase(it);
    saveExportJournal();
}

void ExportWriter::settleExportJournal(const std::function<std::optional<bool>(const QString& test)>& stored)
{
    auto lock = m_store.Lock();
    loadExportJournal();
    std::vector<QString> tests;
    for (const auto& [test, record] : m_exportJournal)
        tests.push_back(test);
    for (const QString& test : tests) {
        const QString fileName = DataDir + m_exportJournal[test];
        if (!recordHoldsTest(fileName, test)) {
            m_exportJournal.erase(test); // collected, or never written
            continue;
        }
        const std::optional<bool> isStored = stored(test);
        if (!isStored)
            continue; // not known now: the next try of the test writes this record again
        if (*isStored) {
            m_exportJournal.erase(test); // the row is there: the record is final
            continue;
        }
        // The station ended between the record and its row: the record goes, and the next
        // try of the test writes it anew.
        Log(0, QStringLiteral("The export record of a result that was not stored is taken back: ") + fileName);
        takeBackExport(test);
    }
    saveExportJournal();
}

void ExportWriter::forgetExportRecord(const QString& kind, const QString& folder)
{
    auto lock = m_store.Lock();
    m_pendingExports.erase(exportKey(kind, folder));
}

bool ExportWriter::SaveIBToXML(const TRecord& row)
{
    auto lock = m_store.Lock();
    try {
        const QByteArray doc = exportxml::BIRecord(row);
        Log(2, QStringLiteral("Save IB to XML"));
        saveExportRecord(QStringLiteral("BI"), readerFolder(row), doc);
        return true;
    } catch (const std::exception& e) {
        Log(0, QStringLiteral("* Warning: error archiving IB XML: ") + describe(e));
        return false;
    }
}

bool ExportWriter::SaveProToXML(const TRecord& row)
{
    auto lock = m_store.Lock();
    try {
        const QByteArray doc = exportxml::PRORecord(row);
        saveExportRecord(QStringLiteral("PRO"), readerFolder(row), doc);
        return true;
    } catch (const std::exception& e) {
        Log(0, QStringLiteral("* Warning: error archiving PRO XML: ") + describe(e));
        return false;
    }
}

bool ExportWriter::SaveIQtoXML(bool cleaning, const TRecord& row)
{
    auto lock = m_store.Lock();
    try {
        const QString imageName = DataDir + QStringLiteral("reading_results/IndicadorQuimico_0.jpg");
        QFile image(imageName);
        if (!image.open(QIODevice::ReadOnly))
            throw FileError(QStringLiteral("Cannot open ") + imageName + QStringLiteral(": ") + image.errorString());
        const QByteArray bytes = image.readAll();
        if (image.error() != QFileDevice::NoError)
            throw FileError(QStringLiteral("Cannot read ") + imageName + QStringLiteral(": ") + image.errorString());
        const QByteArray doc = exportxml::IQRecord(cleaning, row, bytes);
        saveExportRecord(cleaning ? QStringLiteral("CI") : QStringLiteral("SI"),
            QString::fromLatin1(exportxml::kAnalyzerFolder), doc);
        Log(2, QStringLiteral("Save IQ to XML: SUCCESS"));
        return true;
    } catch (const std::exception& e) {
        Log(0, QStringLiteral("* Warning: error archiving IQ XML: ") + describe(e));
        return false;
    }
}

bool ExportWriter::DeleteLastXMLFile(const QString& kind, const QString& folder)
{
    auto lock = m_store.Lock();
    const auto it = m_pendingExports.find(exportKey(kind, folder));
    if (it == m_pendingExports.end()) {
        // Only the record of the failed attempt may go; every other file belongs to a stored row.
        Log(2, QStringLiteral("No export record to take back in ") + folder + QLatin1Char('/') + kind);
        return false;
    }
    const QString fileName = it->second;
    m_pendingExports.erase(it);
    // The folder is listed afresh for the next record.
    m_exportFolders.erase(QFileInfo(fileName).path());
    if (!QFile::remove(fileName)) {
        Log(0, QStringLiteral("* Warning: cannot delete the export record ") + fileName);
        return false;
    }
    Log(2, QStringLiteral("Export record deleted: ") + fileName);
    return true;
}

} // namespace quorvel
