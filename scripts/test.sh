#!/usr/bin/env bash
# Checks the sources' format, then builds and runs every test: native (unit + conformance),
# the unit tests once under Valgrind's memcheck, under AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests that use several threads under ThreadSanitizer, the
# install package, the Windows DLL under Wine, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

echo "== source format"
scripts/check-format.sh

echo "== native build and tests"
cmake -S . -B build -G Ninja -DBUILD_TESTING=ON -DBUNDLEX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== optimised (Release) build with tests: GCC's -O3 warnings stay errors"
cmake -S . -B build-release -G Ninja -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$jobs"

echo "== Valgrind memcheck: the unit-labelled programs, once (0 errors, no definite leak)"
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
          --show-leak-kinds=definite)
"${memcheck[@]}" build/bin/bundlex_unit_tests --gtest_brief=1
"${memcheck[@]}" build/bin/bundlex_fuzz_replay fuzz/corpus >/dev/null
(cd build/bin && "${memcheck[@]}" ./bundlex_c_example memcheck.wav >/dev/null)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
      -DBUNDLEX_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer: the tests labelled concurrency"
cmake -S . -B build-tsan -G Ninja -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUNDLEX_BUILD_TOOLS=OFF -DBUNDLEX_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target bundlex_unit_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L concurrency --output-on-failure

echo "== install: CMake package and pkg-config"
scripts/check-install.sh build

echo "== Windows DLL (mingw-w64) under Wine"
scripts/check-windows.sh

echo "== fuzz smoke: every libFuzzer target for a bounded time"
scripts/fuzz.sh

echo "== all tests once more, for the record"
ctest --test-dir build -j "$jobs"
