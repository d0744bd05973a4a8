#!/usr/bin/env bash
# Cross-builds beaconry.dll (32-bit Windows, mingw-w64) and checks what the
# installer relies on: a PE32 i386 DLL that exports exactly SendReport and
# SendSemInstallReport, undecorated, and imports nothing beyond KERNEL32,
# WINHTTP, ADVAPI32 and the system's C runtime.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BEACONRY_WIN32_BUILD_DIR:-build-beaconry-win32}
OBJDUMP=i686-w64-mingw32-objdump

LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S beaconry -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/beaconry/cmake/mingw-i686.cmake" "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR"
DLL="$BUILD_DIR/beaconry.dll"

failures=0
check() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" = "$actual" ]; then
    echo "beaconry.dll: ok: $what"
  else
    echo "beaconry.dll: FAILED: $what"
    echo "  expected: $expected"
    echo "  actual:   $actual"
    failures=$((failures + 1))
  fi
}

headers=$("$OBJDUMP" -p "$DLL")
check "format" "pei-i386" "$(sed -n 's/.*file format \(.*\)$/\1/p' <<<"$headers" | head -n1)"
check "a DLL" "yes" "$(sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -qx $'\tDLL' && echo yes || echo no)"
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort -u | paste -sd' ')
check "exports" "SendReport SendSemInstallReport" "$exports"
imports=$(sed -n 's/^\s*DLL Name: \(.*\)$/\1/p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u |
  grep -v -x -E 'kernel32\.dll|winhttp\.dll|advapi32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-crt-.*\.dll' | paste -sd' ' || true)
check "no imports beyond KERNEL32, WINHTTP, ADVAPI32 and the C runtime" "" "$imports"
check "imports WINHTTP and ADVAPI32" "advapi32.dll winhttp.dll" \
  "$(sed -n 's/^\s*DLL Name: \(.*\)$/\1/p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | grep -x -E 'winhttp\.dll|advapi32\.dll' | sort | paste -sd' ')"

if [ "$failures" -ne 0 ]; then
  echo "beaconry.dll: $failures check(s) failed"
  exit 1
fi
echo "beaconry.dll: all checks passed ($(stat -c %s "$DLL") bytes)"
