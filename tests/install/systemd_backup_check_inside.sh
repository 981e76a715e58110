#!/bin/bash
# The automatic backups under a real systemd: the check's unit inside the container of
# systemd_check.sh, one fact a line in /run/check/facts.txt, "RESULT: passed" last when
# every fact holds. The database is one a desktop user of the group quorvel made, as the
# station makes it; the copies are read with the sqlcipher tool, the key's oracle.
# Usage: inside.sh (the arguments of systemd_check.sh's other check are not used)
journal=(-u quorvel-backup -u quorvel-check)
. /run/check/helpers.sh
fact() { echo "[$(cut -d" " -f1 /proc/uptime)s] $*" >>"$facts"; }

data=/var/lib/quorvel
backups=/var/backups/quorvel
key="$(printf %s Hm5rXoBp2w | sha256sum | cut -c1-64)" # the built-in pass phrase's
sql() { printf "PRAGMA key = '%s';\n%s\n" "$key" "$2" | sqlcipher -batch -bail "$1" 2>&1; }
copies() { find "$backups" -maxdepth 1 -name 'quorvelp \[Backup *' -printf '%f\n' | sort; }
# The last line the service logged, and how its last run ended.
said() { journalctl --no-pager -o cat -u quorvel-backup _COMM=quorvel-backup | tail -1; }
result() { systemctl show -p Result --value quorvel-backup.service; }

fact "booted: $(systemctl is-system-running 2>&1), systemd $(systemctl --version | head -1 | cut -d' ' -f2)"

# The units as the package installs them; the timer enabled and started as its postinst does.
fact "loaded: $(systemctl show -p Id,LoadState quorvel-backup.service quorvel-backup.timer | tr '\n' ' ')"
[ "$(systemctl show -p LoadState --value quorvel-backup.timer)" = loaded ] || fail "the timer is not loaded"
[ "$(systemctl show -p LoadState --value quorvel-backup.service)" = loaded ] || fail "the service is not loaded"
systemctl enable --now quorvel-backup.timer 2>/dev/null || fail "the timer cannot be enabled"
fact "timer: $(systemctl show -p ActiveState,UnitFileState,Persistent,TimersCalendar quorvel-backup.timer | tr '\n' ' ')"
fact "timer: $(systemctl list-timers --all --no-pager quorvel-backup.timer | sed -n 2p | tr -s ' ')"
[ "$(systemctl show -p Persistent --value quorvel-backup.timer)" = yes ] || fail "the timer is not persistent"
systemctl is-active --quiet quorvel-backup.timer || fail "the timer is not active"

# The user, the group and the folders as sysusers.d and tmpfiles.d made them at boot.
fact "user: $(id quorvel-backup 2>&1)"
id -nG quorvel-backup | grep -qw quorvel || fail "quorvel-backup is not in the group quorvel"
fact "folders: $(stat -c '%A %U:%G %n' "$data" "$backups" | tr '\n' ' ')"
[ "$(stat -c '%a %U %G' "$backups")" = "2750 quorvel-backup quorvel" ] || fail "the backup folder is not 2750 quorvel-backup:quorvel"

# The station's database, made by a desktop user of the group with the station's mask.
useradd --create-home --groups quorvel operator1 || fail "no desktop user"
as_user() { setpriv --reuid=operator1 --regid=quorvel --init-groups -- "$@"; }
as_user bash -c "umask 007; printf \"PRAGMA key = '%s';\n%s\n\" '$key' \
  'CREATE TABLE RESULTS (Slot INTEGER, Operator CHAR(16)); INSERT INTO RESULTS VALUES (1, \"ana\"), (2, \"luis\");' \
  | HOME=/home/operator1 sqlcipher -batch -bail $data/quorvelp.db" || fail "no database"
fact "database: $(stat -c '%A %U:%G %s bytes %n' $data/quorvelp.db)"

# A run started by hand: a verified copy, written as the service's own user.
systemctl start quorvel-backup.service
first="$(copies)"
fact "run 1: systemctl start quorvel-backup: $(result); it said: $(said)"
[ "$(result)" = success ] || fail "the first run failed: $(said)"
[ "$(echo "$first" | grep -c .)" = 1 ] || fail "not one copy: $first"
fact "run 1: $(stat -c '%A %U:%G %s bytes' "$backups/$first") $first; the sqlcipher tool: $(sql "$backups/$first" 'PRAGMA integrity_check; SELECT count(*) FROM RESULTS;' | tr '\n' ' ')"
[ "$(stat -c '%U %a' "$backups/$first")" = "quorvel-backup 640" ] || fail "the copy is not the service user's, mode 640"
[ "$(sql "$backups/$first" 'PRAGMA integrity_check; SELECT count(*) FROM RESULTS;' | tr '\n' ' ')" = "ok 2 " ] \
  || fail "the sqlcipher tool does not read the copy with the key"
[ "$(sql "$backups/$first" 'SELECT * FROM RESULTS;')" = "$(sql "$data/quorvelp.db" 'SELECT * FROM RESULTS;')" ] \
  || fail "the copy's rows are not the database's"
fact "status for the station: $(grep -E '^(Outcome|Copy|LastVerified)' "$data/quorvel-backup.status" | tr '\n' ' ')"
grep -q '^Outcome = verified$' "$data/quorvel-backup.status" || fail "the station is not told"

# A second run keeps both.
as_user bash -c "printf \"PRAGMA key = '%s';\nINSERT INTO RESULTS VALUES (3, 'eva');\n\" '$key' | HOME=/home/operator1 sqlcipher -batch -bail $data/quorvelp.db"
sleep 1.1
systemctl start quorvel-backup.service
fact "run 2: $(result); it said: $(said)"
[ "$(result)" = success ] || fail "the second run failed"
[ "$(copies | grep -c .)" = 2 ] || fail "the second run does not keep both: $(copies | tr '\n' ' ')"
second="$(copies | tail -1)"

# The site's count: two copies. The third run's copy is verified before the oldest goes.
echo "BackupKeepDaily = 2" >>/etc/quorvel/quorvel.ini
echo "BackupKeepMonthly = 0" >>/etc/quorvel/quorvel.ini
sleep 1.1
systemctl start quorvel-backup.service
third="$(copies | tail -1)"
fact "run 3 (BackupKeepDaily = 2, BackupKeepMonthly = 0): $(result); it said: $(said)"
[ "$(copies | tr '\n' '|')" = "$second|$third|" ] || fail "not the newest two that stay: $(copies | tr '\n' ' ')"
line="$(said)"
[[ "$line" == "Backup verified: $backups/$third ("*"; 2 copies kept, 1 removed: $first" ]] \
  || fail "the run does not say that it verified its copy and then removed the oldest"
[ "$(sql "$backups/$third" 'PRAGMA integrity_check;')" = ok ] || fail "the newest copy does not pass integrity_check"

# A folder the service cannot write: the run fails and says why, the copies stay as they were.
before="$(cd "$backups" && sha256sum -- * | tr '\n' ' ')"
chmod 0550 "$backups"
sleep 1.1
systemctl start quorvel-backup.service
fact "run 4 (folder mode 0550): systemctl start: $(result), is-failed: $(systemctl is-failed quorvel-backup.service); it said: $(said)"
[ "$(result)" = exit-code ] || fail "a run that could not write is not failed"
[ "$(said)" = "Backup failed: cannot write into the backup folder $backups: Permission denied" ] \
  || fail "the journal does not say why"
[ "$(cd "$backups" && sha256sum -- * | tr '\n' ' ')" = "$before" ] || fail "the earlier copies changed"
grep -q '^Outcome = failed$' "$data/quorvel-backup.status" || fail "the station is not told of the failure"
chmod 2750 "$backups"
systemctl reset-failed quorvel-backup.service

# The sandbox, and systemd's own view of it.
exposure="$(systemd-analyze security quorvel-backup.service --no-pager 2>&1 | grep -i 'overall exposure level')"
fact "exposure: systemd-analyze security quorvel-backup: ${exposure:-nothing}"
[ -n "$exposure" ] || fail "systemd-analyze security gave no exposure figure"

# The restore, as docs/administrator.md ("Automatic backups") gives it, the command on root's
# PATH: the second copy back, the database aside, the restored file the desktop user's, with
# the database's mode.
access="$(stat -c '%U:%G %a' "$data/quorvelp.db")"
restored="$(quorvel-backup --restore "$second" 2>&1)"
status=$?
fact "restore: $(command -v quorvel-backup) --restore \"$second\" (exit status $status): $(echo "$restored" | tr '\n' ' ')"
[ "$status" = 0 ] || fail "the restore failed"
[ "$(sql "$data/quorvelp.db" 'SELECT count(*) FROM RESULTS;')" = 3 ] || fail "the restored database does not hold the copy's rows"
[ "$(stat -c '%U:%G %a' "$data/quorvelp.db")" = "$access" ] || fail "the restored file is not $access as the database was"
fact "restored: $(stat -c '%A %U:%G %n' "$data"/quorvelp*.db | tr '\n' ' ')"

# What a sanitized build's service reported went to its journal (systemd_check.sh).
reports="$(journalctl --no-pager -b -u quorvel-backup | grep -E 'ERROR: (Address|Leak)Sanitizer|runtime error:')"
[ -z "$reports" ] || fail "quorvel-backup reported: $(echo "$reports" | head -5 | tr '\n' ';')"
finish passed
