#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Halvane
# needs; only what is missing, non-interactively.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates curl
  nlohmann-json3-dev libspdlog-dev libfmt-dev libasio-dev
  libcurl4-openssl-dev libssl-dev libarchive-dev libbrotli-dev libzstd-dev zstd zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver xdg-utils libarchive-tools
  dbus-x11 at-spi2-core
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  g++-mingw-w64-i686
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
