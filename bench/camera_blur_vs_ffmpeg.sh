#!/usr/bin/env bash
# The camera background's blur against ffmpeg's gblur at sigma 14 on the same 720p and 1080p
# frames, both on one core: the raw blur at full size, and the effect's whole blurred frame (a
# reduced-size blur, the mask scaled up and the blend). Needs -DORVEL_BUILD_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
core="${ORVEL_BENCH_CORE:-2}"
for size in 1280x720 1920x1080; do
  start=$(date +%s.%N)
  taskset -c "$core" ffmpeg -v error -threads 1 -filter_threads 1 -f lavfi -i "testsrc2=size=$size:rate=30" \
    -frames:v 100 -vf "format=bgra,gblur=sigma=14" -f null -
  end=$(date +%s.%N)
  echo "ffmpeg gblur sigma 14 $size: $(echo "($end - $start) * 1000 / 100" | bc -l | cut -c1-6) ms per frame (decode of testsrc2 included)"
done
taskset -c "$core" build/bench/bench_CameraEffectsBench --benchmark_filter='BM_Blur/|BM_BlurFrameWithoutSegmentation'
