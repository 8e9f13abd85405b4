#!/usr/bin/env bash
# Installs the system packages (when missing) and builds everything into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-test-peers.sh
scripts/install-onnxruntime.sh
# A compiler cache, where installed, makes rebuilds of unchanged sources near free.
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_BUILD_BENCH=ON $launcher ${ORVEL_CMAKE_ARGS:-} >/dev/null
cmake --build build -j"${ORVEL_JOBS:-$(nproc)}"
