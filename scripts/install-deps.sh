#!/usr/bin/env bash
# Installs every Debian package lanternview needs to build, test and run.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  file  # CPack's Debian generator finds the programs' library dependencies with it
  qt6-base-dev libxml2-dev nlohmann-json3-dev libpng-dev
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxtst-dev libxau-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb xdotool x11-utils
  fonts-noto-cjk fonts-noto-color-emoji
)
# scripts/fuzz.sh builds with clang and libFuzzer: "install-deps.sh fuzz" adds them.
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
