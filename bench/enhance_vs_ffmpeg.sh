#!/usr/bin/env bash
# Speech enhancement of a 10-minute and a 60-minute recording against ffmpeg's afftdn+loudnorm.
# Needs a build with -DORVEL_BUILD_BENCH=ON (target bench_EnhanceBench), espeak-ng and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
for minutes in 10 60; do
  build/bench/bench_EnhanceBench "$minutes"
done
# The neural suppressor's path (features, chunked inference, overlap-add) with the contract model,
# when ONNX Runtime and python3-onnx are installed.
model=$(mktemp --suffix=.onnx)
trap 'rm -f "$model"' EXIT
if [ -x /usr/bin/python3 ] && /usr/bin/python3 tests/enhance/contract_model.py "$model" 2>/dev/null; then
  build/bench/bench_EnhanceBench 60 "" "$model"
fi
