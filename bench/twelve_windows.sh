#!/usr/bin/env bash
# Runs the twelve-window case (another program maps twelve unpainted windows beneath the open
# panel one after another, each closing the one before) again and again beside a full CPU load,
# each run on fresh services, and prints per run the frames of the composite and the screen feeds
# that show the program, and the frames the capture's last gate held back. Exits 1 when any frame
# showed the program or a run failed.
#
#   bench/twelve_windows.sh [--runs 20] [--load N|--no-load] [--test NAME] [build dir]
#
# --load: stress-ng CPU workers beside the runs (default: one per processor); --test: another
# DesktopInRecording case to repeat.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runs=20
load="$(nproc)"
test=WindowsMappedBeneathThePanelOneAfterAnotherNeverShowIt
build="$here/../build"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --no-load) load=0; shift ;;
    --test) test="$2"; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "twelve_windows.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
build="$(cd "$build" && pwd)"
stress=""
cleanup() { [ -n "$stress" ] && kill "$stress" 2>/dev/null || true; }
trap cleanup EXIT
if [ "$load" -gt 0 ]; then
  stress-ng --cpu "$load" --quiet &
  stress=$!
fi
logs="$(mktemp -d -t twelve-windows.XXXXXX)"
leaks=0 failed=0 held=0
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  status=0
  ORVEL_BINARY_DIR="$build" ORVEL_SOURCE_DIR="$here/.." QT_QPA_PLATFORM=offscreen \
    "$here/../scripts/with-services.sh" x11,wm,tray,dbus,notify,pulse,a11y -- \
    "$build/tests/tests_shell" --gtest_filter="DesktopInRecording.$test" >"$log" 2>&1 || status=$?
  shown=$(awk '/^\[ leak    \]/ { n += $(NF-4) } END { print n + 0 }' "$log")
  kept=$(awk '/^\[ held    \] -?[0-9]+ screen frames held back/ { n += $4 } END { print n + 0 }' "$log")
  leaks=$((leaks + shown)); held=$((held + kept))
  [ "$status" -eq 0 ] || failed=$((failed + 1))
  grabs=$(grep -o 'screen grabs: .*' "$log" | tail -1 || true)
  printf 'run %2d: %s, %d frames showing the program, %d held back by the gate%s\n' "$run" \
    "$([ "$status" -eq 0 ] && echo passed || echo "FAILED (log: $log)")" "$shown" "$kept" "${grabs:+; $grabs}"
done
echo "$runs runs beside stress-ng --cpu $load: $leaks frames showing the program, $held held back, $failed failed"
[ "$leaks" -eq 0 ] && [ "$failed" -eq 0 ]
