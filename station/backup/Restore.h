#pragma once

#include "backup/BackupRun.h"

#include <QString>
#include <QStringList>

namespace quorvel::backup {

struct RestoreOutcome {
    bool ok = false;
    QStringList lines; // what was done, or why nothing was
};

// Puts the copy `copy` (a relative name is taken from the backup folder) back as the
// station's database, when no station runs on the data folder: the copy is checked, the
// database there is moved aside under a new name with its journal (never deleted), and
// the copy takes its place with its owner, group and mode.
[[nodiscard]] RestoreOutcome RestoreBackup(const BackupSettings& settings, const QString& copy);

} // namespace quorvel::backup
