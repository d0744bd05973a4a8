#!/usr/bin/env bash
# Builds the front-end into the given folder (run by the CMake build).
# Installs the front-end's packages from the lock file when they are missing.
set -euo pipefail
OUT=${1:?usage: build_ui.sh <output folder>}
source "$(dirname "$0")/node_env.sh"
cd "$(dirname "$0")/../ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npx --no-install vite build --logLevel warn --outDir "$OUT" --emptyOutDir
