#!/usr/bin/env bash
# Installs what is missing, builds, and starts Halvane. A build that names no
# maker file server and manifest of its own (the default) runs with the local
# maker services (tools/maker/server.mjs): Node.js and the stand-in Korvex
# package, version information, remote configuration, report endpoints and a
# small skill registry on 127.0.0.1, started here and ended with the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/node_env.sh
scripts/build.sh
exec tools/maker/with-services.sh build/src/app/halvane "$@"
