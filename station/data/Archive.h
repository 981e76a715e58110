#pragma once

#include "data/Database.h"
#include "data/MemDataset.h"
#include "data/Schema.h"

namespace quorvel {

// Inserts `row` into `table` with every value bound as a parameter. Each field must be
// a column of the table; DATETIME columns take TDateTime values (stored as julian
// days) and BOOLEAN columns true or false (stored as 1 and 0). Throws DatasetError for
// an unknown column and db::DatabaseError when the row is refused.
void InsertRecord(db::Connection& connection, const schema::TableDef& table, const TRecord& row);

} // namespace quorvel
