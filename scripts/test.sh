#!/usr/bin/env bash
# Installs what is missing, checks the layering of src/, builds with warnings
# as errors, and runs every test: the C++ unit, slow and end-to-end tests
# (under Xvfb), the front-end type check and tests, the check of the
# cross-built beaconry.dll, and the unit tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/setup.sh
source scripts/node_env.sh

JOBS=$(nproc)
status=0

echo "== layers (no OS header in commands/, services/, core/ or a platform header, libcurl only in the HTTP layer)"
scripts/check_layers.sh || status=1

echo "== format (the C++ sources against .clang-format)"
scripts/check_format.sh || status=1

echo "== build"
scripts/build.sh -DHALVANE_WERROR=ON

# A display for the end-to-end tests.
XVFB_PID=""
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a display no other X server holds and says which once it
  # listens (a lock file alone misses servers of other roots, such as a
  # container sharing this machine's network).
  XVFB_NUM_FILE=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$XVFB_NUM_FILE" >/tmp/halvane-xvfb.log 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 100); do [ -s "$XVFB_NUM_FILE" ] && break; sleep 0.1; done
  DISPLAY_NUM=$(tr -dc '0-9' <"$XVFB_NUM_FILE")
  rm -f "$XVFB_NUM_FILE"
  if [ -z "$DISPLAY_NUM" ]; then
    echo "Xvfb did not start:" >&2
    cat /tmp/halvane-xvfb.log >&2
    exit 1
  fi
  export DISPLAY=":${DISPLAY_NUM}"
fi
cleanup() { if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi; }
trap cleanup EXIT

export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

# The WebDriver client of the end-to-end tests.
if [ ! -d tests/e2e/node_modules ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund) || status=1
fi

echo "== tests (unit, slow, e2e)"
(cd build && ctest -j"$JOBS" --output-on-failure --timeout 600) || status=1

if [ -f ui/package.json ]; then
  echo "== front-end tests"
  (cd ui && npx tsc --noEmit) || status=1
  (cd ui && npx vitest run) || status=1
fi

echo "== beaconry.dll (32-bit Windows build and its exports)"
scripts/beaconry_dll.sh || status=1

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan BUILD_TYPE=Debug scripts/build.sh -DHALVANE_WERROR=ON -DHALVANE_SANITIZE=ON -DHALVANE_BUILD_SHELL=OFF -DHALVANE_BUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$JOBS" -L unit --output-on-failure --timeout 600) || status=1

if [ $status -eq 0 ]; then echo "halvane: all test suites passed"; else echo "halvane: some test suites failed"; fi
exit $status
