#!/usr/bin/env bash
# The tray program's launch and "My Recordings" over a library of N recordings (default 10000, ten
# files each) beside an empty recordings folder, on a private display with a system tray, session
# bus and PulseAudio (see library_open.py).
#
#   bench/library_open.sh [--library 10000] [--opens] [--perf DIR] [build dir]
#
# --opens also counts, with strace, the files a launch opens in the recordings folder; --perf DIR
# records the large library's opening with perf into DIR.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
args=()
build="$here/../build"
while [ $# -gt 0 ]; do
  case "$1" in
    --library) args+=("$1" "$2"); shift 2 ;;
    --opens) args+=("$1"); shift ;;
    --perf) mkdir -p "$2"; args+=("$1" "$(cd "$2" && pwd)"); shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "library_open.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
exec "$here/../scripts/with-services.sh" tray,dbus,pulse -- \
  python3 "$here/library_open.py" --binary "$(cd "$build" && pwd)/bin/Tavimo" "${args[@]}"
