# The helpers of the screenshot scripts that drive the station with xdotool (sourced).

# The newest visible window whose title matches, within $2 seconds (default 40).
wait_window() {
  local wid=""
  for _ in $(seq 1 $(( ${2:-40} * 5 ))); do
    wid="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)"
    if [ -n "$wid" ]; then echo "$wid"; return 0; fi
    sleep 0.2
  done
  echo "no window matching '$1' appeared" >&2
  return 1
}

focus() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1" >/dev/null 2>&1 || true
  sleep 0.3
}

typed() {
  xdotool type --delay 40 "$1"
}
