#!/usr/bin/env bash
# Builds and runs every test. Test services (virtual display, audio daemon, session bus) are
# started per test executable by scripts/with-services.sh. Extra arguments go to ctest
# (for example: scripts/test.sh -L capture). ORVEL_JOBS caps build and test parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
# Benchmarks are built by scripts/build.sh alone; the test run skips them to keep CI short.
ORVEL_CMAKE_ARGS="-DORVEL_BUILD_BENCH=OFF ${ORVEL_CMAKE_ARGS:-}" scripts/build.sh
cd build
ctest --output-on-failure -j"${ORVEL_JOBS:-$(nproc)}" "$@"
