/*
 * Builds INSERT statements as text for result, washer and indicator rows and runs them on the
 * module's connection, so that a query test can fill its database in a few lines. A test changes
 * the fields it cares about in a row struct, passes it to the matching builder and hands the text
 * to execSql. The RESULTS and PRO_RESULTS builders name TicketId, so they need the current schema,
 * not version 20. SignedInAs swaps the global user and level for one scope.
 */
#pragma once

#include "data/base/Session.h"
#include "data/datamodule.h"

#include "DbTestSupport.h"

#include <QString>

#include <cstdint>
#include <string>

namespace dbtest {

// The signed-in user for one test; the previous one comes back afterwards.
class SignedInAs {
public:
    // The initialisers save both globals before the body overwrites them. Nested objects are
    // destroyed in reverse order, so the inner one gives back the outer one's user.
    SignedInAs(const QString& user, std::uint8_t level)
        : m_user(quorvel::CurrentUser)
        , m_level(quorvel::CurrentUserLevel)
    {
        quorvel::CurrentUser = user;
        quorvel::CurrentUserLevel = level;
    }
    ~SignedInAs()
    {
        quorvel::CurrentUser = m_user;
        quorvel::CurrentUserLevel = m_level;
    }
    // A copy would write the saved user back a second time, at the end of its own life.
    SignedInAs(const SignedInAs&) = delete;
    SignedInAs& operator=(const SignedInAs&) = delete;

private:
    QString m_user;
    std::uint8_t m_level;
};

// One RESULTS row; the fields a test does not set hold plain values.
struct ResultRow {
    int slot = 1;
    std::string op = "ana";
    std::string start = "2021-03-01 08:00:00"; // local text, as julianday() reads it
    std::string brand = "Vireo";
    int result = 1;
    int spRisk = -1;
    int cycle = 1;
    std::string sterilizer = "Steamy";
    std::string sterilSerial = "S-1";
    int ticket = 0;
};

// Makes an SQL string literal by doubling each single quote: O'Neil becomes 'O''Neil'.
inline std::string sqlText(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

// Finish_time is the start plus 0.1 day, which is 2 h 24 min: 08:00 gives 10:24. The key is slot,
// start and ticket, so a second row must differ in one of them.
inline std::string resultsInsertSql(const ResultRow& r)
{
    return "INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, "
           "Result, Visual_result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, "
           "Process, DValue, Sync_status, Archive_time, Lote, TicketId) VALUES ("
        + std::to_string(r.slot) + ", 7, " + sqlText(r.op) + ", julianday(" + sqlText(r.start) + "), julianday("
        + sqlText(r.start) + ") + 0.1, " + sqlText(r.brand) + ", 'KF48', 'B1', 1, " + std::to_string(r.result)
        + ", -1, 1, " + std::to_string(r.spRisk) + ", 605, '', '', " + std::to_string(r.cycle) + ", "
        + sqlText(r.sterilizer) + ", " + sqlText(r.sterilSerial) + ", 1, 2500, 0, julianday('now'), 'QX3676WL0007', "
        + std::to_string(r.ticket) + ");";
}

// One PRO_RESULTS row of a washer.
struct ProRow {
    int slot = 1;
    std::string op = "ana";
    std::string start = "2021-03-01 08:00:00";
    std::string finish = "2021-03-01 09:00:00";
    int mode = 1;
    int result = 1;
    int level = 12;
    int checkIqas = 1;
    std::string washer = "Acme";
    std::string washerSerial = "W-1";
    std::string group = "G1";
};

// Serial is fixed at 9 and TicketId at 0, so two rows need a different start or slot to keep the
// primary key unique.
inline std::string proInsertSql(const ProRow& r)
{
    return "INSERT INTO PRO_RESULTS (Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, "
           "Result, Protein_level, Avg_temp, Book, Sheet, Cycle, Washer, Washer_serial, Group_ID, Sync_status, "
           "Archive_time, Slot, Lote, Umbral, CheckIqas, TicketId) VALUES (9, "
        + sqlText(r.op) + ", julianday(" + sqlText(r.start) + "), julianday(" + sqlText(r.finish)
        + "), 'Zindaro', '1', 'P1', " + std::to_string(r.mode) + ", " + std::to_string(r.result) + ", "
        + std::to_string(r.level) + ", 450, '', '', 3, " + sqlText(r.washer) + ", " + sqlText(r.washerSerial) + ", "
        + sqlText(r.group) + ", 0, julianday('now'), " + std::to_string(r.slot) + ", 'PRO0001', 10, "
        + std::to_string(r.checkIqas) + ", 0);";
}

// One chemical-indicator reading.
inline std::string quimicoInsertSql(
    int slot, const std::string& op, const std::string& resultInd, const std::string& visualResult)
{
    // Both results go in unquoted, so a caller can pass "NULL" as well as a number. Slot alone is
    // the key here.
    return "INSERT INTO IND_QUIMICOS_RESULTS (Slot, Date, GTIN, Operator, Entity, Brand, AddID, Batch, ResultInd, "
           "VisualResult, Cycle, Time, Temperature, Book, Sheet) VALUES ("
        + std::to_string(slot) + ", julianday('2024-02-03 10:00:00'), '0101', " + sqlText(op)
        + ", 'E', 'B', 'MN26', 'L1', " + resultInd + ", " + visualResult + ", '4', '20', '134', '', '');";
}

// Runs fixture SQL on the module's own connection.
inline void execSql(quorvel::TDataModule1& module, const std::string& sql)
{
    // Held until the statement has run.
    auto lock = module.Lock();
    module.db1().exec(QString::fromStdString(sql));
}

} // namespace dbtest
