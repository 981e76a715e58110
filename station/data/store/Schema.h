#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>

// The tables of the station's database in their current form. Other modules take
// table and column names from here, and any name that arrives from outside (a sort
// column chosen in a grid, say) must pass IsKnownColumn before it enters SQL text.
namespace quorvel::schema {

inline constexpr int kCurrentVersion = 27;
// A new database is created in the forms of this version and then upgraded.
inline constexpr int kCreatedVersion = 21;

inline constexpr const char* kUsers = "USERS";
inline constexpr const char* kConfig = "CONFIG";
inline constexpr const char* kMruValues = "MRU_VALUES";
inline constexpr const char* kAppLog = "APPLOG";
inline constexpr const char* kWasher = "WASHER";
inline constexpr const char* kSterilizer = "STERILIZER";
inline constexpr const char* kInstruments = "INSTRUMENTS";
inline constexpr const char* kWasherInstrument = "WASHER_INSTRUMENT";
inline constexpr const char* kResults = "RESULTS";
inline constexpr const char* kProResults = "PRO_RESULTS";
inline constexpr const char* kIndQuimicosResults = "IND_QUIMICOS_RESULTS";

struct ColumnDef {
    const char* name;
    // Declared type with its column constraints, as written in CREATE TABLE.
    const char* type;
};

// How many characters a text column holds: the n of its "CHAR(n)"; 0 for any other type.
[[nodiscard]] int TextWidth(const ColumnDef& column);

struct TableDef {
    const char* name;
    std::span<const ColumnDef> columns;
    // Table-level primary key; empty when a column declares it.
    std::span<const char* const> primaryKey;

    [[nodiscard]] QStringList columnNames() const;
    [[nodiscard]] const ColumnDef* column(QStringView name) const;
};

// Every table of the current schema, in creation order.
std::span<const TableDef> Tables();
const TableDef* FindTable(QStringView name);
const TableDef& ResultsTable();
const TableDef& ProResultsTable();
const TableDef& IndQuimicosResultsTable();

// SQL names compare without regard to ASCII letter case, as SQLite compares them.
[[nodiscard]] bool IsKnownTable(QStringView table);
[[nodiscard]] bool IsKnownColumn(QStringView table, QStringView column);
// "name" with inner quotes doubled.
[[nodiscard]] QString QuoteIdentifier(QStringView name);

} // namespace quorvel::schema
