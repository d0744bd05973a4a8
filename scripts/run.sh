#!/usr/bin/env bash
# Installs what is missing, builds, and starts Halvane.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/node_env.sh
scripts/build.sh
exec build/src/app/halvane "$@"
