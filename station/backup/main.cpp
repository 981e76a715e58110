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

// What `--help` prints, and the short form of it for a wrong command line; the manual page
// quorvel-backup(8) says the same at length.
constexpr const char* kSynopsis = "usage: quorvel-backup              make a verified copy of the database now\n"
                                  "       quorvel-backup --restore COPY\n"
                                  "                                   put COPY back as the station's database (no\n"
                                  "                                   station may run; a name without a folder is\n"
                                  "                                   taken from the backup folder)\n"
                                  "       quorvel-backup --help       this text\n";

constexpr const char* kDetails = "\n"
                                 "A run copies quorvelp.db of the data folder while stations go on working, checks\n"
                                 "the copy (it must open with the database key and pass integrity_check), names it\n"
                                 "\"quorvelp [Backup <host> yyyy.mm.dd hh-nn-ss].db\" in the backup folder, and only\n"
                                 "then removes this workstation's copies that the counts no longer keep. It prints\n"
                                 "one line: \"Backup verified: ...\" on standard output, or \"Backup failed: ...\" on\n"
                                 "standard error. On an installed site quorvel-backup.timer runs it every day as\n"
                                 "the service quorvel-backup (systemctl start quorvel-backup: a backup now).\n"
                                 "\n"
                                 "A restore checks COPY as a run checks its copy, moves the database aside as\n"
                                 "\"quorvelp [Replaced yyyy.mm.dd hh-nn-ss].db\" (never deleting it), and puts the\n"
                                 "copy in its place with the database's owner, group and mode.\n"
                                 "\n"
                                 "Settings, from quorvel.ini beside the program (/etc/quorvel/quorvel.ini), or the\n"
                                 "file QUORVEL_SETTINGS names:\n"
                                 "  DataDir             the data folder (QUORVEL_DATA_DIR overrides it)\n"
                                 "  DatabasePassPhrase  the pass phrase of the database's key\n"
                                 "  BackupFolder        the folder of the copies (/var/backups/quorvel for the\n"
                                 "                      default data folder; empty: no backups)\n"
                                 "  BackupKeepDaily     how many of the newest copies stay (7)\n"
                                 "  BackupKeepMonthly   of how many of the latest months the last copy stays (12)\n"
                                 "\n"
                                 "Status file: quorvel-backup.status in the data folder, the outcome of the last\n"
                                 "run (Outcome, Run, Folder, Copy, Bytes, LastVerified, Cause), which the station\n"
                                 "reads to tell its users when backups fail or stop.\n"
                                 "\n"
                                 "Exit status: 0 a verified copy, nothing to copy yet, or a restore done;\n"
                                 "1 the run or the restore failed (the cause on standard error);\n"
                                 "2 a wrong command line.\n"
                                 "\n"
                                 "See quorvel-backup(8).\n";

int usage()
{
    std::fputs(kSynopsis, stderr);
    return 2;
}

int help()
{
    std::fputs(kSynopsis, stdout);
    std::fputs(kDetails, stdout);
    return 0;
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
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return help();
    return usage();
}
