#!/usr/bin/env bash
# The discovery service Sondarix under a real systemd: a throwaway container
# (systemd-nspawn --volatile=yes) boots this machine's own /usr with an empty root. The
# installation is laid out as the package's build lays it (`cmake --install` of the build
# into a staging folder) and laid over the container's /usr and /etc/quorvel; at boot
# systemd makes the users (sysusers.d) and the data folder (tmpfiles.d) and starts
# Sondarix; the check's own unit (systemd_check_inside.sh) then looks at it, runs the
# station's title-band test on its main window against it, sets the site up with
# quorvel-setup and has two desktop users read the demonstration page through the
# installation's analyzer and scan program (SANE's pnm device), and powers the container
# off. The container has its own network (loopback only).
#
# Why not the .deb itself: /usr of a volatile container is the host's and read-only, so
# dpkg cannot install into it, and building the package compiles the product once more
# (too long for every CI run). The package's own maintainer scripts are checked by
# tests/install/package_check.sh on a fresh Debian, by hand (docs/developer.md, "The package build").
#
# Usage: systemd_check.sh BUILD_DIR PROBE_PROGRAM WINDOW_TESTS [INSIDE_SCRIPT]
#   WINDOW_TESTS: the station_app_tests program; INSIDE_SCRIPT: the check's unit's script
#   (default systemd_check_inside.sh; systemd_backup_check_inside.sh checks the backups).
# Exit status: 0 passed, 1 failed, 77 skipped (no systemd-nspawn, not root, or the
# container cannot boot here; the reason is printed).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
probe="$(realpath "$2")"
window_tests="$(realpath "$3")"
inside="$(realpath "${4:-$here/systemd_check_inside.sh}")"

skip() {
  echo "SKIPPED: the systemd check did not run: $*"
  exit 77
}
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (Debian package systemd-container)"
[ "$(id -u)" -eq 0 ] || skip "systemd-nspawn needs root"
[ -x /lib/systemd/systemd ] || skip "systemd is not installed"

work="$(mktemp -d /tmp/quorvel-systemd-check.XXXXXX)"
nspawn_pid=""
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# The installation as the package holds it; systemd's folders under /lib are /usr/lib in
# the container (merged /usr).
if ! DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAILED: cmake --install"
  exit 1
fi
if [ -d "$work/stage/lib" ]; then
  cp -a "$work/stage/lib/." "$work/stage/usr/lib/"
fi
# The site's folder, writable in the container: the check adds a reader to its readers
# file. The readers are listed as the file gives them (no identity probe: no reader runs
# in the container).
mkdir -p "$work/etc" "$work/out"
cp -a "$work/stage/etc/quorvel" "$work/etc/quorvel"
printf '127.0.0.2   KEx12   Check reader A\n' >"$work/etc/quorvel/readers.conf"
printf 'IdentityProbe = no\n' >>"$work/etc/quorvel/sondarix.ini"
cp "$inside" "$work/out/inside.sh"
cp "$here/check_helpers.sh" "$work/out/helpers.sh"
# The page that SANE's pnm device "scans" for the reading: the demonstration's washer strip.
root="$(cd "$here/../.." && pwd)"
if ! /usr/bin/python3 -c 'import sys, cv2; sys.path.insert(0, sys.argv[1]); import analyzer_demo
cv2.imwrite(sys.argv[2], analyzer_demo.page())' "$root/tools/screenshots" "$work/out/page.ppm" >"$work/page.log" 2>&1; then
  cat "$work/page.log"
  echo "FAILED: the demonstration page (python3-opencv, dmtx-utils)"
  exit 1
fi
cat >"$work/quorvel-check.service" <<EOF
[Unit]
Description=Quorvel installation check
After=Sondarix.service
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
ExecStart=/bin/bash /run/check/inside.sh "$probe" "$window_tests"
TimeoutStartSec=120
EOF
# A sanitized build's services (Sondarix, quorvel-backup) report to their journal, which
# the checks read. LeakSanitizer's check at exit needs ptrace, which the units' system-call
# filter refuses: its tracer is killed and the service never ends. So that check is off for
# the services here (their leaks are checked where the tests start the programs
# themselves); the address and undefined-behaviour checks stay on, and the units stay as
# installed.
sanitized=()
if grep -q '^QUORVEL_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  cp "$here/../sanitize/ubsan.supp" "$work/out/ubsan.supp"
  cat >"$work/sanitize.conf" <<EOF
[Service]
Environment=ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0
Environment=UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=/run/check/ubsan.supp
EOF
  for unit in Sondarix.service quorvel-backup.service; do
    sanitized+=(--bind-ro="$work/sanitize.conf:/etc/systemd/system/$unit.d/sanitize.conf")
  done
fi

# The host's /usr reaches some libraries (OpenCV's BLAS and LAPACK) through its
# /etc/alternatives, which the container's empty /etc lacks: lent read-only.
# The unit waits for network-online.target; the container's network is its loopback,
# which nothing needs to wait for (networkd's wait would last its two minutes).
echo "[$(cut -d" " -f1 /proc/uptime)s] booting a throwaway container (systemd-nspawn --volatile=yes) ..."
timeout --kill-after=10 170 systemd-nspawn --quiet --console=pipe --volatile=yes --register=no --keep-unit \
  --private-network --directory=/ --machine="quorvel-check-$$" \
  --overlay-ro="/usr:$work/stage/usr:/usr" \
  --bind="$work/etc/quorvel:/etc/quorvel" \
  --bind="$work/out:/run/check" \
  --bind-ro="$build" \
  --bind-ro=/etc/alternatives \
  --bind-ro="$work/quorvel-check.service:/etc/systemd/system/quorvel-check.service" \
  "${sanitized[@]}" \
  --boot systemd.firstboot=off systemd.unit=multi-user.target systemd.mask=systemd-networkd-wait-online.service \
  systemd.wants=Sondarix.service systemd.wants=quorvel-check.service \
  </dev/null >"$work/nspawn.log" 2>&1 &
nspawn_pid=$!
wait "$nspawn_pid"
status=$?
nspawn_pid=""
echo "[$(cut -d" " -f1 /proc/uptime)s] the container ended (exit status $status)"

if [ ! -e "$work/out/facts.txt" ]; then
  cat "$work/nspawn.log"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAILED: the container booted no check within 170 s"
    exit 1
  fi
  skip "systemd-nspawn cannot boot a container here (exit status $status)"
fi
cat "$work/out/facts.txt"
if grep -q "] RESULT: passed$" "$work/out/facts.txt"; then
  exit 0
fi
echo "--- the container's journal of the check ---"
cat "$work/out/journal.txt" 2>/dev/null
echo "FAILED: the systemd check (container exit status $status)"
exit 1
