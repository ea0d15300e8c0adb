#!/usr/bin/env bash
# Installs, builds, then runs the reference host: it starts lanternview on the bundled demo page
# and keeps what comes back (frames/latest.png and latest.bmp; --keep-all keeps every frame) while
# printing progress.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
BUILD_TARGETS="lanternview lanternview-host" "$root/scripts/build.sh" > "$root/build-demo.log" 2>&1 || { tail -n 40 "$root/build-demo.log"; exit 1; }
exec "$root/build/bin/lanternview-host" --out "$root/frames" --load "file://$root/pages/demo.html" --seconds "${SECONDS_TO_RUN:-10}" "$@"
