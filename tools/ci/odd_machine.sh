#!/usr/bin/env bash
# Runs a command (the test suite) as on an odd, installed workstation, to find a test that
# depends on what runs or lies on the machine. In a mount and network namespace of its own
# (root only), with /etc and /var/lib overlaid so that nothing of the machine changes:
#   - the package's discovery service answers on 127.0.0.1:13013 (beside_sondarix.sh) and
#     systemd says Sondarix runs (a systemctl in front of PATH; a start or stop it is asked
#     for fails the run);
#   - an installed site: /etc/quorvel/quorvel.ini and /var/lib/quorvel (which must stay as
#     they are);
#   - SANE lists its test, net and pnm backends (/etc/sane.d/dll.conf);
#   - the time zone Pacific/Chatham (+12:45, with its own summer time);
#   - a German locale (built with localedef), a home folder that does not exist, a
#     display nobody serves, and the station's own variables naming the site's settings
#     and data folder (QUORVEL_SETTINGS, QUORVEL_DATA_DIR).
#
# Usage: odd_machine.sh BUILD_DIR COMMAND...
#   tools/ci/odd_machine.sh build-dev ctest --test-dir build-dev -j3 --output-on-failure
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
shift
[ "$(id -u)" -eq 0 ] || { echo "odd_machine: needs root (namespaces, overlays)" >&2; exit 77; }

if [ "${QUORVEL_ODD_MACHINE:-}" != inside ]; then
  work="$(mktemp -d /tmp/quorvel-odd-machine.XXXXXX)"
  status=0
  QUORVEL_ODD_MACHINE=inside QUORVEL_ODD_WORK="$work" \
    unshare -m -n --propagation private -- bash "$0" "$build" "$@" || status=$?
  rm -rf "$work"
  exit "$status"
fi

work="$QUORVEL_ODD_WORK"
for d in etc var/lib; do
  mkdir -p "$work/upper/$d" "$work/work/$d"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/upper/$d,workdir=$work/work/$d" "/$d"
done
ln -sf /usr/share/zoneinfo/Pacific/Chatham /etc/localtime
echo Pacific/Chatham >/etc/timezone
mkdir -p /etc/sane.d
printf 'test\nnet\npnm\n' >/etc/sane.d/dll.conf
printf 'connect_timeout = 1\n192.0.2.1\n' >/etc/sane.d/net.conf
mkdir -p /etc/quorvel /var/lib/quorvel
printf 'DataDir = /var/lib/quorvel\nDatabasePassPhrase = the-site-s-own\nReaderPort = 24\n' >/etc/quorvel/quorvel.ini
echo "the site's own" >/var/lib/quorvel/marker
site() { find /etc/quorvel /var/lib/quorvel -printf '%p %s %T@\n' | sort; }
site >"$work/site-before"

mkdir -p "$work/bin" "$work/locales"
cat >"$work/bin/systemctl" <<EOF
#!/bin/sh
case "\$*" in
  *is-active*Sondarix*) exit 0 ;;
  *start*|*stop*|*reload*|*restart*) echo "\$*" >>"$work/systemctl-requests"; exit 0 ;;
esac
exec /usr/bin/systemctl "\$@"
EOF
chmod +x "$work/bin/systemctl"
localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1 || true

status=0
env -u TZ -u SANE_CONFIG_DIR -u XDG_RUNTIME_DIR \
  QUORVEL_SETTINGS=/etc/quorvel/quorvel.ini QUORVEL_DATA_DIR=/var/lib/quorvel \
  HOME="/nonexistent/a home" LANG=de_DE.UTF-8 LANGUAGE=de LOCPATH="$work/locales" DISPLAY=:99 \
  PATH="$work/bin:$PATH" bash "$here/beside_sondarix.sh" "$build" "$@" || status=$?

site >"$work/site-after"
if ! diff "$work/site-before" "$work/site-after" >&2; then
  echo "odd_machine: the run changed the site's /etc/quorvel or /var/lib/quorvel" >&2
  [ "$status" -ne 0 ] || status=1
fi
if [ -s "$work/systemctl-requests" ]; then
  echo "odd_machine: the run asked systemd to start or stop a service:" >&2
  cat "$work/systemctl-requests" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
