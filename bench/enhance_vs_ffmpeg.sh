#!/usr/bin/env bash
# Speech enhancement of a 10-minute and a 60-minute recording against ffmpeg's afftdn+loudnorm.
# Needs a build with -DORVEL_BUILD_BENCH=ON (target bench_EnhanceBench), espeak-ng and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
for minutes in 10 60; do
  build/bench/bench_EnhanceBench "$minutes"
done
