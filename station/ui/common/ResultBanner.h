#pragma once

#include "data/lists/ResultQueries.h"

#include <QList>
#include <QString>

// The banner over a result list, shared by every result page of the main window.
namespace quorvel::ui {

// What the list holds: for the administrator "Showing all results", or "Showing results
// matching the given criteria" once conditions of his own are applied. The lists of any
// other user hold his own rows only, and his banner says so, with or without criteria.
[[nodiscard]] QString ResultListHeading(bool ownRowsOnly, bool filtered);
// The heading and a blank, then, when sorted, "sorted by" and the sort's name, in brackets
// after criteria.
[[nodiscard]] QString ResultListBanner(bool ownRowsOnly, bool filtered, bool sorted, const QString& sortName);
// Whether a stored filter holds criteria: for the administrator any condition; for another
// user any but the one that keeps the list to his own rows (Operator = `user`).
[[nodiscard]] bool HoldsCriteria(const QList<Condition>& filter, bool administrator, const QString& user);

} // namespace quorvel::ui
