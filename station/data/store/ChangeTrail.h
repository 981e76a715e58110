#pragma once

#include "data/store/Database.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

// The trail of changes to stored results: every field of a row of RESULTS, PRO_RESULTS or
// IND_QUIMICOS_RESULTS that an UPDATE changes, with the value before and after, the
// signed-in user and the time, written by the same statement as the change. A change
// that fails or is rolled back thus leaves no record, and a record that cannot be
// written makes the change fail.
//
// The trail is a table of its own (kResultChanges) with an index by row and two triggers
// stored with it that refuse to change or delete a record. What writes it lives on the
// station's connection only: TEMP triggers on the result tables and the two functions
// they call, so that other programs opening the file find the result tables exactly as
// they were, and their own writes unhindered.
namespace quorvel::trail {

inline constexpr const char* kResultChanges = "RESULT_CHANGES";

// A stored row by its table's key: RESULTS (Slot, Start_time, TicketId), PRO_RESULTS
// (Serial, Start_time, Slot, TicketId), IND_QUIMICOS_RESULTS (Slot). The parts a table
// does not have stay null.
struct RowKey {
    QVariant slot;
    QVariant startTime;
    QVariant serial;
    QVariant ticketId;
};
// The key of a row whose columns `column` reads by name.
[[nodiscard]] RowKey KeyOfRow(const char* table, const std::function<QVariant(const char* column)>& column);

// Whether a change of the column is recorded: every column of the three tables but the
// time stamp an edit sets itself (Last_edit) and the process risk score (SP_risk), which
// the program computes again from the cycle's results whenever it is asked for.
[[nodiscard]] bool IsTracked(const char* table, const char* column);

struct Change {
    qint64 id = 0; // the order in which the changes were made
    QString field;
    QVariant before;
    QVariant after;
    QString user;
    double time = 0; // a julian day of local time, as the DATETIME columns hold
};

// Makes the table, its index and its guards where they are missing, in one transaction.
// Throws db::DatabaseError.
void EnsureTable(db::Connection& connection);
// Defines the recording triggers and their functions on the connection, for the result
// tables in their current form: `user` names the signed-in user, `now` gives the time of
// a change as a julian day. Throws db::DatabaseError.
void Arm(db::Connection& connection, std::function<QString()> user, std::function<double()> now);

// The changes of one stored row, in the order they were made. Throws db::DatabaseError.
[[nodiscard]] std::vector<Change> ChangesOf(db::Connection& connection, const char* table, const RowKey& key);
// The fields of a row that were changed, each once, in the order of their first change:
// empty for a row that was never changed. Throws db::DatabaseError.
[[nodiscard]] QStringList ChangedFieldsOf(db::Connection& connection, const char* table, const RowKey& key);
// The keys of the rows of a table that were ever changed, in one read: what a long list
// asks before it looks for the changes of its rows one by one. Throws db::DatabaseError.
[[nodiscard]] std::vector<RowKey> ChangedRowsOf(db::Connection& connection, const char* table);

// ChangedFieldsOf for a list that asks for every row it shows: its statement is kept
// between calls (and made again for another connection). Use it under the connection's
// lock, as the connection itself.
class ChangedFieldsLookup {
public:
    [[nodiscard]] QStringList operator()(db::Connection& connection, const char* table, const RowKey& key);

private:
    // The connection the statement was made on; a closed one lives on until the
    // statement goes, so no new connection takes its place unseen.
    sqlite3* m_preparedOn = nullptr;
    db::Statement m_statement;
};

} // namespace quorvel::trail
