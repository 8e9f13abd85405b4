#!/usr/bin/env bash
# Builds and runs every test. Test services (virtual display, audio daemon, session bus) are
# started per test executable by scripts/with-services.sh. Extra arguments go to ctest
# (for example: scripts/test.sh -L capture). ORVEL_JOBS caps build and test parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
# Benchmarks are built by scripts/build.sh alone; the test run skips them to keep CI short.
ORVEL_CMAKE_ARGS="-DORVEL_BUILD_BENCH=OFF ${ORVEL_CMAKE_ARGS:-}" scripts/build.sh
cd build
status=0
ctest --output-on-failure -j"${ORVEL_JOBS:-$(nproc)}" "$@" || status=$?
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
    # The full output is long; repeat each failed assertion last, where a reader looks first.
    echo "---- failed assertions ----"
    grep -E -A4 '^[^ ]+\.(cpp|h):[0-9]+: Failure|\[  FAILED  \] [A-Za-z]' Testing/Temporary/LastTest.log | head -200 || true
fi
exit "$status"
