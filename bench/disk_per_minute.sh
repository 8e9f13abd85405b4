#!/usr/bin/env bash
# Bytes per recorded minute of every file a recording writes, on a still desktop, typing in a
# terminal and a full-screen video (see disk_per_minute.py), on a private display and PulseAudio.
#
#   bench/disk_per_minute.sh [--seconds 20] [--quality 1080p] [--scenes still,typing,video] [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
args=()
build="$here/../build"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds|--quality|--scenes) args+=("$1" "$2"); shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
exec "$here/../scripts/with-services.sh" wm,pulse -- \
  python3 "$here/disk_per_minute.py" --binary "$(cd "$build" && pwd)/bin/Tavimo" "${args[@]}"
