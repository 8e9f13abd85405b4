#!/usr/bin/env bash
# Kills recordings with every feed on (SIGKILL, early: 0.3-1.5 s after the composite appears, and
# at random moments), repairs each with the next launch, and prints per kill what the composite, the
# longest feed and each sound feed held at the kill, how far the pictures lagged behind the sound
# then, and what the composite holds after the repair (see kill_repair.py). Exits 1 when a
# recording that held media was lost. Under each kill, what each file's picture and sound lost at
# the kill (on the recording's clock, from the composite's logged time zero); --load N runs N busy
# stress-ng workers beside each recording, --ffmpeg an ffmpeg recording of the same display and
# sound (fragmented every half second) killed at the same moment.
#
#   bench/kill_repair.sh [--early 20] [--random 10] [--seed 73] [--load $(nproc)] [--ffmpeg]
#                        [--ulimit-f KB] [--full-disk MB] [--keep] [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
args=()
build="$here/../build"
while [ $# -gt 0 ]; do
  case "$1" in
    --early|--random|--seed|--ulimit-f|--full-disk|--load) args+=("$1" "$2"); shift 2 ;;
    --keep|--ffmpeg) args+=("$1"); shift ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "kill_repair.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
exec "$here/../scripts/with-services.sh" wm,pulse,dbus,notify -- \
  python3 "$here/kill_repair.py" --binary "$(cd "$build" && pwd)/bin/Tavimo" "${args[@]}"
