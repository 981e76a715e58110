#!/usr/bin/env bash
# Pictures of the station's windows on the smallest screen a department still has, under a
# virtual X server of 1024 x 768: the main window and each of its pages (each list also with
# the filters of "Show more"), the reading window of each product line, and every window
# that the start and the main window's commands open, the report preview among them, at the
# station's font and at 1.25 times it ("-at-1.25" in the name), and with the desktop at
# 125 % (QT_SCALE_FACTOR=1.25, a device pixel ratio of 1.25: "-at-dpr-1.25"). The tests
# that measure the same windows take them (station_windows_fit_tests: StationWindowsFit,
# ReadingWindowFit); they fail, and the script with them, where a window or a text does not
# fit.
# Usage: tools/screenshots/small_screen.sh [OUTPUT_FOLDER]
#   OUTPUT_FOLDER defaults to out/screenshots-small. docs/images/small-screen/ keeps the
#   pictures at the station's font and at 125 %.
# Needs xvfb and xauth (scripts/install-deps installs them).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="out/screenshots-small"
for arg in "$@"; do
  case "$arg" in
    --inside) ;;
    *) out="$arg" ;;
  esac
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [[ " $* " != *" --inside "* ]]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" --inside "$@"
fi

fit_tests="$root/build/tests/station_windows_fit_tests"
if [ ! -x "$fit_tests" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" -j3 --target station_windows_fit_tests >/dev/null
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
export QUORVEL_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb
# Runs the fit tests at the desktop's scaling `factor`; what they say beyond their pictures
# goes to stderr when they fail.
shoot_at() {
  if ! QT_SCALE_FACTOR="$1" "$fit_tests" --gtest_filter='StationWindowsFit.*:ReadingWindowFit.*' --gtest_brief=1 \
    >"$log" 2>&1; then
    status=1
    grep -v '^captured ' "$log" >&2 || true
  fi
  grep '^captured ' "$log" || true
}
shoot_at 1
shoot_at 1.25
exit $status
