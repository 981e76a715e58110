#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace quorvel {

// The outcome of the last automatic backup, which the backup program (quorvel-backup)
// leaves in the data folder and the station reads to tell its users when backups stop.
inline constexpr char kBackupStatusFileName[] = "quorvel-backup.status";

struct BackupStatus {
    enum class Outcome { Verified, Failed, NothingToCopy };
    Outcome outcome = Outcome::Failed;
    QDateTime run; // when the run ended
    QString folder; // the backup folder of the run
    QString copy; // the copy the run made (Verified)
    qint64 bytes = 0;
    QDateTime lastVerified; // the newest verified copy, also after a failed run; invalid: none yet
    QString cause; // why the run failed (Failed), or what it found (NothingToCopy)
};

// "key = value" lines, one value a line.
[[nodiscard]] QByteArray FormatBackupStatus(const BackupStatus& status);

// The status file as the station finds it.
struct BackupStatusRead {
    enum class State { Read, Missing, Unreadable };
    State state = State::Missing;
    BackupStatus status;
    QString error; // Unreadable: why
};
[[nodiscard]] BackupStatusRead ParseBackupStatus(const QByteArray& text);
// Reads `dataDir` + kBackupStatusFileName.
[[nodiscard]] BackupStatusRead ReadBackupStatus(const QString& dataDir);

// What the station shows about the automatic backups into `folder`, or the empty text when
// they are fine, or when no folder is set (no automatic backups). A failed last run is
// shown at once; a run that verified a copy only once no copy has been verified for more
// than `maxAgeDays`.
[[nodiscard]] QString BackupNoticeText(
    const QString& folder, int maxAgeDays, const BackupStatusRead& read, const QDateTime& now);

} // namespace quorvel
