#pragma once

#include "data/store/LiveCopy.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorvel::backup {

// What a backup or a restore works with: the installation's settings (BackupSettingsOf)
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

// Keeps other runs of the program (a backup, a restore) off the same data folder while it
// lives: a lock on the folder itself, so that no file of its own is needed.
class RunLock {
public:
    // Throws FileError when the folder cannot be opened, or another run holds it.
    explicit RunLock(const QString& dataDir);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    [[nodiscard]] int folder() const { return m_fd; }

private:
    int m_fd = -1;
};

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
