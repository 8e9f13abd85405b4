#!/usr/bin/env bash
# The camera background's blur against ffmpeg's gblur at sigma 14 on the same 720p and 1080p
# frames, all on one core and in one run (the machine may be shared: compare only within a run):
# ffmpeg with and without gblur (the difference is gblur alone, without making the test
# picture), our full-size blur, and the effect's whole blurred frame (the frame shrunk by 4 in
# block means, blurred, scaled back up bilinearly, the mask scaled up and the blend), then the
# steps of that frame one by one. Needs -DORVEL_BUILD_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
core="${ORVEL_BENCH_CORE:-2}"
frames=100
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
per_frame() { # filter size -> ms per frame
  local start end
  start=$(date +%s.%N)
  taskset -c "$core" ffmpeg -v error -threads 1 -filter_threads 1 -f lavfi -i "testsrc2=size=$2:rate=30" \
    -frames:v "$frames" -vf "$1" -f null -
  end=$(date +%s.%N)
  echo "($end - $start) * 1000 / $frames" | bc -l
}
for size in 1280x720 1920x1080; do
  with=$(per_frame "format=bgra,gblur=sigma=14" "$size")
  without=$(per_frame "format=bgra" "$size")
  printf 'ffmpeg %s: with gblur sigma 14 %.1f ms per frame, without %.1f ms, gblur alone %.1f ms\n' \
    "$size" "$with" "$without" "$(echo "$with - $without" | bc -l)"
done
# The whole frame with segmentation needs ONNX Runtime (scripts/install-onnxruntime.sh).
LD_LIBRARY_PATH="$PWD/third_party/onnxruntime/runtime${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  taskset -c "$core" build/bench/bench_CameraEffectsBench \
  --benchmark_filter='BM_Blur/|BM_BlurFrameWithoutSegmentation|BM_WholeBlurFrame|BM_Segmentation|BM_MaskScale|BM_ShrinkBy4|BM_SmallBlur|BM_GrowBy4'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
