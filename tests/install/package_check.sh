#!/usr/bin/env bash
# The Debian package on a fresh Debian 12, by hand (it downloads a minimal Debian with
# debootstrap once, and the packages the check installs every run: minutes, so it is no CI
# test). A copy of the minimal system boots under systemd-nspawn on a private network (its
# own loopback only: its Sondarix and reader simulator meet nothing of this machine, and
# nothing of theirs leaves the container); inside it, package_check_inside.sh goes the way
# docs/administrator.md ("Install on a workstation") tells a site: the package with apt, a
# desktop user's start before the setup (refused), the administrator's quorvel-setup with
# SANE's pnm device and the demonstration model, a backup and its restore with
# quorvel-backup (its --help and manual page too), the desktop user's sign-in, a
# biological-indicator test of the reader simulator and a reading through "ANALYZE", both
# stored and listed (screenshots), an upgrade while the station runs, then removal, purge
# and the install that follows it, with the results listed again. One fact a line,
# "RESULT: passed" last.
#
# Usage: tests/install/package_check.sh out/package/quorvel_<version>_amd64.deb [OUT_DIR]
#   OUT_DIR (default out/package-check): the cached minimal system and packages, the facts,
#   the logs and the screenshots (*.png).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
deb="$(realpath "$1")"
out="$(mkdir -p "${2:-$root/out/package-check}" && cd "${2:-$root/out/package-check}" && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, systemd-nspawn)" >&2; exit 2; }
for tool in debootstrap systemd-nspawn; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps)" >&2; exit 2; }
done
started=$(date +%s)
step() { echo "[$(( $(date +%s) - started ))s] $*"; }

# The Debian mirror of this machine's own apt sources: the check runs wherever apt does.
mirror="$(/usr/bin/python3 "$here/apt_mirror.py" --release bookworm)" || exit 1
step "the Debian mirror of this machine's apt sources: $mirror"
base="$out/bookworm-minbase"
if [ ! -x "$base/usr/bin/apt-get" ]; then
  step "debootstrap: a minimal Debian 12 (once)"
  rm -rf "$base"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$base" \
    "$mirror" >"$out/debootstrap.log" 2>&1 || { tail -5 "$out/debootstrap.log"; echo "debootstrap failed" >&2; exit 1; }
fi

system="$out/system"
rm -rf "$system" "$out/check"
cp -a "$base" "$system"
# The cached system may come from another mirror: its apt takes today's.
echo "deb $mirror bookworm main" >"$system/etc/apt/sources.list"
rm -f "$system"/etc/apt/sources.list.d/*.list "$system"/etc/apt/sources.list.d/*.sources
mkdir -p "$out/check" "$out/apt-archives"
cp "$deb" "$out/check/"
cp "$here/package_check_inside.sh" "$out/check/inside.sh"
cp "$here/check_helpers.sh" "$out/check/helpers.sh"
cp "$here/screen_rows.py" "$out/check/screen_rows.py"
cp "$root/tools/screenshots/xdo.sh" "$out/check/xdo.sh"
cp "$root/tools/screenshots/find_widget.py" "$out/check/find_widget.py"
cp -r "$root/tools/reader_sim" "$out/check/reader_sim"
# The page that SANE's pnm device "scans": the demonstration's washer strip.
/usr/bin/python3 -c 'import sys, cv2; sys.path.insert(0, sys.argv[1]); import analyzer_demo
cv2.imwrite(sys.argv[2], analyzer_demo.page())' "$root/tools/screenshots" "$out/check/page.ppm" ||
  { echo "the demonstration page needs python3-opencv and dmtx-utils (scripts/install-deps)" >&2; exit 1; }

# What the check installs, downloaded beforehand into the cache that the container's apt
# then takes it from: the package with its dependencies and recommendations, and the tools
# of the check (a virtual X server, a window manager, xdotool, the accessibility bus and
# Python's GObject bindings that find the station's buttons by their names, Python for the
# reader simulator; scanimage, man and sudo for the administrator). The only step with this
# machine's network; nothing runs in it but apt.
step "downloading the packages of the check (apt-get --download-only, the only step on this machine's network)"
extras="xvfb xauth x11-apps x11-utils xdotool openbox dbus-daemon at-spi2-core python3-gi python3 python3-cryptography sane-utils man-db sudo adduser sqlcipher"
systemd-nspawn --quiet --register=no --keep-unit --directory="$system" --bind="$out/apt-archives:/var/cache/apt/archives" \
  --bind-ro="$out/check:/run/check" /bin/bash -c "export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -q -y --download-only /run/check/$(basename "$deb") &&
    apt-get install -q -y --download-only --no-install-recommends $extras" </dev/null >"$out/download.log" 2>&1 ||
  { tail -20 "$out/download.log"; echo "FAILED: downloading the packages"; exit 1; }
rm -f "$system/etc/resolv.conf"

cat >"$system/etc/systemd/system/quorvel-package-check.service" <<EOF
[Unit]
Description=Quorvel package check
After=network.target
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
ExecStart=/bin/bash /run/check/inside.sh /run/check/$(basename "$deb") "$extras"
TimeoutStartSec=1800
EOF
echo quorvel-check >"$system/etc/hostname"
# sudo looks its host up; the container has no name service.
echo "127.0.1.1 quorvel-check" >>"$system/etc/hosts"

step "booting the container on a private network (systemd-nspawn --private-network); the check runs inside"
timeout --kill-after=10 2000 systemd-nspawn --quiet --console=pipe --register=no --keep-unit --private-network \
  --directory="$system" --machine="quorvel-package-$$" --bind="$out/check:/run/check" \
  --bind="$out/apt-archives:/var/cache/apt/archives" \
  --boot systemd.firstboot=off systemd.wants=quorvel-package-check.service </dev/null >"$out/nspawn.log" 2>&1
status=$?
step "the container ended (exit status $status)"
cat "$out/check/facts.txt" 2>/dev/null || cat "$out/nspawn.log"
for shot in "$out"/check/*.xwd; do
  [ -e "$shot" ] || continue
  name="$(basename "$shot" .xwd)"
  /usr/bin/python3 "$root/tools/screenshots/xwd2png.py" "$shot" "$out/$name.png" && echo "screenshot: $out/$name.png"
done
for log in apt.log station.log journal.txt; do
  [ -e "$out/check/$log" ] && cp "$out/check/$log" "$out/$log"
done
rm -rf "$system"
grep -q "] RESULT: passed$" "$out/check/facts.txt" 2>/dev/null && exit 0
echo "FAILED: the package check (container exit status $status)"
exit 1
