#!/usr/bin/env bash
# Records N seconds with the whole program (`Tavimo --record-for`, default settings, then with a
# synthetic camera, then through the tray program with its panel open over the desktop) beside
# ffmpeg x11grab + libx264 on one private display and PulseAudio, and prints frames, gaps, CPU,
# memory and start-up times per run (see whole_program.py). The default recording runs a second
# time with --library N earlier recordings (default 10000, ten files each) in its folder.
#
#   bench/whole_program.sh [--seconds 30] [--load 4] [--library 10000] [--no-camera] [--no-panel] [--kill-at 2.5] [--keep] [--perf DIR] [--smaps DIR] [build dir]
#
# --load N starts N busy CPU workers (stress-ng) for the whole run. The machine may be shared:
# compare each run with the ffmpeg run of the same invocation, not with numbers from elsewhere.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
args=()
build="$here/../build"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds|--load|--kill-at|--library) args+=("$1" "$2"); shift 2 ;;
    --perf|--smaps) mkdir -p "$2"; args+=("$1" "$(cd "$2" && pwd)"); shift 2 ;;
    --no-camera|--no-panel|--keep) args+=("$1"); shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "whole_program.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
exec "$here/../scripts/with-services.sh" wm,pulse -- \
  python3 "$here/whole_program.py" --binary "$(cd "$build" && pwd)/bin/Tavimo" "${args[@]}"
