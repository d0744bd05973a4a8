#!/usr/bin/env bash
# Installs what is missing, checks the layering of src/, builds with warnings
# as errors, and runs every test: the C++ unit, slow and end-to-end tests
# (under Xvfb), the front-end type check and tests, the check of the
# cross-built beaconry.dll, and the unit tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer.
#
# With arguments, only the parts named (after the build they need):
#   --unit        the C++ unit and slow tests
#   --e2e         the end-to-end tests
#   --page        the front-end type check and tests
#   --sanitizers  the unit tests under the sanitizers
#   REGEX         the CTest tests whose name matches (ctest -R)
# e.g. scripts/test.sh --page 'SafeRemove|e2e.channels'
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

ALL=1 UNIT=0 E2E=0 PAGE=0 SANITIZERS=0
REGEXES=()
for arg in "$@"; do
  case "$arg" in
    --unit) UNIT=1 ;;
    --e2e) E2E=1 ;;
    --page) PAGE=1 ;;
    --sanitizers) SANITIZERS=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "test.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) REGEXES+=("$arg") ;;
  esac
  ALL=0
done
if [ $ALL -eq 1 ]; then UNIT=1 E2E=1 PAGE=1 SANITIZERS=1; fi
CTEST=$(( UNIT || E2E || ${#REGEXES[@]} > 0 ))

scripts/setup.sh
source scripts/node_env.sh

JOBS=$(nproc)
status=0

# Each part's heading, and how long the part before it took.
STAGE="" STAGE_START=$SECONDS
stage() {
  if [ -n "$STAGE" ]; then echo "== $STAGE: $((SECONDS - STAGE_START)) s"; fi
  STAGE="$1" STAGE_START=$SECONDS
  echo "== $1"
}

if [ $ALL -eq 1 ]; then
  stage "layers (no OS header in commands/, services/, core/ or a platform header, libcurl only in the HTTP layer)"
  scripts/check_layers.sh || status=1

  stage "format (the C++ sources against .clang-format)"
  scripts/check_format.sh || status=1
fi

if [ $CTEST -eq 1 ] || [ $ALL -eq 1 ]; then
  stage "build"
  scripts/build.sh -DHALVANE_WERROR=ON
fi

# The end-to-end tests start an Xvfb display of their own, one per test file
# (its log in build/e2e-logs/), so that they can run side by side.


export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

# The WebDriver client of the end-to-end tests.
if [ $CTEST -eq 1 ] && { [ ! -d tests/e2e/node_modules ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; }; then
  (cd tests/e2e && npm ci --no-audit --no-fund) || status=1
fi

# The Node.js archive that the local maker services offer (the run-command
# test deploys it): fetched once, as scripts/run.sh does, from the registry the
# installed npm is configured with, checked and cached in .tools/maker, so the
# test itself stays on the loopback address.
if [ $ALL -eq 1 ] || [ $E2E -eq 1 ]; then
  node --input-type=module -e "import { nodeArchive } from './tools/maker/node-archive.mjs';
    const a = await nodeArchive({ cacheDir: '$ROOT/.tools/maker', log: (l) => console.log('maker services: ' + l) });
    console.log('maker services: Node.js ' + a.version + ' archive ready (' + a.source + ')');" || status=1
fi

if [ $ALL -eq 1 ]; then
  stage "tests (unit, slow, e2e)"
  (cd build && ctest -j"$JOBS" --output-on-failure --timeout 600) || status=1
else
  if [ $UNIT -eq 1 ]; then
    stage "tests (unit, slow)"
    (cd build && ctest -j"$JOBS" -LE e2e --output-on-failure --timeout 600) || status=1
  fi
  if [ $E2E -eq 1 ]; then
    stage "tests (e2e)"
    (cd build && ctest -j"$JOBS" -L e2e --output-on-failure --timeout 600) || status=1
  fi
  for regex in "${REGEXES[@]}"; do
    stage "tests matching $regex"
    (cd build && ctest -j"$JOBS" -R "$regex" --output-on-failure --timeout 600 --no-tests=error) || status=1
  done
fi

if [ $PAGE -eq 1 ] && [ -f ui/package.json ]; then
  stage "front-end tests"
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund) || status=1
  fi
  (cd ui && npx tsc --noEmit) || status=1
  (cd ui && npx eslint .) || status=1
  # The lock file names packages, never the registry they came from.
  if grep -q '"resolved"' ui/package-lock.json; then
    echo "ui/package-lock.json holds resolved URLs (ui/.npmrc must keep omit-lockfile-registry-resolved=true)"
    status=1
  fi
  (cd ui && npx vitest run) || status=1
fi

if [ $ALL -eq 1 ]; then
  stage "beaconry.dll (32-bit Windows build and its exports)"
  scripts/beaconry_dll.sh || status=1
fi

if [ $SANITIZERS -eq 1 ]; then
  stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  BUILD_DIR=build-asan BUILD_TYPE=Debug scripts/build.sh -DHALVANE_WERROR=ON -DHALVANE_SANITIZE=ON -DHALVANE_BUILD_SHELL=OFF -DHALVANE_BUILD_BENCH=OFF
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j"$JOBS" -L unit --output-on-failure --timeout 600) || status=1
fi

stage "done"
echo "== all parts: $SECONDS s"
if [ $status -eq 0 ]; then echo "halvane: all test suites passed"; else echo "halvane: some test suites failed"; fi
exit $status
