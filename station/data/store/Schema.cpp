#include "data/store/Schema.h"

#include <QRegularExpression>

#include <array>

namespace quorvel::schema {

namespace {

constexpr ColumnDef kUsersColumns[] = {
    { "id", "INTEGER PRIMARY KEY" },
    { "level", "INTEGER" },
    { "enabled", "BOOLEAN" },
    { "username", "CHAR(16)" },
    { "password", "CHAR(64)" },
    { "reset_pwd", "BOOLEAN" },
};

constexpr ColumnDef kConfigColumns[] = {
    { "id", "INTEGER PRIMARY KEY" },
    { "option", "CHAR(16)" },
    { "value", "CHAR(64)" },
};

constexpr ColumnDef kMruColumns[] = {
    { "Field", "CHAR (16) NOT NULL" },
    { "Value", "CHAR (32) NOT NULL" },
    { "Timestamp", "DATETIME NOT NULL" },
};
constexpr const char* kMruKey[] = { "Field", "Value" };

constexpr ColumnDef kAppLogColumns[] = {
    { "id", "INTEGER PRIMARY KEY" },
    { "Timestamp", "DATETIME NOT NULL" },
    { "Slot", "INTEGER NOT NULL" },
    { "Message", "CHAR(128)" },
};

constexpr ColumnDef kWasherColumns[] = {
    { "id", "INTEGER PRIMARY KEY AUTOINCREMENT" },
    { "serial", "CHAR(24) NOT NULL" },
    { "brand", "CHAR(24) NOT NULL" },
    { "Start_time", "DATETIME NOT NULL" },
    { "Period", "INTEGER NOT NULL" },
    { "measurements", "INTEGER NOT NULL" },
    { "CantInstr", "INTEGER NOT NULL" },
    { "iqasgroup", "CHAR(24)" },
};

constexpr ColumnDef kSterilizerColumns[] = {
    { "id", "INTEGER PRIMARY KEY AUTOINCREMENT" },
    { "serial", "CHAR(24) NOT NULL" },
    { "brand", "CHAR(32) NOT NULL" },
    { "stegroup", "CHAR(52)" },
};

constexpr ColumnDef kInstrumentsColumns[] = {
    { "id", "INTEGER PRIMARY KEY" },
    { "name", "CHAR(24)" },
};

constexpr ColumnDef kWasherInstrumentColumns[] = {
    { "washer_id", "INTEGER" },
    { "instrument_id", "INTEGER" },
};
constexpr const char* kWasherInstrumentKey[] = { "washer_id", "instrument_id" };

constexpr ColumnDef kResultsColumns[] = {
    { "Slot", "INTEGER NOT NULL" },
    { "Serial", "INTEGER NOT NULL" },
    { "Operator", "CHAR(16) NOT NULL" },
    { "Start_time", "DATETIME NOT NULL" },
    { "Finish_time", "DATETIME NOT NULL" },
    { "Brand", "CHAR(32) NOT NULL" },
    { "Product_code", "CHAR(32) NOT NULL" },
    { "Batch", "CHAR(24) NOT NULL" },
    { "Mode", "INTEGER NOT NULL" },
    { "Result", "INTEGER NOT NULL" },
    { "Visual_result", "INTEGER" },
    { "SCBI_status", "INTEGER NOT NULL" },
    { "SP_risk", "INTEGER NOT NULL" },
    { "Avg_temp", "INTEGER NOT NULL" },
    { "Book", "CHAR(16) NOT NULL" },
    { "Sheet", "CHAR(16) NOT NULL" },
    { "Cycle", "INTEGER NOT NULL" },
    { "Sterilizer", "CHAR(32)" },
    { "Steril_serial", "CHAR(24)" },
    { "Load_number", "CHAR(16)" },
    { "Prog_number", "CHAR(16)" },
    { "Process", "INTEGER NOT NULL" },
    { "DValue", "INTEGER NOT NULL" },
    { "Conditions", "CHAR(200)" },
    { "Observations", "CHAR(200)" },
    { "Sync_status", "INTEGER NOT NULL" },
    { "Aux1", "INTEGER" },
    { "Aux2", "INTEGER" },
    { "Aux3", "INTEGER" },
    { "Aux4", "CHAR(32)" },
    { "Archive_time", "DATETIME NOT NULL" },
    { "Last_edit", "DATETIME" },
    { "Checkpoint", "INTEGER" },
    { "Lote", "CHAR(32) NOT NULL" },
    { "Nivel", "INTEGER NOT NULL DEFAULT 3" },
    { "Group_ID", "CHAR(52)" },
    { "TicketId", "INTEGER" },
};
constexpr const char* kResultsKey[] = { "Slot", "Start_time", "TicketId" };

constexpr ColumnDef kProResultsColumns[] = {
    { "Serial", "INTEGER NOT NULL" },
    { "Operator", "CHAR(16) NOT NULL" },
    { "Start_time", "DATETIME NOT NULL" },
    { "Finish_time", "DATETIME NOT NULL" },
    { "Brand", "CHAR(32) NOT NULL" },
    { "Product_code", "CHAR(32) NOT NULL" },
    { "Batch", "CHAR(24) NOT NULL" },
    { "Mode", "INTEGER NOT NULL" },
    { "Result", "INTEGER NOT NULL" },
    { "Visual_result", "INTEGER" },
    { "Protein_level", "INTEGER" },
    { "Avg_temp", "INTEGER NOT NULL" },
    { "Book", "CHAR(16) NOT NULL" },
    { "Sheet", "CHAR(16) NOT NULL" },
    { "Cycle", "INTEGER NOT NULL" },
    { "Washer", "CHAR(32)" },
    { "Washer_serial", "CHAR(24)" },
    { "Prog_number", "CHAR(16)" },
    { "Surface", "CHAR(32)" },
    { "Identification", "CHAR(32)" },
    { "Group_ID", "CHAR(32)" },
    { "Observations", "CHAR(200)" },
    { "Sync_status", "INTEGER NOT NULL" },
    { "Aux1", "INTEGER" },
    { "Aux2", "INTEGER" },
    { "Aux3", "INTEGER" },
    { "Aux4", "CHAR(32)" },
    { "Archive_time", "DATETIME NOT NULL" },
    { "Last_edit", "DATETIME" },
    { "Checkpoint", "INTEGER" },
    { "Target_Time", "DATETIME" },
    { "Slot", "INTEGER NOT NULL" },
    { "Lote", "CHAR(32) NOT NULL" },
    { "Umbral", "INTEGER" },
    { "CheckIqas", "BOOLEAN" },
    { "TicketId", "INTEGER" },
};
constexpr const char* kProResultsKey[] = { "Serial", "Start_time", "Slot", "TicketId" };

constexpr ColumnDef kIndQuimicosColumns[] = {
    { "Slot", "INTEGER NOT NULL" },
    { "Date", "DATETIME" },
    { "GTIN", "CHAR(32) NOT NULL" },
    { "Operator", "CHAR(16) NOT NULL" },
    { "ExpirationDate", "DATETIME" },
    { "ProductionDate", "DATETIME" },
    { "Entity", "CHAR(32) NOT NULL" },
    { "Brand", "CHAR(32) NOT NULL" },
    { "AddID", "CHAR(32) NOT NULL" },
    { "Batch", "CHAR(32) NOT NULL" },
    { "Serial", "CHAR(32)" },
    { "ResultInd", "INTEGER" },
    { "VisualResult", "INTEGER" },
    { "ImageInd", "CHAR(16)" },
    { "Sterilizer", "CHAR(32)" },
    { "Steril_serial", "CHAR(24)" },
    { "Cycle", "CHAR(16) NOT NULL" },
    { "Time", "CHAR(16) NOT NULL" },
    { "Temperature", "CHAR(16) NOT NULL" },
    { "Package", "CHAR(16)" },
    { "Location", "CHAR(16)" },
    { "Concentration", "CHAR(16)" },
    { "RHumidity", "CHAR(16)" },
    { "DetergentType", "CHAR(16)" },
    { "Book", "CHAR(16) NOT NULL" },
    { "Sheet", "CHAR(16) NOT NULL" },
    { "Prog_number", "CHAR(16)" },
    { "WaterPress", "CHAR(16)" },
    { "WaterHard", "CHAR(16)" },
    { "ImageSave", "BLOB" },
    { "Observations", "CHAR(200)" },
    { "Machine_ID", "CHAR(52)" },
    { "Pexandro_Serial", "CHAR(16)" },
};
constexpr const char* kIndQuimicosKey[] = { "Slot" };

const std::array<TableDef, 11> kTables = { {
    { kUsers, kUsersColumns, {} },
    { kConfig, kConfigColumns, {} },
    { kMruValues, kMruColumns, kMruKey },
    { kAppLog, kAppLogColumns, {} },
    { kWasher, kWasherColumns, {} },
    { kSterilizer, kSterilizerColumns, {} },
    { kInstruments, kInstrumentsColumns, {} },
    { kWasherInstrument, kWasherInstrumentColumns, kWasherInstrumentKey },
    { kResults, kResultsColumns, kResultsKey },
    { kProResults, kProResultsColumns, kProResultsKey },
    { kIndQuimicosResults, kIndQuimicosColumns, kIndQuimicosKey },
} };

bool sameName(QStringView a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

} // namespace

int TextWidth(const ColumnDef& column)
{
    static const QRegularExpression width(
        QStringLiteral("^CHAR\\s*\\((\\d+)\\)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = width.match(QLatin1String(column.type));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QStringList TableDef::columnNames() const
{
    QStringList names;
    for (const ColumnDef& c : columns)
        names << QString::fromLatin1(c.name);
    return names;
}

const ColumnDef* TableDef::column(QStringView name) const
{
    for (const ColumnDef& c : columns) {
        if (sameName(name, c.name))
            return &c;
    }
    return nullptr;
}

std::span<const TableDef> Tables()
{
    return kTables;
}

const TableDef* FindTable(QStringView name)
{
    for (const TableDef& t : kTables) {
        if (sameName(name, t.name))
            return &t;
    }
    return nullptr;
}

const TableDef& ResultsTable()
{
    return *FindTable(u"RESULTS");
}

const TableDef& ProResultsTable()
{
    return *FindTable(u"PRO_RESULTS");
}

const TableDef& IndQuimicosResultsTable()
{
    return *FindTable(u"IND_QUIMICOS_RESULTS");
}

bool IsKnownTable(QStringView table)
{
    return FindTable(table) != nullptr;
}

bool IsKnownColumn(QStringView table, QStringView column)
{
    const TableDef* t = FindTable(table);
    return t && t->column(column) != nullptr;
}

QString QuoteIdentifier(QStringView name)
{
    QString quoted = name.toString();
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace quorvel::schema
