#pragma once

#include <QString>

namespace quorvel {

// An index that keeps a list quick at any size: one per column a user can sort a result
// list by, so that its first page, its last and any other is read without sorting the table,
// and the one of the sterilizers that the results name (the lists name them, ListIndexes;
// the start makes the missing ones).
struct ListIndex {
    QString name;
    const char* table;
    QString expression; // the column, quoted, or the computed column's SQL
};

} // namespace quorvel
