#!/usr/bin/env bash
# Compares the back end's command table with the page's typed command module.
# usage: check_command_table.sh HALVANE_INVOKE UI_DIR
set -euo pipefail
table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$1" --describe >"$table"
cd "$2"
HALVANE_COMMAND_TABLE="$table" npx vitest run src/api/commands.test.ts
