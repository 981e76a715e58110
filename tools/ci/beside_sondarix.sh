#!/usr/bin/env bash
# Runs a command (the test suite) as on a workstation where the package's discovery service
# runs: in a network of its own (`unshare -n`: loopback, and an address on a link that
# leads nowhere) where the build's own Sondarix answers on the default endpoint
# 127.0.0.1:13013 and lists the readers of a readers file.
# No test may depend on it: every test that wants a discovery service starts its own on a
# port of its own, and every other one expects none on an endpoint where nothing answers.
# The service must still answer when the command ends (else the run fails: the command
# took its port or ended it).
#
# Without the rights for a network namespace (not root) the command runs as it is, and
# says so.
#
# Usage: beside_sondarix.sh BUILD_DIR [--empty] COMMAND...
#   --empty   an empty readers file (the service answers "NONE")
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
empty=no
if [ "${1:-}" = --empty ]; then
  empty=yes
  shift
fi

if [ "${QUORVEL_BESIDE_SONDARIX:-}" != inside ]; then
  # The whole set-up is tried first (a namespace, and its loopback up), so that a machine
  # that allows one but not the other still runs the command.
  why=""
  if [ "$(id -u)" -ne 0 ]; then
    why="it needs root"
  elif ! command -v ip >/dev/null 2>&1; then
    why="the ip command (iproute2) is missing"
  elif ! unshare -n true 2>/dev/null; then
    why="this machine refuses a network namespace"
  elif ! unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
    why="a network namespace's loopback cannot be set up here"
  fi
  if [ -n "$why" ]; then
    echo "beside_sondarix: no network of its own ($why): the command runs without a second discovery service" >&2
    exec "$@"
  fi
  args=("$build")
  [ "$empty" = yes ] && args+=(--empty)
  exec env QUORVEL_BESIDE_SONDARIX=inside unshare -n -- bash "$0" "${args[@]}" "$@"
fi

ip link set lo up
# A workstation has an address on its network besides loopback (the link tests use it):
# one of the documentation's (RFC 5737), on a link of its own that leads nowhere.
if ip link add quorvel0 type veth peer name quorvel1 2>/dev/null \
  && ip addr add 198.51.100.10/24 dev quorvel0 && ip link set quorvel0 up; then
  ip link set quorvel1 up 2>/dev/null || true
fi
work="$(mktemp -d /tmp/quorvel-beside-sondarix.XXXXXX)"
service=""
cleanup() {
  if [ -n "$service" ]; then
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$empty" = yes ]; then
  : >"$work/readers.conf"
else
  printf '%s\n' '# The readers of the workstation, as a site lists them.' \
    '127.0.0.2   KEx12      Workstation reader' \
    '127.0.0.3   QX3676WL   Sterilization left' \
    'ttyUSB0     TEKUPRO    Washer room' >"$work/readers.conf"
fi
# The readers are listed as the file gives them: nothing answers at their addresses here.
printf '%s\n' 'DiscoveryHost = 127.0.0.1' 'DiscoveryPort = 13013' "ReadersFile = $work/readers.conf" \
  'IdentityProbe = no' 'StateFile =' >"$work/sondarix.ini"

refresh() { timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/13013 && printf Refresh >&3 && cat <&3' 2>/dev/null; }
"$build/app/Sondarix" --config "$work/sondarix.ini" 2>"$work/sondarix.log" &
service=$!
for _ in $(seq 100); do
  reply="$(refresh || true)"
  [ -n "$reply" ] && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.1
done
if [ -z "${reply:-}" ]; then
  cat "$work/sondarix.log" >&2
  echo "beside_sondarix: the build's Sondarix does not answer on 127.0.0.1:13013" >&2
  exit 1
fi
echo "beside_sondarix: another discovery service answers on 127.0.0.1:13013: $(echo "$reply" | tr '\t' '|' | tr -d '\r' | tr '\n' ' ')" >&2

status=0
"$@" || status=$?

if ! kill -0 "$service" 2>/dev/null || [ "$(refresh || true)" != "$reply" ]; then
  cat "$work/sondarix.log" >&2
  echo "beside_sondarix: the discovery service on 127.0.0.1:13013 stopped answering as it did during the run" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
