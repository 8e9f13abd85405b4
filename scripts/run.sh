#!/usr/bin/env bash
# Builds the program and runs its main job. Without an X display it runs on a private virtual
# display with an audio daemon, so it works on a bare machine too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/Tavimo --quit-after-launch "$@"
else
  exec scripts/with-services.sh wm,pulse -- build/bin/Tavimo --quit-after-launch "$@"
fi
