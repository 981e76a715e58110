#!/usr/bin/env bash
# Runs the station under a virtual X server and captures its windows as PNG files:
#   first start on an empty data folder: the administrator's first password, the site
#   options and the main window; second start: the sign-in window; then the main window
#   at work, as the start-up builds it, with simulated readers found through the fake
#   discovery service: a reader running tests, the Results tab after an archive, the PRO
#   tab during a protein-test countdown, the data panel after a walk with the Tab key, the
#   sterilizer pick list opened from the incubation tab, the PRO tab past a test's planned
#   total and the status bars at the smallest window size, a result changed after it was
#   stored with its mark, its list of changes and its printed report (drawn by the station's
#   assembly test program); and a reading from the ANALYZE button: the analyzer, the calibration
#   fetcher and this build's scan program on SANE's pnm device, with a demonstration
#   installation (analyzer_demo.py). With --run-station also the main window with a
#   simulated reader that the discovery service found, selected.
# Usage: tools/screenshots/capture.sh [OUTPUT_FOLDER] [--run-station]
#   OUTPUT_FOLDER defaults to out/screenshots. With --run-station the first start goes
#   through scripts/run-station, as the README tells a new user to do (it then uses the
#   checkout's ./data folder, which must not exist yet).
# Needs xvfb, xauth, xdotool, x11-apps, x11-utils and openbox (scripts/install-deps installs them);
# openbox gives the windows their frames and title bars.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="out/screenshots"
via_run_station=0
for arg in "$@"; do
  case "$arg" in
    --run-station) via_run_station=1 ;;
    --inside) ;;
    *) out="$arg" ;;
  esac
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [ "${1:-}" != "--inside" ] && [[ " $* " != *" --inside "* ]]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inside "$@"
fi

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
station="$root/build/app/quorvel"
shots="$root/build/tests/station_app_tests"
if [ $via_run_station -eq 0 ] && { [ ! -x "$station" ] || [ ! -x "$shots" ]; }; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" -j3 --target quorvel station_app_tests >/dev/null
fi

# wait_window, focus, typed
source "$here/xdo.sh"

# The window manager's frame around a window: its ancestor just below the root.
frame_of() {
  local wid="$1" parent root
  root="$(xwininfo -root | awk '/Window id:/ {print $4}')"
  for _ in 1 2 3 4 5 6; do
    parent="$(xwininfo -tree -id "$wid" | awk '/Parent window id:/ {print $4}')"
    if [ -z "$parent" ] || [ "$parent" = "$root" ]; then break; fi
    wid="$parent"
  done
  echo "$wid"
}

shoot() {
  sleep 0.8
  xwd -silent -id "$(frame_of "$1")" -out "$work/shot.xwd"
  /usr/bin/python3 "$here/xwd2png.py" "$work/shot.xwd" "$out/$2"
  echo "captured $out/$2"
}

# The window's own contents without its frame (a frame dump of the reading window stays
# black under the virtual X server).
shoot_client() {
  sleep 0.8
  xwd -silent -id "$1" -out "$work/shot.xwd"
  /usr/bin/python3 "$here/xwd2png.py" "$work/shot.xwd" "$out/$2"
  echo "captured $out/$2"
}

# Ends the station that owns the window (scripts/run-station starts it in a child).
stop_station() {
  local owner
  owner="$(xdotool getwindowpid "$1" 2>/dev/null || echo "$2")"
  kill "$owner" 2>/dev/null || true
  wait "$2" 2>/dev/null || true
}

if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  sleep 1
fi

data="$work/data"
mkdir -p "$data"
export QUORVEL_DATA_DIR="$data"

# ---- first start: administrator password, site options, main window ----
if [ $via_run_station -eq 1 ]; then
  unset QUORVEL_DATA_DIR
  [ -e "$root/data" ] && { echo "$root/data exists already: not a first start" >&2; exit 1; }
  data="$root/data"
  (cd "$root" && scripts/run-station) &
else
  "$station" &
fi
pid=$!

# scripts/run-station builds the whole project first.
first_wait=40
[ $via_run_station -eq 1 ] && first_wait=3600
box="$(wait_window '^Quorvel$' $first_wait)" # the note that the administrator needs a password
signup="$(wait_window '^Enable administrator account$')"
focus "$box"
xdotool key Return
sleep 0.5
focus "$signup"
typed "Adm1n-Quorv"
xdotool key Tab
typed "Adm1n-Quorv"
shoot "$signup" "first-password.png"
xdotool key Return

box="$(wait_window '^Quorvel$')" # the note that the site options come first
focus "$box"
xdotool key Return
options="$(wait_window '^Quorvel : Options$')"
focus "$options"
typed "Hospital San Martin"
xdotool key Tab
typed "Central Sterilization"
xdotool key Tab
typed "Sector B"
xdotool key Tab
typed "Av. Rivadavia 1200"
xdotool key Return
typed "Buenos Aires"
xdotool key Tab
xdotool key Down Down Down
shoot "$options" "options.png"
xdotool key Tab Return
main="$(wait_window 'QUORVEL.*\[ admin \]')"
shoot "$main" "main.png"

if [ $via_run_station -eq 1 ]; then
  # ---- a simulated reader, found through the discovery service ----
  # Started with the command README.md gives; the discovery service that scripts/run-station
  # started lists it (its readers file names 127.0.0.2), and the station takes it.
  (cd "$root" && exec /usr/bin/python3 tools/reader_sim/reader_sim.py --host 127.0.0.2) >"$work/reader_sim.out" 2>&1 &
  sim=$!
  for _ in $(seq 1 600); do
    grep -q "SUCCESFULL ON 127.0.0.2" "$data/quorvel.log" 2>/dev/null && break
    sleep 0.2
  done
  grep -q "SUCCESFULL ON 127.0.0.2" "$data/quorvel.log" || { echo "the station found no reader" >&2; exit 1; }
  sleep 8 # its compatibility probe, session and first reads
  focus "$main"
  xdotool mousemove 535 56 click 1 # the reader selector of the toolbar
  sleep 1
  xdotool key Down Return
  sleep 3
  shoot "$main" "main-reader-selected.png"
  grep "Sondarix listening\|reader 127.0.0.2" "$data/sondarix.log" | sed 's/^/sondarix.log: /'
  kill $sim 2>/dev/null || true
  wait $sim 2>/dev/null || true
fi
stop_station "$main" "$pid"

# ---- second start: sign-in, then a reading from the ANALYZE button ----
# The station runs from a linked copy of the build whose analyzer folder holds a
# demonstration installation (analyzer_demo.py): SANE's pnm device "scans" a prepared
# page for this build's scan program, and the installation settings name it as the scanner.
export QUORVEL_DATA_DIR="$data"
app="$work/app"
cp -al "$root/build/app" "$app" 2>/dev/null || cp -a "$root/build/app" "$app"
rm -rf "$app/main/bin"
/usr/bin/python3 "$here/analyzer_demo.py" "$app/main" "$data" "$work/analyzer" "$root/build/app/pexcrypt"
export QUORVEL_SETTINGS="$work/analyzer/quorvel.ini" SANE_CONFIG_DIR="$work/analyzer/sane"
"$app/quorvel" &
pid=$!
login="$(wait_window '^Quorvel : Sign In$')"
focus "$login"
typed "admin"
xdotool key Tab
typed "Adm1n-Quorv"
shoot "$login" "sign-in.png"
xdotool key Return
main="$(wait_window 'QUORVEL.*\[ admin \]')"
shoot "$main" "main-after-sign-in.png"
focus "$main"
xdotool mousemove 410 92 click 1 # the Pexandro tab
sleep 1
shoot "$main" "pexandro-tab.png"
xdotool mousemove 640 356 click 1 # ANALYZE, in the middle of the Scan page
reading="$(wait_window '^Cleaning Indicators$' 120)" # the demonstration's washer strip
sleep 3 # the picture and the readout are drawn after the window shows
shoot_client "$reading" "analyze-reading.png"
echo "status file: $(cat "$data/reading_results/Scanner_process.txt")"
ls "$data/reading_results" "$data/to_export" | sed 's/^/result files: /'
grep "scanned" "$data/scan.log" | sed 's/^/scan.log: /'
focus "$reading"
xdotool key Escape
sleep 1
stop_station "$main" "$pid"
unset QUORVEL_SETTINGS SANE_CONFIG_DIR

# ---- the main window at work ----
QUORVEL_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb "$shots" --gtest_filter='StationScreens.*' --gtest_brief=1 \
  | grep '^captured '
