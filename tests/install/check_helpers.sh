# Shared by the checks that run inside a container (systemd_check_inside.sh,
# package_check_inside.sh): sourced from /run/check/helpers.sh.

# The facts file: one fact a line, "RESULT: passed" last when every fact holds. `fact` is
# the check's own; `journal` names what the check keeps of the container's journal.
facts=/run/check/facts.txt
: >"$facts"
finish() {
  journalctl --no-pager -b "${journal[@]}" >/run/check/journal.txt 2>&1
  fact "RESULT: $1"
  exit 0
}
fail() {
  fact "FAILED: $*"
  finish failed
}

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
