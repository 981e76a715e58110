/*
 * Holds the expected tables, columns and indexes as literal data and reads the real ones from a
 * database file through the sqlcipher tool. The readers bring the tool's output into the same text
 * form as the literals, so a test can compare the two with plain equality. Order counts in those
 * comparisons: columns stay in table order, while table names and indexes are listed
 * alphabetically. Nothing here goes through the station's own database code.
 */
#pragma once

// What the database must look like, written down here on its own so that the tests
// do not compare the program with itself. Rows are PRAGMA table_info without the
// column number: name|type|notnull|default|position in the primary key, with the
// blanks of the declared type removed.

#include "DbTestSupport.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace dbtest {

using Columns = std::vector<std::string>;

// The map is built on the first call and shared afterwards. Its keys sort by bytes, the same order
// tableNames returns. As an example, "Nivel|INTEGER|1|3|0" is a NOT NULL column with default 3
// outside the key, while the 1, 2 and 3 that end Slot, Start_time and TicketId in RESULTS give
// their order within its primary key. An id column shows 0 for notnull because its declaration
// does not say NOT NULL.
inline const std::map<std::string, Columns>& currentSchema()
{
    static const std::map<std::string, Columns> tables = {
        { "USERS",
            { "id|INTEGER|0||1", "level|INTEGER|0||0", "enabled|BOOLEAN|0||0", "username|CHAR(16)|0||0",
                "password|CHAR(64)|0||0", "reset_pwd|BOOLEAN|0||0" } },
        { "CONFIG", { "id|INTEGER|0||1", "option|CHAR(16)|0||0", "value|CHAR(64)|0||0" } },
        { "MRU_VALUES", { "Field|CHAR(16)|1||1", "Value|CHAR(32)|1||2", "Timestamp|DATETIME|1||0" } },
        { "APPLOG", { "id|INTEGER|0||1", "Timestamp|DATETIME|1||0", "Slot|INTEGER|1||0", "Message|CHAR(128)|0||0" } },
        { "WASHER",
            { "id|INTEGER|0||1", "serial|CHAR(24)|1||0", "brand|CHAR(24)|1||0", "Start_time|DATETIME|1||0",
                "Period|INTEGER|1||0", "measurements|INTEGER|1||0", "CantInstr|INTEGER|1||0",
                "iqasgroup|CHAR(24)|0||0" } },
        { "STERILIZER",
            { "id|INTEGER|0||1", "serial|CHAR(24)|1||0", "brand|CHAR(32)|1||0", "stegroup|CHAR(52)|0||0" } },
        { "INSTRUMENTS", { "id|INTEGER|0||1", "name|CHAR(24)|0||0" } },
        { "WASHER_INSTRUMENT", { "washer_id|INTEGER|0||1", "instrument_id|INTEGER|0||2" } },
        { "RESULTS",
            { "Slot|INTEGER|1||1", "Serial|INTEGER|1||0", "Operator|CHAR(16)|1||0", "Start_time|DATETIME|1||2",
                "Finish_time|DATETIME|1||0", "Brand|CHAR(32)|1||0", "Product_code|CHAR(32)|1||0", "Batch|CHAR(24)|1||0",
                "Mode|INTEGER|1||0", "Result|INTEGER|1||0", "Visual_result|INTEGER|0||0", "SCBI_status|INTEGER|1||0",
                "SP_risk|INTEGER|1||0", "Avg_temp|INTEGER|1||0", "Book|CHAR(16)|1||0", "Sheet|CHAR(16)|1||0",
                "Cycle|INTEGER|1||0", "Sterilizer|CHAR(32)|0||0", "Steril_serial|CHAR(24)|0||0",
                "Load_number|CHAR(16)|0||0", "Prog_number|CHAR(16)|0||0", "Process|INTEGER|1||0", "DValue|INTEGER|1||0",
                "Conditions|CHAR(200)|0||0", "Observations|CHAR(200)|0||0", "Sync_status|INTEGER|1||0",
                "Aux1|INTEGER|0||0", "Aux2|INTEGER|0||0", "Aux3|INTEGER|0||0", "Aux4|CHAR(32)|0||0",
                "Archive_time|DATETIME|1||0", "Last_edit|DATETIME|0||0", "Checkpoint|INTEGER|0||0",
                "Lote|CHAR(32)|1||0", "Nivel|INTEGER|1|3|0", "Group_ID|CHAR(52)|0||0", "TicketId|INTEGER|0||3" } },
        { "PRO_RESULTS",
            { "Serial|INTEGER|1||1", "Operator|CHAR(16)|1||0", "Start_time|DATETIME|1||2", "Finish_time|DATETIME|1||0",
                "Brand|CHAR(32)|1||0", "Product_code|CHAR(32)|1||0", "Batch|CHAR(24)|1||0", "Mode|INTEGER|1||0",
                "Result|INTEGER|1||0", "Visual_result|INTEGER|0||0", "Protein_level|INTEGER|0||0",
                "Avg_temp|INTEGER|1||0", "Book|CHAR(16)|1||0", "Sheet|CHAR(16)|1||0", "Cycle|INTEGER|1||0",
                "Washer|CHAR(32)|0||0", "Washer_serial|CHAR(24)|0||0", "Prog_number|CHAR(16)|0||0",
                "Surface|CHAR(32)|0||0", "Identification|CHAR(32)|0||0", "Group_ID|CHAR(32)|0||0",
                "Observations|CHAR(200)|0||0", "Sync_status|INTEGER|1||0", "Aux1|INTEGER|0||0", "Aux2|INTEGER|0||0",
                "Aux3|INTEGER|0||0", "Aux4|CHAR(32)|0||0", "Archive_time|DATETIME|1||0", "Last_edit|DATETIME|0||0",
                "Checkpoint|INTEGER|0||0", "Target_Time|DATETIME|0||0", "Slot|INTEGER|1||3", "Lote|CHAR(32)|1||0",
                "Umbral|INTEGER|0||0", "CheckIqas|BOOLEAN|0||0", "TicketId|INTEGER|0||4" } },
        { "IND_QUIMICOS_RESULTS",
            { "Slot|INTEGER|1||1", "Date|DATETIME|0||0", "GTIN|CHAR(32)|1||0", "Operator|CHAR(16)|1||0",
                "ExpirationDate|DATETIME|0||0", "ProductionDate|DATETIME|0||0", "Entity|CHAR(32)|1||0",
                "Brand|CHAR(32)|1||0", "AddID|CHAR(32)|1||0", "Batch|CHAR(32)|1||0", "Serial|CHAR(32)|0||0",
                "ResultInd|INTEGER|0||0", "VisualResult|INTEGER|0||0", "ImageInd|CHAR(16)|0||0",
                "Sterilizer|CHAR(32)|0||0", "Steril_serial|CHAR(24)|0||0", "Cycle|CHAR(16)|1||0", "Time|CHAR(16)|1||0",
                "Temperature|CHAR(16)|1||0", "Package|CHAR(16)|0||0", "Location|CHAR(16)|0||0",
                "Concentration|CHAR(16)|0||0", "RHumidity|CHAR(16)|0||0", "DetergentType|CHAR(16)|0||0",
                "Book|CHAR(16)|1||0", "Sheet|CHAR(16)|1||0", "Prog_number|CHAR(16)|0||0", "WaterPress|CHAR(16)|0||0",
                "WaterHard|CHAR(16)|0||0", "ImageSave|BLOB|0||0", "Observations|CHAR(200)|0||0",
                "Machine_ID|CHAR(52)|0||0", "Pexandro_Serial|CHAR(16)|0||0" } },
    };
    return tables;
}

// PRAGMA table_info through the sqlcipher tool, in the form above.
inline Columns tableInfo(const std::filesystem::path& file, const std::string& table, const std::string& key = keyHex())
{
    Columns rows;
    for (const std::string& line : lines(sqlcipherOk(file, "PRAGMA table_info(" + table + ");", key))) {
        // Splits "3|username|CHAR(16)|0||0" into username, CHAR(16), 0, an empty default and 0.
        // Two bars side by side must still give a field, or the key position would move into the
        // default's place.
        std::vector<std::string> fields;
        std::size_t start = line.find('|') + 1; // drop the column number
        for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            fields.push_back(line.substr(start, bar - start));
        // No bar follows the last field, so the loop leaves it over.
        fields.push_back(line.substr(start));
        std::string type;
        // SQLite reports a type as it was declared, so "CHAR (32)" and "CHAR(32)" would otherwise
        // count as different.
        for (char ch : fields.at(1))
            if (ch != ' ')
                type += ch;
        // at() throws on a line with too few fields, so unexpected tool output stops the test
        // instead of giving a half-filled row.
        rows.push_back(fields.at(0) + "|" + type + "|" + fields.at(2) + "|" + fields.at(3) + "|" + fields.at(4));
    }
    return rows;
}

// The tables of a database that the station opened: `tables` and, beside them, the trail
// of changes to stored results that the station makes at start.
inline std::vector<std::string> withChangeTrail(std::vector<std::string> tables)
{
    // The sort puts the added name where ORDER BY name would. Comparison is by bytes and 'S' comes
    // before '_', so RESULTS stands before RESULT_CHANGES.
    tables.push_back("RESULT_CHANGES");
    std::sort(tables.begin(), tables.end());
    return tables;
}

inline std::vector<std::string> tableNames(const std::filesystem::path& file, const std::string& key = keyHex())
{
    // The LIKE filter leaves out SQLite's own tables, such as the sqlite_sequence that
    // AUTOINCREMENT brings with it.
    return lines(sqlcipherOk(
        file, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name;", key));
}

// Named indexes with their table and uniqueness.
inline std::vector<std::string> namedIndexes(const std::filesystem::path& file, const std::string& key = keyHex())
{
    std::vector<std::string> out;
    // The tables are visited in alphabetical order, which must stay the order of currentIndexes()
    // for the two lists to compare equal. Indexes on other tables are not looked at.
    for (const std::string table : { "APPLOG", "CONFIG", "USERS" }) {
        for (const std::string& line :
            lines(sqlcipherOk(file, std::string("PRAGMA index_list(") + table + ");", key))) {
            // seq|name|unique|origin|partial
            std::vector<std::string> f;
            std::size_t start = 0;
            for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
                f.push_back(line.substr(start, bar - start));
            f.push_back(line.substr(start));
            // Origin "c" marks an index made by CREATE INDEX. Those that SQLite makes itself for a
            // PRIMARY KEY or UNIQUE constraint have another origin and are skipped.
            // "0|idxUser|1|c|0" on USERS becomes "USERS:idxUser:1".
            if (f.size() > 3 && f[3] == "c")
                out.push_back(table + ":" + f[1] + ":" + f[2]);
        }
    }
    return out;
}

// The last part is the unique flag: option names and user names may not repeat, while many log
// rows can share one slot.
inline const std::vector<std::string>& currentIndexes()
{
    static const std::vector<std::string> indexes = { "APPLOG:idxSlot:0", "CONFIG:idxOption:1", "USERS:idxUser:1" };
    return indexes;
}

} // namespace dbtest
