#!/bin/bash
# The package check inside its fresh Debian (see package_check.sh), on a private network:
# the packages come from the cache filled beforehand. One fact a line in
# /run/check/facts.txt, "RESULT: passed" last when every fact holds; the screenshots as
# /run/check/*.xwd.
# Usage: inside.sh PACKAGE.deb "EXTRA PACKAGES"
deb="$1"
extras="$2"
export DEBIAN_FRONTEND=noninteractive
journal=()
. /run/check/helpers.sh
fact() { echo "[$(date +%T)] $*" >>"$facts"; }
answers() { [ -n "$(refresh)" ]; }
data=/var/lib/quorvel
# The boxes of the result tabs' grid rows, below their headers, on the 1280 x 800 screen
# with the main window maximized (top, bottom, left, right; the last ones excluded): the
# Results tab's and the Cleaning Indicator Results tab's.
bi_rows_box="236 725 20 1250"
ci_rows_box="270 725 20 1250"
# Every file of the data folder with its owner, group, mode and digest, once the backup
# that each install starts has ended; its own status file, which that run rewrites, aside.
backups_done() { [ "$(systemctl is-active quorvel-backup.service)" != activating ]; }
results() {
  within 1200 backups_done
  (cd "$data" && find . -type f ! -name quorvel-backup.status -printf '%p %u:%g %m ' -exec sha256sum {} \; | sort)
}
apt_install() { apt-get install -y -q "$@" >>/run/check/apt.log 2>&1; }
password='Ster1l-Zone'
# The site's own database pass phrase, set before the setup as the administrator's manual says.
site_phrase='Ward 4 own phrase'
manual() { zcat /usr/share/doc/quorvel/administrator.md.gz; }
# The manual's command lines that begin with $1 (its indented blocks), as written.
manual_commands() { manual | sed -n "s|^ \{4,\}\($1\)|\1|p"; }
# The database's key as the manual's commands make it from /etc/quorvel/quorvel.ini.
manual_key() {
  local lines
  lines="$(manual_commands 'phrase=.*'; manual_commands 'printf %s .*sha256sum.*')"
  [ "$(echo "$lines" | wc -l)" -eq 2 ] || return 1
  (eval "$lines") | cut -d' ' -f1
}
# What the manual's sqlcipher command prints for the SQL on standard input, with key $1.
manual_sqlcipher() {
  local command
  command="$(manual_commands 'sudo sqlcipher /var/lib/quorvel/quorvelp.db' | head -1)"
  [ -n "$command" ] || return 1
  { printf "PRAGMA key = '%s';\n" "$1"; cat; } | eval "$command" 2>&1
}
# Runs a command at a pseudo-terminal: each "PROMPT=>ANSWER" before "--" answers the prompt
# (a regular expression) each time it appears; the command's output, then its exit status.
at_terminal() {
  /usr/bin/python3 - "$@" <<'PY'
import os, pty, re, sys
args = sys.argv[1:]
cut = args.index("--")
rules = [rule.split("=>", 1) for rule in args[:cut]]
argv = args[cut + 1:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(argv[0], argv)
out, answered = b"", [0] * len(rules)
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
    for i, (prompt, answer) in enumerate(rules):
        while answered[i] < len(re.findall(prompt.encode(), out)):
            os.write(fd, answer.encode() + b"\n")
            answered[i] += 1
_, status = os.waitpid(pid, 0)
sys.stdout.write(out.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(status))
PY
}

fact "system: $(. /etc/os-release; echo "$PRETTY_NAME"), systemd $(systemctl --version | head -1 | cut -d' ' -f2); network interfaces: $(ls /sys/class/net | tr '\n' ' ')"
apt_install "$deb" || fail "apt install: $(tail -5 /run/check/apt.log)"
fact "apt install $(basename "$deb") (from the packages fetched beforehand): $(dpkg-query -W -f='${Package} ${Version} ${Status}' quorvel)"
[ "$(dpkg-query -W -f='${Status}' quorvel)" = "install ok installed" ] || fail "the package is not installed"
within 100 active || fail "Sondarix is not running after the install"
within 100 answers || fail "Sondarix does not answer"
fact "Sondarix after the install: $(systemctl is-enabled Sondarix), $(systemctl is-active Sondarix), as $(ps -o user= -p "$(systemctl show -p MainPID --value Sondarix)"); reply: $(refresh | tr -d '\r\n')"
[ "$(systemctl is-enabled Sondarix)" = enabled ] || fail "Sondarix is not enabled"
[ "$(ps -o user= -p "$(systemctl show -p MainPID --value Sondarix)")" = sondarix ] || fail "Sondarix does not run as sondarix"
fact "systemctl status sondarix: $(systemctl status --no-pager sondarix 2>&1 | sed -n 's/^ *Loaded: //p;s/^ *Docs: //p' | tr '\n' ';')"
[ "$(systemctl is-active sondarix)" = active ] || fail "the unit does not answer to sondarix"
fact "journal: $(journalctl -u Sondarix --no-pager -o cat | grep -m1 'readers from')"
journalctl -u Sondarix --no-pager -o cat | grep -q "readers from /etc/quorvel/readers.conf" ||
  fail "the journal does not name /etc/quorvel/readers.conf"
fact "users: $(getent passwd sondarix | cut -d: -f1,6,7); group: $(getent group quorvel)"
getent passwd sondarix >/dev/null && getent group quorvel >/dev/null || fail "no user sondarix or no group quorvel"
fact "access: $(stat -c '%A %U:%G %n' $data $data/scanner_driver /etc/quorvel/quorvel.ini /etc/quorvel/sondarix.ini /etc/quorvel/analyzer | tr '\n' ';')"
[ "$(stat -c '%a %U %G' $data)" = "2770 root quorvel" ] || fail "data folder access"
[ "$(stat -c '%a %U %G' /etc/quorvel/quorvel.ini)" = "640 root quorvel" ] || fail "quorvel.ini access"
[ "$(stat -c '%a %U %G' /etc/quorvel/sondarix.ini)" = "640 root sondarix" ] || fail "sondarix.ini access"
fact "menu: $(grep -E '^(Name|Exec|Icon)=' /usr/share/applications/quorvel.desktop | tr '\n' ' '); command: $(command -v quorvel), umask in it: $(grep -c umask /usr/bin/quorvel); setup: $(command -v quorvel-setup) -> $(readlink /usr/sbin/quorvel-setup); backups: $(command -v quorvel-backup) -> $(readlink /usr/sbin/quorvel-backup)"
grep -q '^Exec=quorvel' /usr/share/applications/quorvel.desktop || fail "the menu entry does not start quorvel"
[ "$(command -v quorvel)" = /usr/bin/quorvel ] && [ "$(grep -c umask /usr/bin/quorvel)" = 0 ] || fail "the command quorvel"
for command in quorvel-setup quorvel-backup; do
  [ "$(command -v $command)" = /usr/sbin/$command ] && [ -x "$(readlink -f /usr/sbin/$command)" ] || fail "no $command on the PATH"
done
fact "documents: $(ls /usr/share/doc/quorvel | tr '\n' ' '); manual pages: $(cd /usr/share/man && ls man1/quorvel.1.gz man8/Sondarix.8.gz man8/quorvel-setup.8.gz man8/quorvel-backup.8.gz | tr '\n' ' ')"
for page in man1/quorvel.1.gz man8/Sondarix.8.gz man8/quorvel-setup.8.gz man8/quorvel-backup.8.gz; do
  [ -s "/usr/share/man/$page" ] || fail "no manual page $page"
done
# The documents that README.Debian names, under the names it gives them.
[ -s /usr/share/doc/quorvel/README.Debian.gz ] || fail "no README.Debian.gz"
for doc in administrator.md.gz operator.md.gz; do
  [ -s "/usr/share/doc/quorvel/$doc" ] || fail "no /usr/share/doc/quorvel/$doc"
  zcat /usr/share/doc/quorvel/README.Debian.gz | grep -qF "$doc" || fail "README.Debian does not name $doc"
done
zcat /usr/share/doc/quorvel/administrator.md.gz | grep -qx '## Automatic backups' || fail "the administrator's manual has no backups"
zcat /usr/share/doc/quorvel/README.Debian.gz | grep -qF 'sudo quorvel-backup --restore "quorvelp [Backup' ||
  fail "README.Debian gives no restore command"
# The site's own pass phrase, a line of quorvel.ini right after the install: the first
# start of the station or of the setup makes the database.
manual | grep -qF 'DatabasePassPhrase = <its own pass phrase>' || fail "the manual does not tell the site's pass phrase"
[ ! -e $data/quorvelp.db ] || fail "the install made a database"
echo "DatabasePassPhrase = $site_phrase" >>/etc/quorvel/quorvel.ini
fact "the site's own pass phrase: a line DatabasePassPhrase added to /etc/quorvel/quorvel.ini after the install, no database there yet; the file $(stat -c '%a %U:%G' /etc/quorvel/quorvel.ini)"
[ "$(stat -c '%a %U:%G' /etc/quorvel/quorvel.ini)" = "640 root:quorvel" ] || fail "quorvel.ini lost its access"

# A desktop user of the group, under a virtual X server with a window manager.
apt_install --no-install-recommends $extras || fail "the check's tools: $(tail -3 /run/check/apt.log)"
. /run/check/xdo.sh
# The department's user as the manual makes one: the account first (adduser asks for its
# password and full name), then the group; the commands as the manual gives them.
for command in 'sudo adduser nurse1' 'sudo adduser nurse1 quorvel'; do
  manual | grep -qx " *$command" || fail "the administrator's manual does not give '$command'"
done
made="$(at_terminal '(?i)password: =>Nurse-1-login' '\[\]: =>' '\[Y/n\]=>y' -- sudo adduser nurse1 2>&1)"
made_status=$?
groups_before="$(id -nG nurse1 2>&1)"
joined="$(sudo adduser nurse1 quorvel 2>&1)"
joined_status=$?
fact "sudo adduser nurse1 (no such user before): exit $made_status, groups: $groups_before; sudo adduser nurse1 quorvel: exit $joined_status, '$(echo "$joined" | tail -1)', groups: $(id -nG nurse1)"
[ "$made_status" -eq 0 ] && [ -d /home/nurse1 ] || fail "adduser nurse1: $(echo "$made" | tr -d '\r' | tail -3)"
echo " $groups_before " | grep -q ' quorvel ' && fail "a new user is of the group quorvel before it is added"
[ "$joined_status" -eq 0 ] && id -nG nurse1 | grep -qw quorvel || fail "adduser nurse1 quorvel: $joined"
export DISPLAY=:7
Xvfb :7 -screen 0 1280x800x24 -nolisten tcp >/run/check/xvfb.log 2>&1 &
as_nurse() { setpriv --reuid=nurse1 --regid=users --init-groups env HOME=/home/nurse1 DISPLAY=:7 "$@"; }
within 100 as_nurse xdpyinfo >/dev/null 2>&1 || fail "no virtual X server: $(cat /run/check/xvfb.log)"
openbox >/run/check/openbox.log 2>&1 &
sleep 1
# nurse1's session bus, where the station publishes its widgets for assistive technology
# (at-spi2-core's accessibility bus): the check finds each button and tab it clicks there
# by its role and name, as a screen reader reads them, never by a place a layout may move.
session_bus="$(as_nurse dbus-daemon --session --fork --print-address=1)" || fail "no session bus for nurse1"
# Clicks the middle of the station's shown widget of role $1 named $2, in its window whose
# title matches $3 (find_widget.py).
click_widget() {
  local place x y w h
  place="$(as_nurse env DBUS_SESSION_BUS_ADDRESS="$session_bus" /usr/bin/python3 /run/check/find_widget.py \
    "$station" "$1" "$2" --window "$3" 2>>/run/check/find_widget.log)" ||
    fail "no $1 '$2' in the station's window '$3': $(tail -1 /run/check/find_widget.log)"
  read -r x y w h <<<"$place"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
# The screen (a main window) or one window's own contents (a dialog's frame dumps black).
screen() { sleep 1; xwd -root -silent -out "/run/check/$1.xwd"; }
window_shot() { sleep 1; xwd -id "$1" -silent -out "/run/check/$2.xwd"; }
# The station's own process (not a shell around it), so that it can be ended.
start_station() {
  setpriv --reuid=nurse1 --regid=users --init-groups env HOME=/home/nurse1 DISPLAY=:7 \
    DBUS_SESSION_BUS_ADDRESS="$session_bus" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 quorvel >>/run/check/station.log 2>&1 &
  station=$!
}
# A window that must not appear within $2 seconds.
never_window() { ! wait_window "$1" "$2" >/dev/null 2>&1; }

# nurse1 starts the station before the setup: told that the administrator sets it up; the
# account window never opens.
start_station
box="$(wait_window '^Quorvel$' 600)" || fail "no note before the setup: $(tail -5 /run/check/station.log)"
window_shot "$box" before-setup
focus "$box"
xdotool key Return
for _ in $(seq 100); do kill -0 "$station" 2>/dev/null || break; sleep 0.1; done
kill -0 "$station" 2>/dev/null && fail "the station still runs after the note"
wait "$station"
code=$?
never_window '^Enable administrator account$' 2 || fail "the account window opened before the setup"
fact "nurse1 starts quorvel before the setup: a note, then the station ends (exit $code); its log: '$(grep -o '\* The administrator.s password is not set.*' $data/quorvel.log | head -1)'"
grep -q '\* The administrator.s password is not set' $data/quorvel.log || fail "the station's log does not say why it ended"

# The administrator: SANE's pnm device enabled as /etc/sane.d/dll.conf holds it, then the
# setup, the password typed twice at a terminal (at_terminal above), each answer sent when
# the setup asks for it.
grep -qx '#pnm' /etc/sane.d/dll.conf || fail "dll.conf holds no #pnm line: $(grep -n pnm /etc/sane.d/dll.conf)"
sed -i 's/^#pnm$/pnm/' /etc/sane.d/dll.conf
fact "administrator: /etc/sane.d/dll.conf line $(grep -nx pnm /etc/sane.d/dll.conf | cut -d: -f1) 'pnm'; scanimage -L: $(scanimage -L 2>/dev/null | tr '\n' ';')"
scanimage -L 2>/dev/null | grep -q "device .pnm:0" || fail "scanimage -L does not list pnm:0"
install -D -m 0644 /run/check/page.ppm /srv/quorvel-demo/page.ppm
setup_command="quorvel-setup --demo-models --scanner pnm:0 --device-option filename=/srv/quorvel-demo/page.ppm"
transcript="$(at_terminal "Password of the station=>$password" "The same password again=>$password" -- $setup_command 2>&1)"
setup_status=$?
fact "sudo $setup_command: exit $setup_status; $(echo "$transcript" | tr -d '\r' | tr '\n' ';')"
[ "$setup_status" -eq 0 ] || fail "quorvel-setup failed"
echo "$transcript" | grep -q "$password" && fail "the terminal showed the password"
echo "$transcript" | grep -q "administrator: admin, with the password given" || fail "the setup did not give admin its password"
fact "setup's files: $(stat -c '%a %U:%G %n' /etc/quorvel/analyzer/* $data/quorvelp.db | tr '\n' ';') $(grep '^ScannerName' /etc/quorvel/quorvel.ini)"
[ "$(ls /etc/quorvel/analyzer | wc -l)" -eq 5 ] && [ -z "$(stat -c '%a %U:%G' /etc/quorvel/analyzer/* | grep -vx '640 root:quorvel')" ] ||
  fail "the analyzer's files are not five of root:quorvel, mode 0640"
[ "$(stat -c '%a %U:%G' $data/quorvelp.db)" = "660 root:quorvel" ] || fail "the database is not root:quorvel, mode 0660"
grep -qx 'ScannerName = Noname PNM file reader' /etc/quorvel/quorvel.ini || fail "the setup set no ScannerName"

# The database inspected as the manual says: the sqlcipher tool, which the package
# suggests, and the key its commands make from the site's pass phrase.
suggests="$(dpkg-query -W -f='${Suggests}' quorvel)"
key="$(manual_key)" || fail "the manual gives no commands for the database's key"
inspected="$(printf 'PRAGMA quick_check;\nSELECT count(*) FROM sqlite_master;\n' | manual_sqlcipher "$key")"
builtin_key="$(printf %s Hm5rXoBp2w | sha256sum | cut -d' ' -f1)"
with_builtin="$(echo 'SELECT count(*) FROM sqlite_master;' | manual_sqlcipher "$builtin_key")"
fact "sqlcipher: the package suggests '$suggests'; the manual's key of the site's pass phrase (${key:0:8}...), its sqlcipher command: $(echo "$inspected" | tr '\n' ' '); with the built-in pass phrase's key: $(echo "$with_builtin" | tail -1)"
echo "$suggests" | grep -qw sqlcipher || fail "the package does not suggest sqlcipher"
[ "$key" = "$(printf %s "$site_phrase" | sha256sum | cut -d' ' -f1)" ] || fail "the manual's key is not the site's pass phrase's"
[ "$(echo "$inspected" | sed -n 1p)" = ok ] && [ "$(echo "$inspected" | sed -n 2p)" -gt 0 ] || fail "sqlcipher: $inspected"
echo "$with_builtin" | grep -q 'file is encrypted or is not a database' || fail "the database opens with the built-in pass phrase"
again="$($setup_command --password-stdin </dev/null 2>&1)"
fact "the setup again: exit $?; $(echo "$again" | grep administrator)"
echo "$again" | grep -q "administrator: admin kept" || fail "the second setup did not keep admin"

# A backup now, as an administrator may start one (the daily timer makes the next).
within 1200 backups_done
systemctl start quorvel-backup.service || fail "the backup: $(journalctl -u quorvel-backup --no-pager -o cat | tail -3)"
fact "backup: systemctl start quorvel-backup: $(journalctl -u quorvel-backup --no-pager -o cat | grep -E '^Backup' | tail -1 | cut -c1-160); /var/backups/quorvel: $(ls /var/backups/quorvel | tr '\n' ' ')"
journalctl -u quorvel-backup --no-pager -o cat | grep -E '^Backup' | tail -1 | grep -q '^Backup verified: ' ||
  fail "the backup verified no copy"

# The backup command as README.Debian gives it: on root's PATH (sudo's too), its --help and
# its manual page, and the restore of the copy just made by its name alone, while no station
# runs: the database moved aside, the copy in its place with the database's owner and mode.
help="$(quorvel-backup --help 2>&1)"
help_status=$?
fact "quorvel-backup --help: exit $help_status; $(echo "$help" | head -3 | tr '\n' ';') ... $(echo "$help" | tail -1)"
[ "$help_status" -eq 0 ] && echo "$help" | grep -qF 'See quorvel-backup(8).' || fail "quorvel-backup --help"
manual="$(MANWIDTH=80 man quorvel-backup 2>&1 | sed 's/.\x08//g')"
fact "man quorvel-backup: $(echo "$manual" | grep -A1 -m1 '^NAME' | tail -1 | sed 's/^ *//'); sections: $(echo "$manual" | grep -E '^[A-Z][A-Z ]+$' | tr '\n' ' ')"
echo "$manual" | grep -q -- '--restore copy' && echo "$manual" | grep -q '^STATUS FILE' || fail "man quorvel-backup: $manual"
copy="$(cd /var/backups/quorvel && ls -t | head -1)"
access="$(stat -c '%U:%G %a' $data/quorvelp.db)"
restore="$(sudo quorvel-backup --restore "$copy" 2>&1)"
restore_status=$?
fact "sudo quorvel-backup --restore \"$copy\": exit $restore_status; $(echo "$restore" | tr '\n' ';')"
[ "$restore_status" -eq 0 ] || fail "the restore failed"
[ "$(stat -c '%U:%G %a' $data/quorvelp.db)" = "$access" ] || fail "the restored database is not $access"
ls $data | grep -q '^quorvelp \[Replaced ' || fail "the restore kept no database aside"
echo "$restore" | grep -qF "(owner $(stat -c '%U:%G, mode 0%a' $data/quorvelp.db))." || fail "the restore names another owner or mode"
# The manual's sample of what the restore says: the same lines but for the names, the times
# and the counts.
sample="$(manual | awk '/and says so:$/ { on = 1; next } on && /^    / { print substr($0, 5); seen = 1; next } seen { exit }')"
same_form() { sed -E 's/\[(Backup|Replaced) [^]]*\]/[\1 ...]/g; s/[0-9]+ (results|protein tests|chemical-indicator readings)/N \1/g'; }
[ -n "$sample" ] && [ "$(echo "$sample" | same_form)" = "$(echo "$restore" | same_form)" ] ||
  fail "the manual's sample of the restore is not what it prints: $(echo "$sample" | tr '\n' ';')"
fact "the administrator's manual shows the restore's lines as it prints them (names, times and counts aside)"

# nurse1's start after the setup: the sign-in, as admin the first time, and the site's options.
start_station
login="$(wait_window '^Quorvel : Sign In$' 300)" || fail "no sign-in window: $(tail -5 /run/check/station.log)"
focus "$login"
typed admin
xdotool key Tab
typed "$password"
xdotool key Return
box="$(wait_window '^Quorvel$')" || fail "no note of the site options"
focus "$box"
xdotool key Return
options="$(wait_window '^Quorvel : Options$')" || fail "no options window"
focus "$options"
typed "Hospital San Martin"; xdotool key Tab; typed "Central Sterilization"; xdotool key Tab; typed "Sector B"
xdotool key Tab; typed "Av. Rivadavia 1200"; xdotool key Return; typed "Buenos Aires"; xdotool key Tab
xdotool key Down Down Down Tab Return
main_title='QUORVEL.*\[ admin \]'
main="$(wait_window "$main_title" 60)" || fail "no main window after the sign-in"
fact "nurse1 starts quorvel after the setup: sign-in as admin, the site's options, the main window '$(xdotool getwindowname "$main")'"

# A biological-indicator test: the reader simulator on 127.0.0.2 (port 24), listed in the
# readers file, the service reloaded; the test inserted and finished on the reader.
/usr/bin/python3 /run/check/reader_sim/reader_sim.py --host 127.0.0.2 >/run/check/sim.out 2>/run/check/sim.err &
within 100 grep -q '"ready": true' /run/check/sim.out || fail "no reader simulator: $(cat /run/check/sim.err)"
control_port="$(sed -n 's/.*"control_port": \([0-9]*\).*/\1/p' /run/check/sim.out)"
printf '127.0.0.2   QX3676WL   Check reader\n' >>/etc/quorvel/readers.conf
systemctl reload sondarix
within 300 bash -c "$(declare -f refresh); refresh | grep -q 127.0.0.2" || fail "Sondarix does not list the reader: $(refresh)"
within 600 grep -q "SUCCESFULL ON 127.0.0.2" $data/quorvel.log || fail "the station did not take the reader"
fact "reader: Sondarix lists $(refresh | grep 127.0.0.2 | tr '\t' '|' | tr -d '\r'); the station took it"
exec 3<>"/dev/tcp/127.0.0.1/$control_port"
echo '{"cmd": "insert", "pos": 1, "ticket": 301}' >&3; read -r inserted <&3
sleep 15
echo '{"cmd": "finish", "pos": 1, "result": "negative"}' >&3; read -r finished <&3
exec 3>&-
within 1800 grep -q "ARCHIVE EXPRESS EXITOSO ID: 301" $data/quorvel.log ||
  fail "the test was not stored: $(tail -5 $data/quorvel.log)"
focus "$main"
click_widget "page tab" Results "$main_title"
screen bi-test-stored
fact "biological-indicator test: insert $inserted, finish $finished; $(grep -m1 'ArchiveExpress BI' $data/quorvel.log | cut -c25-); export record $(ls $data/QuorvelExchange/*/BI/)"
echo "$inserted $finished" | grep -q '"ok": false' && fail "the simulator refused: $inserted $finished"
[ -n "$(ls $data/QuorvelExchange/*/BI/ 2>/dev/null)" ] || fail "no export record of the test"

# A reading through "ANALYZE": the analyzer, the calibration fetcher and the scan program on
# the pnm device; the operator agrees with the readout, and the reading is listed.
click_widget "page tab" Pexandro "$main_title"
sleep 1
click_widget "push button" ANALYZE "$main_title"
reading="$(wait_window '^Cleaning Indicators$' 180)" || # the demonstration's washer strip
  fail "no reading window: $(cat $data/reading_results/Scanner_process.txt 2>&1); $(tail -3 $data/pexandro.log)"
sleep 3
window_shot "$reading" ci-reading
focus "$reading"
click_widget "push button" Agree '^Cleaning Indicators$'
within 300 grep -q "PEXANDRO, successful reading record" $data/quorvel.log || fail "the reading was not stored"
focus "$main"
click_widget "page tab" "Cleaning Indicator Results" "$main_title"
screen ci-reading-listed
fact "reading: status $(cat $data/reading_results/Scanner_process.txt); $(tail -1 $data/scan.log | cut -c25-); $(grep -m1 'Save IQ to XML' $data/quorvel.log | cut -c25-); export record $(ls $data/QuorvelExchange/PEXANDRO/*/ 2>/dev/null | tr '\n' ' ')"
[ -n "$(ls $data/QuorvelExchange/PEXANDRO/*/ 2>/dev/null)" ] || fail "no export record of the reading"
modes="$(cd $data && find . -newer /srv/quorvel-demo/page.ppm \( -type f -o -type d \) -printf '%m %u:%g %p\n' | sort)"
fact "what the station, the analyzer and the scan program made: $(echo "$modes" | tr '\n' ';')"
echo "$modes" | grep -vqE '^(660|2770) [a-z0-9-]+:quorvel ' && fail "something in the data folder is not the group's to write"

# An upgrade (the same version again) while the station runs: the service restarts, and
# the station asks its user to start it again.
old_pid="$(systemctl show -p MainPID --value Sondarix)"
apt-get install -y -q --reinstall "$deb" >>/run/check/apt.log 2>&1 || fail "apt reinstall"
within 100 answers || fail "Sondarix does not answer after the reinstall"
fact "apt reinstall: Sondarix $old_pid -> $(systemctl show -p MainPID --value Sondarix)"
[ "$(systemctl show -p MainPID --value Sondarix)" != "$old_pid" ] || fail "the upgrade did not restart Sondarix"
within 300 grep -q "The program file /usr/lib/quorvel/quorvel was replaced" $data/quorvel.log ||
  fail "the running station did not notice the upgrade"
screen upgrade-notice
fact "the running station: '$(grep -m1 -o 'The program file /usr/lib/quorvel/quorvel was replaced.*' $data/quorvel.log)'"
kill "$station" 2>/dev/null
wait "$station" 2>/dev/null
before="$(results)"

# Removal stops the service and keeps the results; installing again finds them.
apt-get remove -y -q quorvel >>/run/check/apt.log 2>&1 || fail "apt remove"
fact "apt remove: $(dpkg-query -W -f='${Status}' quorvel); Sondarix $(systemctl is-active Sondarix); /etc/quorvel: $(ls /etc/quorvel | tr '\n' ' '); /var/lib/sondarix: $(test -d /var/lib/sondarix && echo kept || echo gone)"
active && fail "Sondarix still runs after the removal"
[ "$(dpkg-query -W -f='${Status}' quorvel)" = "deinstall ok config-files" ] || fail "apt remove left another state"
[ -s /etc/quorvel/quorvel.ini ] && [ -d /var/lib/sondarix ] || fail "apt remove took the settings or the service's state"
[ "$(results)" = "$before" ] || fail "apt remove changed the data folder"
apt_install "$deb" || fail "apt install again"
within 100 answers || fail "Sondarix does not answer after the second install"
[ "$(results)" = "$before" ] || fail "the second install changed the data folder"
fact "apt install again: Sondarix $(systemctl is-active Sondarix); the data folder's $(echo "$before" | wc -l) files unchanged (owner, mode, SHA-256)"

# Purge removes the settings with what the setup wrote, and the service's state; never the
# results. The site keeps its quorvel.ini, with its own pass phrase, and puts it back after
# the install that follows; the station then lists the results again.
cp -p /etc/quorvel/quorvel.ini /root/quorvel.ini.kept
purge_from=$(wc -l </run/check/apt.log)
apt-get purge -y -q quorvel >>/run/check/apt.log 2>&1 || fail "apt purge"
fact "apt purge: $(dpkg-query -W -f='${Status}' quorvel 2>/dev/null || echo 'not installed'); /etc/quorvel: $(ls -A /etc/quorvel 2>&1 | tr '\n' ' '); /var/lib/sondarix: $(test -d /var/lib/sondarix && echo kept || echo gone); dpkg's warnings: '$(tail -n +$((purge_from + 1)) /run/check/apt.log | grep -i warning | tr '\n' ';')'"
[ ! -e /etc/quorvel ] || fail "purge left /etc/quorvel: $(ls -AR /etc/quorvel)"
[ ! -d /var/lib/sondarix ] || fail "purge kept /var/lib/sondarix"
[ "$(results)" = "$before" ] || fail "apt purge changed the data folder"
apt_install "$deb" || fail "apt install after the purge"
within 100 answers || fail "Sondarix does not answer after the install that follows the purge"
[ "$(results)" = "$before" ] || fail "the install after the purge changed the data folder"
grep -q '^[[:space:]]*DatabasePassPhrase' /etc/quorvel/quorvel.ini && fail "the install after the purge has the site's pass phrase"
# The install's own backup ran without the site's file; with it back, the manual's backup.
installed_backup="$(journalctl -u quorvel-backup --no-pager -o cat | grep -E '^Backup' | tail -1 | cut -c1-100)"
cp /root/quorvel.ini.kept /etc/quorvel/quorvel.ini
manual | grep -qx ' *sudo systemctl start quorvel-backup .*' || fail "the manual gives no backup after the file is back"
systemctl start quorvel-backup.service
after_back="$(journalctl -u quorvel-backup --no-pager -o cat | grep -E '^Backup' | tail -1 | cut -c1-100)"
fact "apt install after the purge: Sondarix $(systemctl is-active Sondarix); the data folder unchanged; /etc/quorvel/analyzer: $(ls -A /etc/quorvel/analyzer | wc -l) files; the install's backup: '$installed_backup'; the site's quorvel.ini put back: $(stat -c '%a %U:%G' /etc/quorvel/quorvel.ini); the backup then: '$after_back'"
[ "$(stat -c '%a %U:%G' /etc/quorvel/quorvel.ini)" = "640 root:quorvel" ] || fail "quorvel.ini put back is not the group's to read"
echo "$after_back" | grep -q '^Backup verified: ' || fail "the backup with the site's file back: $after_back"

# The results again: the database keeps its administrator (no setup asked for), and both
# results are listed.
start_station
login="$(wait_window '^Quorvel : Sign In$' 300)" || fail "no sign-in after the purge: $(tail -5 /run/check/station.log)"
focus "$login"
typed admin
xdotool key Tab
typed "$password"
xdotool key Return
main="$(wait_window "$main_title" 60)" || fail "no main window after the purge"
fact "after the purge and the install: nurse1 signs in as admin with the password of the database's own account"
# The tabs as they were photographed when the test and the reading had been stored: the
# band of their grid's rows the same, pixel for pixel, and not blank.
focus "$main"
click_widget "page tab" Results "$main_title"
screen after-purge-bi-test
click_widget "page tab" Pexandro "$main_title"
sleep 1
click_widget "page tab" "Cleaning Indicator Results" "$main_title"
screen after-purge-ci-reading
bi_rows="$(/usr/bin/python3 /run/check/screen_rows.py /run/check/bi-test-stored.xwd /run/check/after-purge-bi-test.xwd $bi_rows_box)"
bi_status=$?
ci_rows="$(/usr/bin/python3 /run/check/screen_rows.py /run/check/ci-reading-listed.xwd /run/check/after-purge-ci-reading.xwd $ci_rows_box)"
ci_status=$?
key="$(manual_key)"
stored="$(printf 'SELECT count(*) FROM RESULTS WHERE TicketId = 301;\nSELECT count(*) FROM IND_QUIMICOS_RESULTS;\n' | manual_sqlcipher "$key" | tr '\n' ' ')"
fact "after the purge: the Results tab's grid rows (box $bi_rows_box) as when the test was stored: $bi_rows; the Cleaning Indicator Results tab's (box $ci_rows_box) as when the reading was: $ci_rows; the database (sqlcipher, the site's key): tests of ticket 301, readings: $stored"
[ "$bi_status" -eq 0 ] || fail "the Results tab does not show what it showed when the test was stored"
[ "$ci_status" -eq 0 ] || fail "the Cleaning Indicator Results tab does not show what it showed when the reading was stored"
[ "$stored" = "1 1 " ] || fail "the database does not hold the test and the reading: $stored"
kill "$station" 2>/dev/null
wait "$station" 2>/dev/null

# A new pass phrase for the database made already, as the manual tells it: the sqlcipher
# tool's rekey with every station closed, the line changed at once; the backup then
# verifies its copy with the key the programs make of it.
new_phrase='Ward 4 second phrase'
old_key="$(manual_key)"
sed -i "s/^DatabasePassPhrase = .*/DatabasePassPhrase = $new_phrase/" /etc/quorvel/quorvel.ini
new_key="$(manual_key)"
rekeyed="$(printf "PRAGMA key = '%s';\nPRAGMA rekey = '%s';\n" "$old_key" "$new_key" | sudo sqlcipher $data/quorvelp.db 2>&1)"
systemctl start quorvel-backup.service
verified="$(journalctl -u quorvel-backup --no-pager -o cat | grep -E '^Backup' | tail -1 | cut -c1-120)"
fact "a new pass phrase: sqlcipher's rekey '$rekeyed'; the database $(stat -c '%a %U:%G' $data/quorvelp.db), quorvel.ini $(stat -c '%a %U:%G' /etc/quorvel/quorvel.ini); the backup: $verified"
manual | grep -qF "PRAGMA rekey = '<the new key>';" || fail "the manual does not tell the rekey"
[ "$new_key" = "$(printf %s "$new_phrase" | sha256sum | cut -d' ' -f1)" ] || fail "the manual's key is not the new pass phrase's"
[ -z "$rekeyed" ] || fail "sqlcipher's rekey: $rekeyed"
[ "$(stat -c '%a %U:%G' $data/quorvelp.db)" = "660 root:quorvel" ] || fail "the rekey changed the database's owner or mode"
[ "$(stat -c '%a %U:%G' /etc/quorvel/quorvel.ini)" = "640 root:quorvel" ] || fail "the edit changed quorvel.ini's access"
echo "$verified" | grep -q '^Backup verified: ' || fail "the backup after the new pass phrase: $verified"
finish passed
