#!/usr/bin/env bash
# Runs the program (its path, then its arguments) with the local maker
# services when its build has no maker file server and manifest of its own:
#
#   tools/maker/with-services.sh build/src/app/halvane [arguments...]
#
# The build's values are read from the CMakeCache.txt of the program's build
# folder. When the build has both (or HALVANE_MAKER_FILE_SERVER or
# HALVANE_MAKER_MANIFEST_URL is set) it starts nothing and runs the program
# as it is. Otherwise it starts tools/maker/server.mjs, sets the HALVANE_*
# settings that neither the build nor the environment gives, says so in one
# line, and runs the program in its place; the services end with it.
#
# Environment: MAKER_SERVICES_OFFLINE=1 (never ask the npm registry),
# MAKER_SERVICES_CACHE (the cache folder, default .tools/maker),
# MAKER_SERVICES_ENV_FILE (where the settings are written, default a private
# temporary file), MAKER_SERVICES_RELEASES (a release folder to offer).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <program> [arguments...]" >&2; exit 2; }
program=$1
cache_file="$(cd "$(dirname "$program")/../.." && pwd)/CMakeCache.txt"

# The build's value of a setting ("" when it has none).
build_value() {
  [ -f "$cache_file" ] || return 0
  sed -n "s/^HALVANE_DEFAULT_$1:[A-Z]*=//p" "$cache_file" | head -1
}
# True when the environment or the build gives the setting a value.
configured() {
  local var="HALVANE_$1"
  [ -n "${!var:-}" ] || [ -n "$(build_value "$1")" ]
}

if [ -n "${HALVANE_MAKER_FILE_SERVER:-}${HALVANE_MAKER_MANIFEST_URL:-}" ] ||
  { configured MAKER_FILE_SERVER && configured MAKER_MANIFEST_URL; }; then
  exec "$@"
fi

cache=${MAKER_SERVICES_CACHE:-$ROOT/.tools/maker}
mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/halvane-maker-services.XXXXXX")
env_file=${MAKER_SERVICES_ENV_FILE:-$work/env}
rm -f "$env_file"
server_args=(--cache "$cache" --settings-file "$env_file" --stop-with $$)
[ "${MAKER_SERVICES_OFFLINE:-}" = 1 ] && server_args+=(--offline)
[ -n "${MAKER_SERVICES_RELEASES:-}" ] && server_args+=(--releases "$MAKER_SERVICES_RELEASES")
# The program's own key, when the build has one, is the service's key.
key=$(build_value VERSION_SERVICE_AES_KEY)
[ -n "${HALVANE_VERSION_SERVICE_AES_KEY:-}" ] && key=$HALVANE_VERSION_SERVICE_AES_KEY
HALVANE_VERSION_SERVICE_AES_KEY=$key node "$ROOT/tools/maker/server.mjs" "${server_args[@]}" </dev/null >"$work/ready" &
server=$!
# The first start makes the Node.js archive (a download from the registry),
# so the wait is long; it ends at once when the server does.
for _ in $(seq 1 1200); do
  [ -s "$work/ready" ] && break
  kill -0 "$server" 2>/dev/null || { rm -rf "$work"; echo "halvane: the local maker services did not start" >&2; exit 1; }
  sleep 0.5
done
[ -s "$work/ready" ] || { kill "$server"; rm -rf "$work"; echo "halvane: the local maker services did not start in time" >&2; exit 1; }

# Each setting the build or the environment already gives is left alone; the
# version service's address and key, and the registry's two origins, go together.
skip() {
  case "$1" in
    VERSION_SERVICE_URL | VERSION_SERVICE_AES_KEY) configured VERSION_SERVICE_URL ;;
    SKILL_REGISTRY_ORIGIN | SKILL_REGISTRY_BACKEND) configured SKILL_REGISTRY_ORIGIN || configured SKILL_REGISTRY_BACKEND ;;
    *) configured "$1" ;;
  esac
}
wanted=()
while IFS= read -r line; do
  name=${line#export HALVANE_}
  name=${name%%=*}
  skip "$name" || wanted+=("$line")
done <"$env_file"
for line in "${wanted[@]}"; do eval "$line"; done
origin=$(node -p 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).origin' "$work/ready")
[ -n "${MAKER_SERVICES_ENV_FILE:-}" ] || rm -f "$env_file"
rm -rf "$work"
echo "halvane: this build names no maker services; using local ones at $origin (tools/maker/server.mjs, log in $cache/maker-services.log)"
exec "$@"
