#!/usr/bin/env bash
# Builds with a sanitizer into its own folder and runs the tests under it:
#
#   scripts/sanitize.sh address|thread [ctest arguments]
#
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, built into build-asan/
#   thread   ThreadSanitizer, built into build-tsan/
#
# Extra arguments go to ctest (for example -L render); when every -L matches test areas alone, only those
# areas' tests (and what they run) are built. Each process the tests start, the program included,
# writes its reports to <build>/sanitizer-reports/; they are printed at the end and any report
# fails the run, as a failing test does. Suppressions, for third-party code only, are in
# scripts/sanitizers/. ORVEL_JOBS caps build and test parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

kind="${1:-}"
case "$kind" in
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "usage: scripts/sanitize.sh address|thread [ctest arguments]" >&2; exit 2 ;;
esac
shift

# Only the tests of the areas asked for, when each label asked for matches areas alone.
targets=()
all=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  label=""
  case "${args[$i]}" in
    -L|--label-regex) label="${args[$((i + 1))]:-}" ;;
    -L*) label="${args[$i]#-L}" ;;
    -R|-E|-I|--tests-regex|--exclude-regex|-LE|--label-exclude) all=1 ;;
    *) continue ;;
  esac
  [ -z "$label" ] && continue
  # ctest reads a label as a regular expression over each test's labels: its area and the services
  # it starts, and any it is given besides. Every area it matches is built (^camera$ also matches
  # cameraui and camerarecord; ^(camera|shell)$ names two); one that matches a service, or no
  # area, needs the whole suite.
  matched=0
  for file in tests/*/CMakeLists.txt; do
    grep -q "orvel_area_test(" "$file" || continue
    area="$(basename "$(dirname "$file")")"
    # Labels an area's test is given besides its name (cameraui is also "camera").
    for name in "$area" $(sed -n 's/.*APPEND PROPERTY LABELS \([a-z0-9_ ]*\).*/\1/p' "$file"); do
      if [[ "$name" =~ $label ]]; then
        targets+=("tests_$area")
        matched=1
        break
      fi
    done
    for service in $(sed -n 's/.*orvel_area_test([^ ]* SERVICES \([a-z0-9 ]*\).*/\1/p' "$file"); do
      [[ "$service" =~ $label ]] && all=1
    done
  done
  [ "$matched" = 0 ] && all=1
done
[ "${#targets[@]}" -eq 0 ] && all=1
[ "$all" = 1 ] && targets=()

ORVEL_BUILD_DIR="$dir" ORVEL_TARGETS="${targets[*]:-}" \
  ORVEL_CMAKE_ARGS="-DORVEL_SANITIZE=$kind -DORVEL_BUILD_BENCH=OFF ${ORVEL_CMAKE_ARGS:-}" scripts/build.sh

reports="$root/$dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
supp="$root/scripts/sanitizers"
# Leak checking is off: the toolkit, fontconfig and the GL driver keep their process-wide state
# to exit by design, and those reports would bury the ones that matter here.
if [ "$kind" = address ]; then
  export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=0:strict_init_order=1:check_initialization_order=1"
  export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=0:suppressions=$supp/ubsan.supp"
else
  # die_after_fork=0: the tests start helper programs (QProcess) from threaded processes; the child
  # only execs.
  export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:halt_on_error=0:die_after_fork=0:suppressions=$supp/tsan.supp"
fi

cd "$dir"
status=0
ctest --output-on-failure -j"${ORVEL_JOBS:-$(nproc)}" "$@" || status=$?
shopt -s nullglob
found=("$reports"/*)
if [ "${#found[@]}" -gt 0 ]; then
  echo "---- sanitizer reports ----"
  for f in "${found[@]}"; do
    echo "== $f"
    cat "$f"
  done
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
