#!/usr/bin/env bash
# Runs the tester's case again and again beside a full CPU load: recording from the tray with the
# panel open (its camera preview on), players' windows of another program (ffplay playing a plain
# colour, 2.2 s each) come and go over the panel and beneath it while another window goes to and
# fro across it, over and beneath; the program repaints its own windows right before every grab and
# the capture's last gate is off, so only the grab keeps the program out of the frames. Prints per
# run the frames of the composite and the screen feeds that show the program, and the stop's
# "screen grabs" line (the server held per grab, the grab's CPU and wall time, frames not made).
# Exits 1 when any frame showed the program or a run failed.
#
#   bench/windows_across_panel.sh [--runs 20] [--load N|--no-load] [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --runs|--load) args+=("$1" "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
exec "$here/twelve_windows.sh" --test WindowsOfAnotherProgramOverBeneathAndAcrossThePanelNeverShowIt "${args[@]}"
