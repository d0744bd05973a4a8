#!/usr/bin/env bash
# Configures and builds Halvane (front-end included) into build/ (BUILD_DIR),
# with JOBS compile jobs at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node_env.sh
BUILD_DIR=${BUILD_DIR:-build}
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# Sources compiled with a precompiled header (HALVANE_PCH) are cached only so.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${LAUNCHER[@]}" "$@"
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
