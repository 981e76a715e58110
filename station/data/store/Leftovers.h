#pragma once

#include <QDateTime>
#include <QString>

namespace quorvel {

// Removes the temporary files that the station's own writers leave in the data folder
// when the program is killed in the middle of a write. Every one of them carries the
// marker of SafeFile.h ("<final name>~quorvel-tmp-<six letters or digits>", SQLite's
// "-journal" of it), and is removed only when, in addition, its final name is one the
// station writes in that folder: working buffers, samples files, protein-test state
// files, the reconnection file, the database and its backup copies, the note of a failed
// upgrade and the log's export copy in the data folder; numbered XML export records in
// their kind folders; the copies of disputed analyzer results. A file last changed at or
// after `startedAt`, a symbolic link or any other name stays, also the temporaries that
// earlier releases named otherwise. Returns how many were removed.
int RemoveLeftoverFiles(const QString& dataDir, const QDateTime& startedAt);

} // namespace quorvel
