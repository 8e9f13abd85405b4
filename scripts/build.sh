#!/usr/bin/env bash
# Installs the system packages (when missing) and builds into build/: everything (the program,
# tests and benchmarks, with the test packages and peers), or with --program only the program and
# the library it loads, from the packages the program needs. Either way ONNX Runtime, which the
# program loads for the camera's background effects, is installed beside the build.
# ORVEL_BUILD_DIR names another build folder (default build/), ORVEL_TARGETS builds only those
# targets.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--program" ]; then
  scripts/install-deps.sh
  parts="-DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_BENCH=OFF"
  targets="--target Tavimo"
else
  scripts/install-deps.sh --tests
  scripts/install-test-peers.sh
  parts="-DORVEL_BUILD_TESTS=ON -DORVEL_BUILD_BENCH=ON"
  targets="${ORVEL_TARGETS:+--target ${ORVEL_TARGETS}}"
fi
dir="${ORVEL_BUILD_DIR:-build}"
# The runtime comes from the npm registry while the compiler runs; the build copies it beside the library once
# it is there (the OrvelOnnxRuntime target, run again below).
onnx_log=$(mktemp)
scripts/install-onnxruntime.sh >"$onnx_log" 2>&1 &
onnx_pid=$!
# A compiler cache, where installed, makes rebuilds of unchanged sources near free. The
# precompiled header would otherwise make it miss: it needs these two sloppinesses.
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
fi
status=0
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $parts $launcher ${ORVEL_CMAKE_ARGS:-} >/dev/null \
  && cmake --build "$dir" -j"${ORVEL_JOBS:-$(nproc)}" $targets || status=$?
onnx_status=0
wait "$onnx_pid" || onnx_status=$?
cat "$onnx_log"
rm -f "$onnx_log"
[ "$status" -eq 0 ] || exit "$status"
[ "$onnx_status" -eq 0 ] || exit "$onnx_status"
cmake --build "$dir" --target OrvelOnnxRuntime >/dev/null
