// quorvel-backup: the automatic backups of the station's database (see BackupRun.h). The
// systemd timer quorvel-backup.timer runs it daily as the service quorvel-backup.service;
// it may be run by hand as well. Its settings are the station's (quorvel.ini beside the
// program, QUORVEL_SETTINGS, QUORVEL_DATA_DIR). Each run prints one line: on standard
// output when it verified a copy, on standard error when it failed; systemd keeps both
// in the journal (journalctl -u quorvel-backup).
#include "backup/BackupRun.h"
#include "backup/Restore.h"
#include "installation/Installation.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fputs("usage: quorvel-backup              make a verified copy of the database now\n"
               "       quorvel-backup --restore COPY\n"
               "                                   put COPY back as the station's database (no\n"
               "                                   station may run; a name without a folder is\n"
               "                                   taken from the backup folder)\n",
        stderr);
    return 2;
}

void print(std::FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace quorvel;
    setInstallationDefaultFolder(applicationDir());
    if (argc == 1) {
        const backup::RunOutcome outcome = backup::RunBackup(backup::InstalledBackupSettings());
        print(outcome.ok ? stdout : stderr, outcome.line);
        return outcome.ok ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--restore") == 0) {
        const backup::RestoreOutcome outcome
            = backup::RestoreBackup(backup::InstalledBackupSettings(), QString::fromLocal8Bit(argv[2]));
        for (const QString& line : outcome.lines)
            print(outcome.ok ? stdout : stderr, line);
        return outcome.ok ? 0 : 1;
    }
    return usage();
}
