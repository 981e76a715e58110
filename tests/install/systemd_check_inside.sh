#!/bin/bash
# The systemd check's unit inside the container (see systemd_check.sh): one fact a line in
# /run/check/facts.txt, "RESULT: passed" last when every fact holds. Every wait is bounded.
# Usage: inside.sh PROBE_PROGRAM WINDOW_TESTS
probe="$1"
window_tests="$2"
journal=(-u Sondarix -u quorvel-check)
. /run/check/helpers.sh
fact() { echo "[$(cut -d" " -f1 /proc/uptime)s] $*" >>"$facts"; }
replyHas() { refresh | grep -q "$1"; }

fact "booted: $(systemctl is-system-running 2>&1), systemd $(systemctl --version | head -1 | cut -d' ' -f2)"
within 200 active || fail "Sondarix is not active: $(systemctl status --no-pager Sondarix 2>&1 | head -20)"

# Its own user.
pid="$(systemctl show -p MainPID --value Sondarix)"
unit_user="$(systemctl show -p User --value Sondarix)"
process_user="$(ps -o user= -p "$pid" | tr -d ' ')"
fact "user: systemctl show -p MainPID,User: MainPID=$pid User=$unit_user; the process runs as $process_user"
[ "$process_user" = sondarix ] || fail "Sondarix runs as $process_user"

# The reply lists the readers of its file.
within 100 replyHas "Check reader A" || fail "no reply with the reader of its file: '$(refresh)'"
fact "reply: Refresh on 127.0.0.1:13013 gave: $(refresh | tr '\t' '|' | tr -d '\r' | tr '\n' ' ')"

# A reader added to the file is in the reply after a reload.
printf '127.0.0.3   KEx12   Check reader B\n' >>/etc/quorvel/readers.conf
systemctl reload Sondarix || fail "systemctl reload Sondarix failed"
within 100 replyHas "Check reader B" || fail "the reader added is not in the reply after the reload: '$(refresh)'"
reloaded_pid="$(systemctl show -p MainPID --value Sondarix)"
fact "reload: systemctl reload Sondarix, the same process ($reloaded_pid); the next reply: $(refresh | tr '\t' '|' | tr -d '\r' | tr '\n' ' ')"
[ "$reloaded_pid" = "$pid" ] || fail "the reload started a new process"

# kill -9: systemd starts it again after RestartSec, and it answers again.
restart_sec="$(systemctl show -p RestartUSec --value Sondarix)"
killed_at="$(date +%s%N)"
kill -9 "$pid"
newPid() { local p; p="$(systemctl show -p MainPID --value Sondarix)"; [ "$p" != 0 ] && [ "$p" != "$pid" ] && active; }
within 200 newPid || fail "not started again within 20 s of kill -9: $(systemctl status --no-pager Sondarix 2>&1 | head -5)"
within 100 replyHas "Check reader B" || fail "the restarted service does not answer"
answered_at="$(date +%s%N)"
new_pid="$(systemctl show -p MainPID --value Sondarix)"
seconds="$(( (answered_at - killed_at) / 1000000 ))"
fact "restart: kill -9 $pid; systemd started $new_pid (RestartSec=$restart_sec, NRestarts=$(systemctl show -p NRestarts --value Sondarix)); it answered again $((seconds / 1000)).$(printf %03d $((seconds % 1000))) s after the kill"

# The sandbox: what the container's root may write, the service may not.
mkdir -p /home/nurse && echo private >/home/nurse/notes.txt
sandboxed() { nsenter -t "$new_pid" -m -- "$@" 2>&1; }
program=/usr/lib/quorvel
write_program="$(sandboxed touch "$program/written-by-the-service")"
write_data="$(sandboxed touch /var/lib/quorvel/written-by-the-service)"
write_etc="$(sandboxed touch /etc/quorvel/written-by-the-service)"
touch /var/lib/quorvel/written-by-root && touch /etc/quorvel/written-by-root || fail "the container's root cannot write"
home="$(sandboxed cat /home/nurse/notes.txt)"
write_home="$(sandboxed touch /home/nurse/written-by-the-service)"
fact "sandbox: program folder: '${write_program}'; data folder: '${write_data}'; /etc/quorvel: '${write_etc}'; a home folder's file: '${home}'; writing there: '${write_home}'"
for path in "$program" /var/lib/quorvel /etc/quorvel /home/nurse; do
  [ ! -e "$path/written-by-the-service" ] || fail "the service wrote $path"
done
[ "$home" != private ] || fail "the service reads a home folder"
exposure="$(systemd-analyze security Sondarix --no-pager 2>&1 | grep -i 'overall exposure level')"
fact "exposure: systemd-analyze security Sondarix: ${exposure:-nothing}"
[ -n "$exposure" ] || fail "systemd-analyze security gave no exposure figure"

# The data folder as tmpfiles.d made it, and the station's service control as a desktop
# user of the group quorvel.
fact "data folder: $(stat -c '%A %U:%G %n' /var/lib/quorvel /var/lib/quorvel/scanner_driver | tr '\n' ' ')"
[ "$(stat -c '%a %U %G' /var/lib/quorvel)" = "2770 root quorvel" ] || fail "the data folder is not 2770 root:quorvel"
useradd --create-home --groups quorvel operator1 || fail "no desktop user"
# setpriv, not runuser: the volatile /etc has no PAM configuration.
as_user() { timeout 30 setpriv --reuid=operator1 --regid=users --init-groups -- "$probe" "$@" </dev/null 2>&1; }
seen="$(as_user)"
fact "service control, running: $(echo "$seen" | tr '\n' ';')"
echo "$seen" | grep -qx "systemd: Sondarix active" || fail "systemd does not report Sondarix active to the user"
echo "$seen" | grep -qx "station: Sondarix running" || fail "the station's service control does not see Sondarix running"
systemctl stop Sondarix
seen="$(as_user --start)"
fact "service control, stopped: $(echo "$seen" | tr '\n' ';') systemctl is-active afterwards: $(systemctl is-active Sondarix)"
echo "$seen" | grep -qx "station: Sondarix stopped" || fail "the station's service control does not see Sondarix stopped"
echo "$seen" | grep -qx "station: start request refused" || fail "a desktop user's start request was not refused"
active && fail "a desktop user started the system service"
systemctl start Sondarix
within 100 active || fail "Sondarix does not start again"

# The title band of the station's main window, built as the start-up builds it (the
# station's own window test, offscreen, as root beside the unit: it stops and starts
# Sondarix itself), over this systemd and the endpoint: each change shown within 5 s.
band="$(cd /tmp && HOME=/root QT_QPA_PLATFORM=offscreen QUORVEL_SYSTEMD_CHECK=1 timeout 90 "$window_tests" \
  --gtest_filter=StationServiceControl.TheBandTellsAStopAndAStartOfTheSystemdServiceWithinSeconds 2>&1)"
band_status=$?
fact "title band: $(echo "$band" | grep -m1 '^band:' || echo 'no figures')"
if [ "$band_status" -ne 0 ] || ! echo "$band" | grep -q '^\[  PASSED  \] 1 test'; then
  fail "the title band test (exit status $band_status): $(echo "$band" | tail -40 | tr '\n' ';')"
fi
within 100 active || fail "Sondarix does not run after the title band test"

# The name an administrator types: enabled, the unit answers to its alias too.
systemctl enable Sondarix >/dev/null 2>&1 || fail "systemctl enable Sondarix"
fact "alias: systemctl enable Sondarix links $(readlink /etc/systemd/system/sondarix.service); systemctl is-active sondarix: $(systemctl is-active sondarix)"
[ "$(systemctl is-active sondarix)" = active ] || fail "the unit does not answer to sondarix"

# The site's setup and a reading through the installation's analyzer and scan program, as
# the station starts them (no arguments, in their folder), by two desktop users of the
# group with the usual file mode mask: SANE's pnm device scans the demonstration page.
mkdir -p /etc/sane.d /srv/check
echo pnm >/etc/sane.d/dll.conf
install -m 0644 /run/check/page.ppm /srv/check/page.ppm
setup="$(echo 'Ster1l-Zone' | quorvel-setup --demo-models --scanner pnm:0 \
  --device-option filename=/srv/check/page.ppm --password-stdin 2>&1)"
setup_status=$?
fact "setup: quorvel-setup --demo-models --scanner pnm:0 ...: exit $setup_status; $(echo "$setup" | tr '\n' ';')"
[ "$setup_status" -eq 0 ] || fail "quorvel-setup failed"
fact "setup's files: $(stat -c '%A %U:%G %n' /etc/quorvel/analyzer/* | tr '\n' ';') $(grep '^ScannerName' /etc/quorvel/quorvel.ini); data folder ACL: $(getfacl -p --omit-header /var/lib/quorvel 2>&1 | grep default: | tr '\n' ' ')"
useradd --create-home --groups quorvel operator2 || fail "no second desktop user"
analyze() {
  timeout 60 setpriv --reuid="$1" --regid=users --init-groups -- bash -c \
    'umask 022; cd /usr/lib/quorvel/main && ./Get_Pexandro_Calib; ./main' </dev/null >/dev/null 2>&1
}
for user in operator1 operator2; do
  rm -f /var/lib/quorvel/reading_results/Scanner_process.txt
  started="$(date +%s%N)"
  analyze "$user" || fail "the analyzer run of $user ended with $?"
  took="$(( ($(date +%s%N) - started) / 1000000 ))"
  status="$(cat /var/lib/quorvel/reading_results/Scanner_process.txt 2>/dev/null)"
  fact "reading by $user: status $status in $((took / 1000)).$(printf %03d $((took % 1000))) s; $(ls /var/lib/quorvel/reading_results | tr '\n' ' '); $(tail -1 /var/lib/quorvel/scan.log 2>/dev/null | cut -c1-120)"
  [ "$status" = 0 ] || fail "the reading of $user ended with status '$status': $(tail -5 /var/lib/quorvel/pexandro.log)"
  [ -s /var/lib/quorvel/reading_results/IndicadoresQuimicos.dat ] || fail "no result file"
done
modes="$(cd /var/lib/quorvel && find reading_results to_export scanner_driver pexandro.log scan.log -printf '%m %g %p\n' | sort)"
fact "what the readings made: $(echo "$modes" | tr '\n' ';')"
echo "$modes" | grep -vqE '^(660|2770) quorvel ' && fail "a file of the readings is not the group's to write"

# What a sanitized build's service reported went to its journal (systemd_check.sh).
reports="$(journalctl --no-pager -b -u Sondarix | grep -E 'ERROR: (Address|Leak)Sanitizer|runtime error:')"
[ -z "$reports" ] || fail "Sondarix reported: $(echo "$reports" | head -5 | tr '\n' ';')"
finish passed
