#pragma once

#include "data/store/Database.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace uitest {

// Appends a row with every required column filled with 0 or an empty text, then the
// given values.
void insertRow(quorvel::db::Connection& db, const char* table, const QList<std::pair<QString, QVariant>>& values);

} // namespace uitest
