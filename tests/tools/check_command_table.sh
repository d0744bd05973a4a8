#!/usr/bin/env bash
# Compares the back end's command and event tables with the page's typed
# command module.
# usage: check_command_table.sh HALVANE_INVOKE UI_DIR
set -euo pipefail
table=$(mktemp)
events=$(mktemp)
trap 'rm -f "$table" "$events"' EXIT
"$1" --describe >"$table"
"$1" --describe-events >"$events"
cd "$2"
HALVANE_COMMAND_TABLE="$table" HALVANE_EVENT_TABLE="$events" npx vitest run src/api/commands.test.ts
