#!/usr/bin/env bash
# Builds the program, records five seconds of the screen from its command line and lists what was
# written. Without an X display it records a private virtual display with a moving window; without
# a running audio daemon it starts a private one, so it works on a bare machine too.
# Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=5

# The recording itself, on whatever display and audio daemon the environment now has.
record() {
  if [ "${ORVEL_RUN_PRIVATE_DISPLAY:-}" = 1 ]; then
    # Something to watch on the private display: a ticking clock that wanders, and a pointer
    # that circles it.
    xclock -update 1 -geometry 240x240+200+150 >/dev/null 2>&1 &
    local wid
    wid="$(timeout 10 xdotool search --sync --class XClock | head -n 1)" || true
    (
      step=0
      while :; do
        x=$(( 200 + (step * 12) % 1200 )); y=$(( 150 + (step * 5) % 500 ))
        xdotool windowmove "$wid" "$x" "$y" mousemove $(( x + 120 )) $(( y + 120 )) >/dev/null 2>&1 || true
        step=$(( step + 1 ))
        sleep 0.05
      done
    ) &
    trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
  fi

  local status=0 output
  output="$(build/bin/Tavimo --record-for "$seconds" "$@")" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "The recording failed (status $status)." >&2
    return "$status"
  fi
  local composite="${output##*$'\n'}"
  local base="${composite%.mp4}"
  echo "Recorded: $composite"
  echo
  echo "Files written (bytes, links, name):"
  local f
  for f in "$base".*; do
    printf '%12s  %s  %s\n' "$(stat -c %s "$f")" "$(stat -c %h "$f")" "$(basename "$f")"
  done
  if command -v ffprobe >/dev/null 2>&1; then
    echo
    echo "Composite:"
    ffprobe -v error -show_entries format=duration:stream=codec_type,codec_name,profile,width,height,sample_rate,channels \
      -of compact=p=0 "$composite" | sed 's/^/  /'
  fi
}

if [ "${1:-}" = "--record-stage" ]; then
  shift
  record "$@"
  exit
fi

# Only the program and the library it loads: the tests, benchmarks and their peers come with
# scripts/test.sh.
scripts/build.sh --program

services=()
if [ -z "${DISPLAY:-}" ]; then
  services+=(wm)
  export ORVEL_RUN_PRIVATE_DISPLAY=1
fi
if ! pactl info >/dev/null 2>&1; then
  services+=(pulse)
fi
if [ "${#services[@]}" -eq 0 ]; then
  record "$@"
else
  exec scripts/with-services.sh "$(IFS=,; echo "${services[*]}")" -- "$PWD/scripts/run.sh" --record-stage "$@"
fi
