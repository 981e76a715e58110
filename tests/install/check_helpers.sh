# Shared by the checks that run inside a container (systemd_check_inside.sh,
# package_check_inside.sh): sourced from /run/check/helpers.sh.

# Waits up to $1 tenths of a second for the command that follows to succeed.
within() {
  local tenths="$1"
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
active() { systemctl is-active --quiet Sondarix; }
# The discovery service's reply to "Refresh" on its endpoint.
refresh() { timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/13013 && printf Refresh >&3 && cat <&3' 2>/dev/null; }
