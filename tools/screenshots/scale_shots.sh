#!/usr/bin/env bash
# The station at a decade of results, under a virtual X server: the splash window during
# the start's upgrade of a version-20 database of 1,000,000 results (its step and progress
# bar, pictured every few seconds), with the log lines of the steps; then, on the database
# it upgraded, the Results tab sorted by a column and taken to its last row, then searched
# for one operator's results and taken to their end.
# Usage: tools/screenshots/scale_shots.sh [OUTPUT_FOLDER] [RESULTS]
#   OUTPUT_FOLDER defaults to out/screenshots, RESULTS to 1000000. The version-20 database
#   comes from the bench cache (build/bench/cache, or $QUORVEL_BENCH_CACHE), which
#   bench/run_scale.py fills; it is made there when missing. The work folder lies in the
#   cache too (the database and its copies take a few GB) and is removed at the end.
# Needs xvfb, xdotool, x11-apps, x11-utils and openbox (scripts/install-deps installs them).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="out/screenshots"
results=1000000
args=()
for arg in "$@"; do
  case "$arg" in
    --inside) ;;
    *) args+=("$arg") ;;
  esac
done
[ ${#args[@]} -ge 1 ] && out="${args[0]}"
[ ${#args[@]} -ge 2 ] && results="${args[1]}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [[ " $* " != *" --inside "* ]]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inside "$@"
fi

cache="${QUORVEL_BENCH_CACHE:-$root/build/bench/cache}"
v20="$cache/v20-$results.db"
if [ ! -f "$v20" ]; then
  "$root/build/bench/bench_database" --results="$results" --benchmark_filter=none >/dev/null
fi
work="$(mktemp -d "$cache/shots-XXXXXX")"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
station="$root/build/app/quorvel"

# wait_window, focus, typed
source "$here/xdo.sh"

screen() {
  xwd -silent -root -out "$work/shot.xwd"
  /usr/bin/python3 "$here/xwd2png.py" "$work/shot.xwd" "$out/$1"
  echo "captured $out/$1"
}

if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  sleep 1
fi

# ---- the upgrade of a decade of results, on the splash window ----
data="$work/data"
mkdir -p "$data"
cp "$v20" "$data/quorvelp.db"
export QUORVEL_DATA_DIR="$data"
"$station" &
pid=$!
for _ in $(seq 1 600); do
  grep -q "Database work of the start planned for" "$data/quorvel.log" 2>/dev/null && break
  sleep 0.2
done
sleep 3
shot=1
# A picture every 20 seconds while the work runs; the box that follows it ends the series.
while ! grep -q "List indexes of IND_QUIMICOS_RESULTS made\|UpgradeSchema_v.* : FAILURE" "$data/quorvel.log"; do
  screen "upgrade-splash-$shot.png"
  shot=$((shot + 1))
  for _ in $(seq 1 100); do
    grep -q "List indexes of IND_QUIMICOS_RESULTS made" "$data/quorvel.log" && break
    sleep 0.2
  done
done
grep -E "Database work of the start planned|UpgradeSchema_v[0-9]+ took|List indexes of .* made" "$data/quorvel.log" \
  | sed 's/^/quorvel.log: /'

# ---- the Results tab of the upgraded database ----
# Into the grid, then to its last row, and back to its first column.
to_the_end() {
  xdotool mousemove 640 500 click 1
  sleep 1
  xdotool key ctrl+End
  sleep 3
  xdotool key Home
  sleep 2
}
box="$(wait_window '^Quorvel$' 120)" # the note that the administrator needs a password
signup="$(wait_window '^Enable administrator account$')"
focus "$box"
xdotool key Return
sleep 0.5
focus "$signup"
typed "Adm1n-Quorv"
xdotool key Tab
typed "Adm1n-Quorv"
xdotool key Return
main="$(wait_window 'QUORVEL.*\[ admin \]' 120)"
focus "$main"
sleep 2
xdotool mousemove "${RESULTS_TAB_X:-175}" "${RESULTS_TAB_Y:-92}" click 1 # the Results tab
sleep 2
screen "results-1m-first.png"
# The title of the Batch column (at 1280 x 800), clicked twice: descending.
xdotool mousemove "${BATCH_TITLE_X:-971}" "${BATCH_TITLE_Y:-225}" click 1
sleep 3
xdotool click 1
sleep 3
to_the_end
screen "results-1m-sorted-end.png"
# A search in the filter panel: one operator's results, in the order of the sort list, to their end.
xdotool mousemove "${OPERATOR_EDIT_X:-505}" "${OPERATOR_EDIT_Y:-136}" click 1
sleep 0.5
typed "operator3"
xdotool mousemove "${APPLY_FILTER_X:-864}" "${APPLY_FILTER_Y:-136}" click 1
sleep 3
to_the_end
screen "results-1m-searched-end.png"
grep -E "Error|Warning" "$data/quorvel.log" | tail -5 | sed 's/^/quorvel.log: /' || true
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
