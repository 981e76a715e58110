#pragma once

#include "data/store/LiveCopy.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

namespace quorvel::backup {

// What a backup or a restore works with: the installation's settings (InstalledBackupSettings)
// and the workstation's name.
struct BackupSettings {
    QString dataDir; // the station's data folder, ending with "/"
    QString folder; // the backup folder; empty: none is set
    int keepDaily = 7;
    int keepMonthly = 12;
    QString workstation; // WorkstationTag of the host name
    QByteArray key; // the database key
    db::LiveCopyOptions copy;
    // How long a read of the database waits while a station writes it.
    int busyTimeoutMs = 60000;
    // Local time, for the copies' names and the status; empty: the system clock.
    std::function<QDateTime()> clock;
};

// The settings of this installation (quorvel.ini, QUORVEL_DATA_DIR); a relative folder is
// taken from the program's folder.
[[nodiscard]] BackupSettings InstalledBackupSettings();

struct RunOutcome {
    bool ok = false;
    QString line; // the one line of the run, for the journal
};

// One automatic backup: the database copied while stations may go on writing it
// (CopyWhileInUse) into a new file of the backup folder under a temporary name, checked
// (VerifyCopy), given its own name, and only then the older copies that the counts no
// longer keep removed. Leaves its outcome in the data folder's status file
// (kBackupStatusFileName) for the station.
[[nodiscard]] RunOutcome RunBackup(const BackupSettings& settings);

} // namespace quorvel::backup
