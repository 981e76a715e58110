#pragma once

#include <QDateTime>
#include <QString>

namespace quorvel {

// Removes the temporary files that the station's own writers leave in the data folder
// when the program is killed in the middle of a write: the temporaries of the files
// replaced in one step (working buffers, samples files, protein-test state files, the
// reconnection file, XML export records), the database's temporary copies, and the
// copies of disputed analyzer results. Only files of exactly those names, in the folders
// those writers write, and last changed before `startedAt` are touched; everything else
// stays. Returns how many were removed.
int RemoveLeftoverFiles(const QString& dataDir, const QDateTime& startedAt);

} // namespace quorvel
