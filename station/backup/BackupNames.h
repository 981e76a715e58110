#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace quorvel::backup {

// The copies of the automatic backups are named after the database, the workstation and
// the local time they were made: "quorvelp [Backup ws-07 2024.05.06 00-00-03].db"; a
// second copy of the same second "..._02.db", and so on. The workstation's name keeps the
// copies of several stations apart in one shared folder: each station counts, keeps and
// removes only its own.
struct BackupCopy {
    QString name; // the file name, without folder
    QDateTime time; // local time, whole seconds
    int n = 1; // 1 for the first copy of its second
};

// The workstation's part of the names: its host name, with anything but letters, digits,
// ".", "_" and "-" replaced by "-" ("station" when it has none).
[[nodiscard]] QString WorkstationTag(const QString& hostName);
// WorkstationTag of this machine's host name.
[[nodiscard]] QString ThisWorkstation();
[[nodiscard]] QString BackupCopyFileName(const QString& workstation, const QDateTime& time, int n = 1);
// The copy a file name stands for, when it is exactly a name BackupCopyFileName gives for
// `workstation`; nothing for any other name.
[[nodiscard]] std::optional<BackupCopy> ParseBackupCopyName(const QString& name, const QString& workstation);

// The newest copy of `workstation` among the plain files of `folder` (links and the names of
// other workstations left out); a copy takes its name only once it is verified. Nothing when
// there is none, or the folder cannot be read.
[[nodiscard]] std::optional<BackupCopy> NewestCopy(const QString& folder, const QString& workstation);

// Which copies a run removes once its own copy (`justMade`) is verified: all but the
// `keepDaily` newest and the newest copy of each of the `keepMonthly` latest months that
// have copies. The copy just made always stays.
[[nodiscard]] std::vector<QString> CopiesToRemove(
    std::vector<BackupCopy> copies, int keepDaily, int keepMonthly, const QString& justMade);

} // namespace quorvel::backup
