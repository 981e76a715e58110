#pragma once

#include <QString>

namespace quorvel {

// ---- the dates of the export records --------------------------------------------------
// The program's "no date" value: 1999-11-11 00:00:00.
double EmptyDateTime();
// ISO 8601 with the local offset, "0000-00-00T00:00:00+00:00" for EmptyDateTime.
QString IsoDateTimeText(double dateTime);

} // namespace quorvel
