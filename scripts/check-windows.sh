#!/usr/bin/env bash
# Cross-builds bundlex.dll and the unit tests with mingw-w64, checks the DLL's export table
# and runs the unit tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DBUILD_TESTING=ON -DBUNDLEX_BUILD_TOOLS=ON >/dev/null
cmake --build build-win -j "$jobs"

exports=$(x86_64-w64-mingw32-objdump -p build-win/bin/bundlex.dll |
          awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF} t&&/^$/{t=0}')
for name in SG_CreateHandle SG_DestroyHandle SG_CreateHeader SG_InputFrame SG_CreateTailer \
            SG_SetParam SG_GetParam SG_GetPacketCapacity SG_SetEncryptType SG_GetBackup \
            SG_GetVersion SG_SetLogSink; do
  grep -qx "$name" <<<"$exports" || { echo "bundlex.dll does not export $name"; exit 1; }
done
# The component interface adds its two C entry points and the support layer's registry, last
# error, packets and version records (namespace Plinto, whose mangled names begin _ZN6Plinto or
# _ZNK6Plinto); the library's own classes stay internal.
for name in initBundlexComponentLibrary GetBundlexComponentLibraryVersion \
            _ZN6Plinto15IFactoryUnknown4findEPKc _ZN6Plinto12getLastErrorEv; do
  grep -qx "$name" <<<"$exports" || { echo "bundlex.dll does not export $name"; exit 1; }
done
others=$(grep -v -e '^SG_' -e '^initBundlexComponentLibrary$' \
              -e '^GetBundlexComponentLibraryVersion$' -e '^_ZN6Plinto' -e '^_ZNK6Plinto' \
              <<<"$exports" || true)
if [ -n "$others" ]; then
  echo "bundlex.dll exports more than the C and component interfaces:"; echo "$others"; exit 1
fi
echo "export table: $(grep -c '^SG_' <<<"$exports") SG_* names," \
     "$(grep -c -e '^_ZN6Plinto' -e '^_ZNK6Plinto' <<<"$exports") support names," \
     "2 component entry points"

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
