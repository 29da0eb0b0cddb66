#!/usr/bin/env bash
# Builds the benchmark programs (optimised, in build-bench/) and prints the comparison against
# libavformat: per format, then the cost of MP4 backups.
#   scripts/bench.sh [video frames per run] [repetitions]   the comparison table
#   scripts/bench.sh --all                                  also every Google Benchmark program
set -euo pipefail
cd "$(dirname "$0")/.."
all=0
args=()
for a in "$@"; do
  if [ "$a" = --all ]; then all=1; else args+=("$a"); fi
done
scripts/install-deps.sh bench
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DBUNDLEX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$jobs" >/dev/null

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Machine: ${cpu:-unknown CPU}, nproc $(nproc), $(uname -sr)," \
     "libavformat $(pkg-config --modversion libavformat 2>/dev/null || echo '?')," \
     "commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
echo
build-bench/bin/bundlex_peer_compare "${args[@]}"

if [ "$all" = 1 ]; then
  for b in build-bench/bin/bundlex_*_bench; do
    echo
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.2
  done
fi
