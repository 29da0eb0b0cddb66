#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every target at once for a bounded time over its seed
# corpus (fuzz/corpus/<target>/). Fails on any finding: a crash, a sanitizer report, a failed
# check, a hang or a leak. New coverage goes to build-fuzz/corpus, never into the source tree.
#   scripts/fuzz.sh [SECONDS]      seconds per target (default 30, or $BUNDLEX_FUZZ_SECONDS)
# A finding is kept as a regression case by copying its input from build-fuzz/artifacts/ into
# fuzz/corpus/<target>/, where the test build's fuzz_corpus_replay test runs it every time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${BUNDLEX_FUZZ_SECONDS:-30}}
out=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DBUNDLEX_BUILD_TOOLS=OFF -DBUNDLEX_BUILD_FUZZERS=ON \
    -DBUNDLEX_SANITIZE=address,undefined >/dev/null
cmake --build "$out" -j "$(nproc)"

for bin in "$out"/bin/bundlex_fuzz_*; do
  [ -d "fuzz/corpus/$(basename "$bin" | sed 's/^bundlex_fuzz_//')" ] ||
    { echo "$(basename "$bin") has no seed corpus in fuzz/corpus"; exit 1; }
done
rm -rf "$out/corpus" "$out/artifacts" "$out/logs"
mkdir -p "$out/artifacts" "$out/logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=() names=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  bin="$out/bin/bundlex_fuzz_$name"
  [ -x "$bin" ] || { echo "fuzz/corpus/$name has no fuzz target"; exit 1; }
  mkdir -p "$out/corpus/$name"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
         -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
         "$out/corpus/$name" "$seeds" >"$out/logs/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$name.log" | grep -o '[0-9]*$' || true)
    echo "fuzz $name: no finding in ${seconds}s (${runs:-?} runs)"
  else
    failed=1
    echo "fuzz $name: FINDING"
    tail -n 60 "$out/logs/$name.log"
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "inputs that failed:"; ls -l "$out/artifacts"
  exit 1
fi
