#!/usr/bin/env bash
# Builds and runs the tests under sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer on the
# unit and end-to-end tests (build-asan/), then ThreadSanitizer on the unit tests (build-tsan/: the
# browser's own processes are not ours to instrument, and the end-to-end tests only add them).
#   [LV_SANITIZE_EXCLUDE=<ctest regex>] scripts/sanitize.sh [--address-only | --thread-only] [ctest arguments...]
# Suppressions (scripts/sanitizers/) cover libraries we do not build, never our own code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=all
case "${1:-}" in
  --address-only | --no-thread) mode=address; shift ;;
  --thread-only) mode=thread; shift ;;
esac
"$root/scripts/install-deps.sh"
suppressions=$root/scripts/sanitizers

if [ "$mode" != thread ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:suppressions=$suppressions/asan.supp
  export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  BUILD_DIR=$root/build-asan BUILD_TYPE=Debug "$root/scripts/build.sh" -DLV_SANITIZE=address,undefined -DLV_BUILD_BENCH=OFF
  cd "$root/build-asan"
  # One test sends SIGSEGV itself and expects the default action, which ASan's handler replaces
  # with a report; it runs on its own with that handler off. LV_SANITIZE_EXCLUDE (a ctest regex)
  # leaves out more, where time is short.
  ctest --output-on-failure --timeout 600 -E "LifecycleSignal.*SEGV${LV_SANITIZE_EXCLUDE:+|$LV_SANITIZE_EXCLUDE}" "$@"
  ASAN_OPTIONS=$ASAN_OPTIONS:handle_segv=0 ctest --output-on-failure --timeout 600 -R 'LifecycleSignal.*SEGV' "$@"
fi

if [ "$mode" != address ]; then
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
  BUILD_DIR=$root/build-tsan BUILD_TYPE=Debug "$root/scripts/build.sh" -DLV_SANITIZE=thread -DLV_BUILD_BENCH=OFF
  cd "$root/build-tsan"
  ctest --output-on-failure -L unit --timeout 600 "$@"
fi
