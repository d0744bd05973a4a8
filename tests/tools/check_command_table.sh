#!/usr/bin/env bash
# Checks that the page's typed command and event modules are those that
# ui/scripts/gen-api.mjs writes from the back end's tables (a module edited by
# hand, or a command changed without building, fails), then compares them by
# value as well.
# usage: check_command_table.sh HALVANE_INVOKE UI_DIR
set -euo pipefail
table=$(mktemp)
events=$(mktemp)
trap 'rm -f "$table" "$events"' EXIT
"$1" --describe >"$table"
"$1" --describe-events >"$events"
cd "$2"
node scripts/gen-api.mjs --invoke "$1" --check
HALVANE_COMMAND_TABLE="$table" HALVANE_EVENT_TABLE="$events" npx vitest run src/api/commands.test.ts
