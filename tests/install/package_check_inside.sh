#!/bin/bash
# The package check inside its fresh Debian (see package_check.sh). One fact a line in
# /run/check/facts.txt, "RESULT: passed" last when every fact holds.
# Usage: inside.sh PACKAGE.deb
deb="$1"
export DEBIAN_FRONTEND=noninteractive
journal=()
. /run/check/helpers.sh
fact() { echo "[$(date +%T)] $*" >>"$facts"; }
answers() { [ -n "$(refresh)" ]; }
# Every file of the data folder with its owner, group, mode and digest.
results() { (cd /var/lib/quorvel && find . -type f -printf '%p %u:%g %m ' -exec sha256sum {} \; | sort); }

fact "system: $(. /etc/os-release; echo "$PRETTY_NAME"), systemd $(systemctl --version | head -1 | cut -d' ' -f2); quorvel installed before: $(dpkg-query -W -f='${Status}' quorvel 2>/dev/null || echo no)"
apt-get update -q >/run/check/apt.log 2>&1 || fail "apt-get update: $(tail -3 /run/check/apt.log)"
apt-get install -y -q "$deb" >>/run/check/apt.log 2>&1 || fail "apt install: $(tail -5 /run/check/apt.log)"
fact "apt install $(basename "$deb"): $(dpkg-query -W -f='${Package} ${Version} ${Status}' quorvel)"
within 100 active || fail "Sondarix is not running after the install"
within 100 answers || fail "Sondarix does not answer"
fact "Sondarix after the install: $(systemctl is-enabled Sondarix), $(systemctl is-active Sondarix), as $(ps -o user= -p "$(systemctl show -p MainPID --value Sondarix)"); reply: $(refresh | tr -d '\r\n')"
fact "users: $(getent passwd sondarix | cut -d: -f1,6,7); group: $(getent group quorvel)"
fact "access: $(stat -c '%A %U:%G %n' /var/lib/quorvel /var/lib/quorvel/scanner_driver /etc/quorvel/quorvel.ini /etc/quorvel/sondarix.ini /etc/quorvel/analyzer | tr '\n' ';')"
[ "$(stat -c '%a %U %G' /var/lib/quorvel)" = "2770 root quorvel" ] || fail "data folder access"
[ "$(stat -c '%a %U %G' /etc/quorvel/quorvel.ini)" = "640 root quorvel" ] || fail "quorvel.ini access"
[ "$(stat -c '%a %U %G' /etc/quorvel/sondarix.ini)" = "640 root sondarix" ] || fail "sondarix.ini access"
fact "menu: $(grep -E '^(Name|Exec|Icon)=' /usr/share/applications/quorvel.desktop | tr '\n' ' '); command: $(command -v quorvel)"

# A desktop user of the group starts the station from the PATH, under a virtual X server.
apt-get install -y -q --no-install-recommends xvfb xauth x11-apps x11-utils xdotool >>/run/check/apt.log 2>&1 ||
  fail "virtual X server: $(tail -3 /run/check/apt.log)"
useradd --create-home --groups quorvel operator1
Xvfb :7 -screen 0 1280x800x24 -nolisten tcp >/run/check/xvfb.log 2>&1 &
as_operator() { setpriv --reuid=operator1 --regid=users --init-groups env HOME=/home/operator1 DISPLAY=:7 "$@"; }
within 100 as_operator xdpyinfo >/dev/null 2>&1 || fail "no virtual X server: $(cat /run/check/xvfb.log)"
as_operator quorvel >/run/check/station.log 2>&1 &
station=$!
window() { DISPLAY=:7 xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1; }
has_window() { [ -n "$(window "$1")" ]; }
# The note that the administrator needs a password, then the window that takes it.
within 600 has_window '^Quorvel$' || fail "no first-start note: $(tail -5 /run/check/station.log)"
sleep 1
xwd -display :7 -root -silent -out /run/check/first-start-note.xwd
DISPLAY=:7 xdotool windowfocus --sync "$(window '^Quorvel$')" key Return
within 300 has_window '^Enable administrator account$' || fail "no administrator window"
sleep 1
xwd -display :7 -root -silent -out /run/check/first-start.xwd
fact "first start as operator1 (group quorvel), quorvel from the PATH: the note, then the window '$(DISPLAY=:7 xdotool getwindowname "$(window '^Enable administrator account$')")'"
kill "$station" 2>/dev/null
wait "$station" 2>/dev/null
fact "data folder after the first start: $(ls /var/lib/quorvel | tr '\n' ' ')"
[ -e /var/lib/quorvel/quorvelp.db ] || fail "the station made no database in /var/lib/quorvel: $(tail -5 /run/check/station.log)"
fact "the station's files: $(stat -c '%A %U:%G %n' /var/lib/quorvel/quorvelp.db /var/lib/quorvel/quorvel.log 2>&1 | tr '\n' ';')"
before="$(results)"

# Removal stops the service and keeps the results; installing again finds them.
apt-get remove -y -q quorvel >>/run/check/apt.log 2>&1 || fail "apt remove"
fact "apt remove: $(dpkg-query -W -f='${Status}' quorvel); Sondarix $(systemctl is-active Sondarix); /etc/quorvel: $(ls /etc/quorvel | tr '\n' ' '); /var/lib/sondarix: $(test -d /var/lib/sondarix && echo kept || echo gone)"
active && fail "Sondarix still runs after the removal"
[ "$(results)" = "$before" ] || fail "apt remove changed the data folder"
apt-get install -y -q "$deb" >>/run/check/apt.log 2>&1 || fail "apt install again"
within 100 answers || fail "Sondarix does not answer after the second install"
[ "$(results)" = "$before" ] || fail "the second install changed the data folder"
fact "apt install again: Sondarix $(systemctl is-active Sondarix); the data folder's $(echo "$before" | wc -l) files unchanged (owner, mode, SHA-256)"

# An upgrade (the same version again) restarts the service.
old_pid="$(systemctl show -p MainPID --value Sondarix)"
apt-get install -y -q --reinstall "$deb" >>/run/check/apt.log 2>&1 || fail "apt reinstall"
within 100 answers || fail "Sondarix does not answer after the reinstall"
fact "apt reinstall: Sondarix $old_pid -> $(systemctl show -p MainPID --value Sondarix)"
[ "$(systemctl show -p MainPID --value Sondarix)" != "$old_pid" ] || fail "the upgrade did not restart Sondarix"

# Purge removes the service's state and the settings, never the results.
apt-get purge -y -q quorvel >>/run/check/apt.log 2>&1 || fail "apt purge"
fact "apt purge: $(dpkg-query -W -f='${Status}' quorvel 2>/dev/null || echo 'not installed'); /etc/quorvel: $(ls /etc/quorvel 2>/dev/null | tr '\n' ' ' || true); /var/lib/sondarix: $(test -d /var/lib/sondarix && echo kept || echo gone); /var/lib/quorvel: $(ls /var/lib/quorvel | tr '\n' ' ')"
[ ! -d /var/lib/sondarix ] || fail "purge kept /var/lib/sondarix"
[ "$(results)" = "$before" ] || fail "apt purge changed the data folder"
apt-get install -y -q "$deb" >>/run/check/apt.log 2>&1 || fail "apt install after the purge"
within 100 answers || fail "Sondarix does not answer after the install that follows the purge"
[ "$(results)" = "$before" ] || fail "the install after the purge changed the data folder"
fact "apt install after the purge: Sondarix $(systemctl is-active Sondarix); the data folder unchanged"
finish passed
