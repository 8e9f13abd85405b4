#!/usr/bin/env bash
# Installs the system packages (when missing) and builds into build/: everything (the program,
# tests and benchmarks, with the test packages and peers), or with --program only the program and
# the library it loads, from the packages the program needs. ORVEL_BUILD_DIR names another build
# folder (default build/), ORVEL_TARGETS builds only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--program" ]; then
  scripts/install-deps.sh
  parts="-DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_BENCH=OFF"
  targets="--target Tavimo"
else
  scripts/install-deps.sh --tests
  scripts/install-test-peers.sh
  scripts/install-onnxruntime.sh
  parts="-DORVEL_BUILD_TESTS=ON -DORVEL_BUILD_BENCH=ON"
  targets="${ORVEL_TARGETS:+--target ${ORVEL_TARGETS}}"
fi
dir="${ORVEL_BUILD_DIR:-build}"
# A compiler cache, where installed, makes rebuilds of unchanged sources near free.
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $parts $launcher ${ORVEL_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"${ORVEL_JOBS:-$(nproc)}" $targets
