#!/usr/bin/env bash
# Builds and runs the tests under sanitizers: address + undefined (unit and end-to-end), then
# thread (unit tests only: the browser's own processes are not ours to instrument).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
BUILD_DIR=$root/build-asan BUILD_TYPE=Debug "$root/scripts/build.sh" -DLV_SANITIZE=address,undefined -DLV_BUILD_BENCH=OFF
(cd "$root/build-asan" && ctest --output-on-failure --timeout 600)
if [ "${1:-}" != "--no-thread" ]; then
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  BUILD_DIR=$root/build-tsan BUILD_TYPE=Debug "$root/scripts/build.sh" -DLV_SANITIZE=thread -DLV_BUILD_BENCH=OFF
  (cd "$root/build-tsan" && ctest --output-on-failure -L unit --timeout 600)
fi
