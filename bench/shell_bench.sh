#!/usr/bin/env bash
# Figures of the desktop shell, for the real binary, beside a bare WebKitGTK
# window (bench/bare_window.c, built here: one web view loading a tiny page)
# measured in the same run, the two started in turn:
#   - stripped size (the front-end's asset table included),
#   - cold start to the first painted page (fresh process and profile; the
#     page loaded and two animation frames passed), median of the RUNS starts
#     and PAINT_RUNS more that end at the first paint (a start takes a few
#     hundred ms and swings with the machine's load: more of them, taken in
#     turn with the bare window's, keep the median steady),
#   - idle memory of the whole process tree (the shell and WebKit's helper
#     processes) after IDLE_SECONDS without input (the home screen's hero
#     comes to rest 20 s after the last input): anonymous + shared memory
#     (RssAnon + RssShmem) and PSS, medians,
#   - CPU used by the idle tree over the following CPU_SECONDS (an idle
#     window should not draw continuously),
#   - the ratios to the bare window and whether each goal is met,
#   - the moving screens (bench/shell_motion_bench.mjs, over WebDriver): CPU
#     of the whole tree over MOTION_SECONDS on the home screen (focused, no
#     input but a pointer event every 5 s, the hero moving) and on the dashboard (a deployed fake gateway
#     running), and the sequential page-to-native round trip while the hero
#     moves and where nothing moves, beside the bare window's; with
#     BEFORE=path to another build, that build too, in turn with this one.
#     LOAD_PROCS=n runs n busy loops beside these (4 x the cores: LOAD_PROCS=32
#     on 8 cores); MOTION_RUNS=n repeats them.
#
#   bench/shell_bench.sh [path to halvane]   (RUNS=5 PAINT_RUNS=10 IDLE_SECONDS=25 CPU_SECONDS=3
#                                             MOTION_SECONDS=60 MOTION_RUNS=1 LOAD_PROCS=0 SHOTS=; MOTION_ONLY=1
#                                             skips the start-up and memory figures)
# The bare window uses the hardware-acceleration policy that the program
# chose in the same run (BARE_POLICY=always|never|default overrides it).
# Starts Xvfb when DISPLAY is unset and a session bus when there is none, as
# a desktop session has. Prints figures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/src/app/halvane}
RUNS=${RUNS:-5}
PAINT_RUNS=${PAINT_RUNS:-10}
IDLE_SECONDS=${IDLE_SECONDS:-25}
CPU_SECONDS=${CPU_SECONDS:-3}
[ -x "$BIN" ] || { echo "shell_bench: $BIN not found (build first)" >&2; exit 1; }
BIN=$(realpath "$BIN")

WORK=$(mktemp -d)
XVFB_PID=""
BUS_PID=""
LOAD_PIDS=()
cleanup() {
  if [ ${#LOAD_PIDS[@]} -gt 0 ]; then kill "${LOAD_PIDS[@]}" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  if [ -n "$BUS_PID" ]; then kill "$BUS_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

BARE="$WORK/bare_window"
# shellcheck disable=SC2046
cc -O2 -o "$BARE" bench/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1) ||
  { echo "shell_bench: cannot build the bare window (needs cc and webkit2gtk-4.1's headers)" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  n=90
  while [ -e "/tmp/.X${n}-lock" ]; do n=$((n + 1)); done
  Xvfb ":${n}" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":${n}"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${n}" ] && break; sleep 0.1; done
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  BUS_PID=$(echo "$bus" | sed -n 2p)
fi

echo "machine:                  $(nproc) cores, load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
strip -o "$WORK/halvane.stripped" "$BIN"
size=$(stat -c %s "$WORK/halvane.stripped")
printf 'stripped size:            %d bytes (%.2f MB)\n' "$size" "$(awk -v s="$size" 'BEGIN{print s/1000000}')"

# A fresh sandbox for one start.
sandbox() {
  local d="$WORK/$1"
  mkdir -p "$d/home" "$d/rt" "$d/tmp"
  chmod 700 "$d/rt"
  echo "$d"
}

# Every process of the tree rooted at $1.
tree_pids() {
  local pid=$1
  [ -d /proc/"$pid" ] || return 0
  echo "$pid"
  for c in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_pids "$c"; done
}

# Clock ticks of CPU (user + system) used so far by the processes given.
cpu_ticks() {
  local total=0 p t
  for p in "$@"; do
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' /proc/"$p"/stat 2>/dev/null || echo 0)
    total=$((total + ${t:-0}))
  done
  echo "$total"
}

# kB of one field of /proc/PID/status or smaps_rollup, 0 when gone.
status_kb() { awk -v k="$2:" '$1 == k {print $2}' /proc/"$1"/status 2>/dev/null || true; }
pss_kb() { awk '/^Pss:/ {print $2}' /proc/"$1"/smaps_rollup 2>/dev/null || true; }

# Stops a started window ($1) and waits until its helper processes (the rest
# of the arguments), which end with their parent, are gone before the next start.
stop_tree() {
  local pid=$1 p
  shift
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for _ in $(seq 1 200); do
    local alive=0
    for p in "$@"; do [ -d /proc/"$p" ] && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.01
  done
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR ? v[int((NR + 1) / 2)] : 0)}'; }

# One start: $1 "program" or "bare", $2 run number. Appends
# "ms anon_shmem_kB pss_kB cpu_percent nproc" to $WORK/$1.figures, or, with
# $3 "paint", only "ms" to $WORK/$1.paint and ends the start at the first paint.
CLK_TCK=$(getconf CLK_TCK)
POLICY=${BARE_POLICY:-}
run_one() {
  local kind=$1 i=$2 only=${3:-} d pid signal t0 t1 ok=0
  d=$(sandbox "$kind$i")
  local envs=(HOME="$d/home" XDG_RUNTIME_DIR="$d/rt" TMPDIR="$d/tmp" XDG_DATA_HOME="$d/home/.local/share"
    XDG_CONFIG_HOME="$d/home/.config" XDG_CACHE_HOME="$d/home/.cache")
  t0=$(date +%s%N)
  if [ "$kind" = program ]; then
    env "${envs[@]}" "$BIN" >"$d/out" 2>&1 &
    pid=$!
    signal="$d/home/.local/share/com.quollen.korvex/logs/logs.log"
    pattern='\[startup\] first page painted'
  else
    env "${envs[@]}" "$BARE" "${POLICY:-default}" >"$d/out" 2>"$d/err" &
    pid=$!
    signal="$d/out"
    pattern='^first paint'
  fi
  while [ $(($(date +%s%N) - t0)) -lt 30000000000 ]; do
    if grep -q "$pattern" "$signal" 2>/dev/null; then
      ok=1
      break
    fi
    sleep 0.005
  done
  t1=$(date +%s%N)
  if [ "$kind" = program ] && [ -z "$POLICY" ]; then
    if grep -q 'hardware acceleration on' "$signal" 2>/dev/null; then POLICY=always; else POLICY=never; fi
  fi
  if [ "$only" = paint ]; then
    local pids p
    pids=($(tree_pids "$pid"))
    stop_tree "$pid" "${pids[@]}"
    if [ $ok -eq 1 ]; then echo "$(((t1 - t0) / 1000000))" >>"$WORK/$kind.paint"; else echo "$kind paint run $i: no first paint within 30 s"; fi
    return
  fi
  sleep "$IDLE_SECONDS"
  local pids c0 c1 anon=0 pss=0 p a s q
  pids=($(tree_pids "$pid"))
  c0=$(cpu_ticks "${pids[@]}")
  sleep "$CPU_SECONDS"
  c1=$(cpu_ticks "${pids[@]}")
  for p in "${pids[@]}"; do
    a=$(status_kb "$p" RssAnon)
    s=$(status_kb "$p" RssShmem)
    q=$(pss_kb "$p")
    anon=$((anon + ${a:-0} + ${s:-0}))
    pss=$((pss + ${q:-0}))
    if [ "$i" -eq "$RUNS" ]; then
      printf '  %-7s %-52s anon+shmem %7d kB  PSS %7d kB\n' "$kind" \
        "$(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null | cut -c1-52)" $((${a:-0} + ${s:-0})) "${q:-0}"
    fi
  done
  stop_tree "$pid" "${pids[@]}"
  if [ $ok -eq 1 ]; then
    echo "$(((t1 - t0) / 1000000)) $anon $pss $(awk -v c=$((c1 - c0)) -v t="$CLK_TCK" -v s="$CPU_SECONDS" 'BEGIN{printf "%.1f", 100 * c / t / s}') ${#pids[@]}" \
      >>"$WORK/$kind.figures"
  else
    echo "$kind run $i: no first paint within 30 s"
  fi
}

# The moving screens, beside the bare window, optionally beside busy loops.
motion() {
  local i
  echo "moving screens (CPU over ${MOTION_SECONDS:-60} s; round trip: 300 sequential calls, median of batches of 10; load: ${LOAD_PROCS:-0} busy loops):"
  for _ in $(seq 1 "${LOAD_PROCS:-0}"); do
    sh -c 'while :; do :; done' &
    LOAD_PIDS+=($!)
  done
  for i in $(seq 1 "${MOTION_RUNS:-1}"); do
    node bench/shell_motion_bench.mjs --label bare --bare "$BARE" --only bare --seconds "${MOTION_SECONDS:-60}" ${SHOTS:+--shots}
    if [ -n "${BEFORE:-}" ]; then node bench/shell_motion_bench.mjs --label before --bin "$BEFORE" --seconds "${MOTION_SECONDS:-60}" ${SHOTS:+--shots}; fi
    node bench/shell_motion_bench.mjs --label program --bin "$BIN" --seconds "${MOTION_SECONDS:-60}" ${SHOTS:+--shots}
  done
  if [ ${#LOAD_PIDS[@]} -gt 0 ]; then kill "${LOAD_PIDS[@]}" 2>/dev/null || true; fi
  LOAD_PIDS=()
  echo "goals: home <= 15 % of a core while the hero moves; dashboard <= 3 %; round trip <= 1.5x the bare window while the hero moves, <= 3x at a load of 4x the cores"
}
if [ -n "${MOTION_ONLY:-}" ]; then
  motion
  echo "machine:                  load average at end $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

: >"$WORK/program.figures"
: >"$WORK/bare.figures"
: >"$WORK/program.paint"
: >"$WORK/bare.paint"
echo "process trees after ${IDLE_SECONDS} s idle (last run):"
for i in $(seq 1 "$RUNS"); do
  # The program starts first in odd runs (the first one tells the bare
  # window's policy), the bare window first in even runs.
  if [ $((i % 2)) -eq 1 ]; then run_one program "$i"; run_one bare "$i"; else run_one bare "$i"; run_one program "$i"; fi
done
for i in $(seq 1 "$PAINT_RUNS"); do
  if [ $((i % 2)) -eq 1 ]; then run_one program "p$i" paint; run_one bare "p$i" paint; else run_one bare "p$i" paint; run_one program "p$i" paint; fi
done

col() { awk -v c="$1" '{print $c}' "$WORK/$2.figures"; }
# Every first-paint figure of a kind: the full starts' and the paint-only ones.
paints() { { col 1 "$1"; cat "$WORK/$1.paint"; } | tr '\n' ' ' | sed 's/ $//'; }
summary() {  # $1 kind, $2 label
  local k=$1
  [ -s "$WORK/$k.figures" ] || { echo "$2: no figures"; return; }
  printf '%-24s first paint median %5d ms (runs: %s ms)\n' "$2" "$(median $(paints "$k"))" "$(paints "$k")"
  printf '%-24s idle anon+shmem %7d kB, PSS %7d kB, CPU %s %% of a core, %s processes\n' "" \
    "$(median $(col 2 "$k"))" "$(median $(col 3 "$k"))" "$(median $(col 4 "$k"))" "$(median $(col 5 "$k"))"
}
summary program "program:"
summary bare "bare window ($POLICY):"
if [ -s "$WORK/program.figures" ] && [ -s "$WORK/bare.figures" ]; then
  paint_p=$(median $(paints program)); paint_b=$(median $(paints bare))
  anon_p=$(median $(col 2 program)); anon_b=$(median $(col 2 bare))
  pss_p=$(median $(col 3 program)); pss_b=$(median $(col 3 bare))
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}'; }
  verdict() { awk -v v="$1" -v g="$2" 'BEGIN{print (v <= g ? "met" : "missed")}'; }
  r=$(ratio "$paint_p" "$paint_b")
  echo "first paint ratio:        ${r}x the bare window (goal <= 1.1x: $(verdict "$r" 1.1)); ${paint_p} ms (goal <= 500 ms on an idle machine: $(verdict "$paint_p" 500))"
  r=$(ratio "$anon_p" "$anon_b")
  echo "idle anon+shmem ratio:    ${r}x the bare window (goal <= 1.1x: $(verdict "$r" 1.1))"
  echo "idle PSS ratio:           $(ratio "$pss_p" "$pss_b")x the bare window (swings with other WebKit processes on the machine)"
fi
motion
echo "machine:                  load average at end $(cut -d' ' -f1-3 /proc/loadavg)"
