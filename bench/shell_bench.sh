#!/usr/bin/env bash
# Figures of the desktop shell, for the real binary:
#   - stripped size (the front-end's asset table included),
#   - cold start to the first painted page (fresh process and profile; median
#     of RUNS starts),
#   - memory of the whole process tree when idle (PSS summed over the shell
#     and WebKit's helper processes).
#
#   bench/shell_bench.sh [path to halvane]      (RUNS=5 IDLE_SECONDS=5)
# Starts Xvfb when DISPLAY is unset. Prints figures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/src/app/halvane}
RUNS=${RUNS:-5}
IDLE_SECONDS=${IDLE_SECONDS:-5}
[ -x "$BIN" ] || { echo "shell_bench: $BIN not found (build first)" >&2; exit 1; }

WORK=$(mktemp -d)
XVFB_PID=""
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  n=90
  while [ -e "/tmp/.X${n}-lock" ]; do n=$((n + 1)); done
  Xvfb ":${n}" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":${n}"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${n}" ] && break; sleep 0.1; done
fi

strip -o "$WORK/halvane.stripped" "$BIN"
size=$(stat -c %s "$WORK/halvane.stripped")
printf 'stripped size:            %d bytes (%.2f MB)\n' "$size" "$(awk -v s="$size" 'BEGIN{print s/1000000}')"

# A fresh sandbox for one start.
sandbox() {
  local d="$WORK/run$1"
  mkdir -p "$d/home" "$d/rt" "$d/tmp"
  chmod 700 "$d/rt"
  echo "$d"
}

# Every process of the tree rooted at $1.
tree_pids() {
  local pid=$1
  echo "$pid"
  for c in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_pids "$c"; done
}

start_shell() {  # $1 sandbox; runs the shell in the background, log in $1/out
  local d=$1
  env HOME="$d/home" XDG_RUNTIME_DIR="$d/rt" TMPDIR="$d/tmp" XDG_DATA_HOME="$d/home/.local/share" \
    XDG_CONFIG_HOME="$d/home/.config" XDG_CACHE_HOME="$d/home/.cache" \
    "$BIN" >"$d/out" 2>&1 &
  echo $!
}

times=()
for i in $(seq 1 "$RUNS"); do
  d=$(sandbox "$i")
  t0=$(date +%s%N)
  pid=$(start_shell "$d")
  ok=0
  for _ in $(seq 1 1000); do
    if grep -q '\[startup\] first page painted' "$d/home/.local/share/com.quollen.korvex/logs/logs.log" 2>/dev/null; then
      ok=1
      break
    fi
    sleep 0.005
  done
  t1=$(date +%s%N)
  if [ "$i" -eq "$RUNS" ]; then
    sleep "$IDLE_SECONDS"
    pss=0
    for p in $(tree_pids "$pid"); do
      v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
      pss=$((pss + ${v:-0}))
      printf '  %-60s %8d kB\n' "$(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null | cut -c1-60)" "${v:-0}"
    done
    nproc=$(tree_pids "$pid" | wc -l)
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ $ok -eq 1 ]; then times+=($(((t1 - t0) / 1000000))); else echo "run $i: no first paint within 5 s"; fi
done
if [ ${#times[@]} -gt 0 ]; then
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  echo "start to first paint:     median ${sorted[$(( ${#sorted[@]} / 2 ))]} ms (runs: ${times[*]} ms)"
fi
printf 'idle process tree PSS:    %d kB (%.1f MB, %d processes, after %s s idle)\n' "$pss" "$(awk -v s="$pss" 'BEGIN{print s/1024}')" "$nproc" "$IDLE_SECONDS"
