#!/usr/bin/env bash
# The Debian package on a fresh Debian 12, by hand (it downloads a minimal Debian with
# debootstrap, once, and the package's dependencies with apt, every run: minutes, so it
# is no CI test). A copy of the minimal system boots under systemd-nspawn; inside it,
# package_check_inside.sh installs the package with apt (its maintainer scripts make the
# users, the data folder and enable and start Sondarix), starts `quorvel` as a desktop
# user of the group quorvel under a virtual X server to the first-start window (the
# screenshot), and then removes, installs, purges and installs the package again,
# checking that the data folder's results stay. One fact a line, "RESULT: passed" last.
#
# Usage: tests/install/package_check.sh out/package/quorvel_<version>_amd64.deb [OUT_DIR]
#   OUT_DIR (default out/package-check): the cached minimal system, the facts and the
#   screenshot first-start.png.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
deb="$(realpath "$1")"
out="$(mkdir -p "${2:-$root/out/package-check}" && cd "${2:-$root/out/package-check}" && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, systemd-nspawn)" >&2; exit 2; }
for tool in debootstrap systemd-nspawn; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps)" >&2; exit 2; }
done

base="$out/bookworm-minbase"
if [ ! -x "$base/usr/bin/apt-get" ]; then
  rm -rf "$base"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$base" \
    http://deb.debian.org/debian || { echo "debootstrap failed" >&2; exit 1; }
fi

system="$out/system"
rm -rf "$system" "$out/check"
cp -a "$base" "$system"
mkdir -p "$out/check"
cp "$deb" "$out/check/"
cp "$here/package_check_inside.sh" "$out/check/inside.sh"
cp "$here/check_helpers.sh" "$out/check/helpers.sh"
cat >"$system/etc/systemd/system/quorvel-package-check.service" <<EOF
[Unit]
Description=Quorvel package check
After=network.target
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
ExecStart=/bin/bash /run/check/inside.sh /run/check/$(basename "$deb")
TimeoutStartSec=1800
EOF
echo quorvel-check >"$system/etc/hostname"

timeout --kill-after=10 2000 systemd-nspawn --quiet --console=pipe --register=no --keep-unit \
  --directory="$system" --machine="quorvel-package-$$" --bind="$out/check:/run/check" \
  --boot systemd.firstboot=off systemd.wants=quorvel-package-check.service </dev/null >"$out/nspawn.log" 2>&1
status=$?
cat "$out/check/facts.txt" 2>/dev/null || cat "$out/nspawn.log"
for shot in first-start-note first-start; do
  if [ -e "$out/check/$shot.xwd" ]; then
    /usr/bin/python3 "$root/tools/screenshots/xwd2png.py" "$out/check/$shot.xwd" "$out/$shot.png" &&
      echo "screenshot: $out/$shot.png"
  fi
done
rm -rf "$system"
grep -q "] RESULT: passed$" "$out/check/facts.txt" 2>/dev/null && exit 0
echo "FAILED: the package check (container exit status $status)"
exit 1
