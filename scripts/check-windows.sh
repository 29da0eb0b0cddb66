#!/usr/bin/env bash
# Cross-builds bundlex.dll and the unit tests with mingw-w64, checks the DLL's export table
# and runs the unit tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DBUILD_TESTING=ON -DBUNDLEX_BUILD_TOOLS=ON >/dev/null
cmake --build build-win -j "$jobs"

scripts/check-exports.sh build-win/bin/bundlex.dll

export WINEPREFIX=${WINEPREFIX:-$PWD/build-win/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineserver=$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# A persistent server, and Wine's background services started once with their output
# detached, keep each test from waiting on Wine's start-up and shut-down (and keep those
# services from holding ctest's output pipe open).
"$wineserver" -p </dev/null >/dev/null 2>&1 || true  # already running is fine
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
# A test that fails under Wine is retried twice: Wine itself occasionally fails a process
# start under heavy load. Native and sanitizer runs have no retry.
ctest --test-dir build-win --output-on-failure -j "$jobs" -L unit --repeat until-pass:3
