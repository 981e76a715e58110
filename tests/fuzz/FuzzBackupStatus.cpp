// What the station and the backup program read that others could have written: the backup
// status file in the data folder (the station shows a notice from it) and the names in a
// backup folder that several workstations share (a run removes only its own copies).
//
// Input: a status file; after a line "--names--", one name a line. A status that reads is
// written again, and what was written reads back the same; a failed run and a status that
// does not read are always told; a name that is taken as a copy of the workstation is
// exactly the name the program writes for it.
#include "backup/BackupNames.h"
#include "data/base/BackupStatus.h"

#include <QString>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find("--names--\n");
    const QByteArray status = QByteArray::fromStdString(input.substr(0, split));

    const BackupStatusRead read = ParseBackupStatus(status);
    const QDateTime now = QDateTime(QDate(2024, 5, 8), QTime(9, 0));
    const QString notice = BackupNoticeText(QStringLiteral("/var/backups/quorvel"), 2, read, now);
    if (read.state == BackupStatusRead::State::Read) {
        const BackupStatusRead written = ParseBackupStatus(FormatBackupStatus(read.status));
        const BackupStatusRead again = ParseBackupStatus(FormatBackupStatus(written.status));
        if (written.state != BackupStatusRead::State::Read
            || FormatBackupStatus(again.status) != FormatBackupStatus(written.status)
            || written.status.outcome != read.status.outcome
            || written.status.run.toSecsSinceEpoch() != read.status.run.toSecsSinceEpoch())
            std::abort();
        if (read.status.outcome == BackupStatus::Outcome::Failed && notice.isEmpty())
            std::abort(); // a failed run is always told
    } else if (notice.isEmpty()) {
        std::abort(); // so is a status that cannot be read
    }

    if (split == std::string::npos)
        return 0;
    std::size_t start = split + 10;
    for (int count = 0; start <= input.size() && count < 64; ++count) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const QString name = QString::fromUtf8(input.substr(start, end - start));
        start = end + 1;
        const auto copy = backup::ParseBackupCopyName(name, QStringLiteral("ws-07"));
        if (copy && backup::BackupCopyFileName(QStringLiteral("ws-07"), copy->time, copy->n) != name)
            std::abort();
    }
    return 0;
}
