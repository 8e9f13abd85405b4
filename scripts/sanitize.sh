#!/usr/bin/env bash
# Builds with a sanitizer into its own folder and runs the tests under it:
#
#   scripts/sanitize.sh address|thread [ctest arguments]
#
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, built into build-asan/
#   thread   ThreadSanitizer, built into build-tsan/
#
# Extra arguments go to ctest (for example -L render); when every -L names a test area, only those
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

# Only the tests of the areas asked for, when each label asked for is an area.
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
  # An anchored label (^camera$) names its area as well.
  name="${label#^}"
  name="${name%$}"
  if [ -f "tests/$name/CMakeLists.txt" ]; then
    targets+=("tests_$name")
    # ctest reads a label as a regular expression: the other areas it matches run too (camera:
    # cameraui, camerarecord), so their tests are built with it.
    for file in tests/*/CMakeLists.txt; do
      area="$(basename "$(dirname "$file")")"
      if [ "$area" != "$name" ] && [[ "$area" =~ $label ]] && grep -q "orvel_area_test(" "$file"; then
        targets+=("tests_$area")
      fi
    done
  else
    all=1
  fi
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
