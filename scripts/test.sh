#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests on the fake engine, end-to-end tests (label
# e2e) with the real Chromium on a private X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "${BUILD_DIR:-$root/build}"
ctest --output-on-failure --timeout 300 "$@"
