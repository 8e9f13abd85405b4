#!/usr/bin/env bash
# Installs the system packages (when missing) and builds everything into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_BUILD_BENCH=ON ${ORVEL_CMAKE_ARGS:-} >/dev/null
cmake --build build -j"$(nproc)"
