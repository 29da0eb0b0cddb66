#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds a consumer against it twice: through
# find_package(bundlex) and through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
mkdir -p "$tmp/consumer"
cp examples/minimal.c "$tmp/consumer/"
cat > "$tmp/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(bundlex REQUIRED)
add_executable(consumer minimal.c)
target_link_libraries(consumer PRIVATE bundlex::bundlex)
CMAKE
cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/consumer/build" >/dev/null
LD_LIBRARY_PATH="$tmp/prefix/lib" "$tmp/consumer/build/consumer" "$tmp/a.wav"
PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" \
  cc -o "$tmp/consumer/pc" examples/minimal.c $(PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" pkg-config --cflags --libs bundlex)
LD_LIBRARY_PATH="$tmp/prefix/lib" "$tmp/consumer/pc" "$tmp/b.wav"
echo "install check passed"
