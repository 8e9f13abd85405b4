#!/usr/bin/env bash
# Records 10 s of a moving 1920x1080 scene with the composite pipeline and with ffmpeg x11grab +
# libx264 (same preset and bit rates) on one private Xvfb display with a PulseAudio null sink,
# and prints CPU seconds per recorded second, their ratio, dropped frames and peak RSS.
#
#   bench/recording_vs_ffmpeg.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
exec "$here/../scripts/with-services.sh" x11,pulse -- "$build/bench/bench_recording_pipeline"
