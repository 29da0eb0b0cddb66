#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds a consumer against it twice: through
# find_package(bundlex) and through pkg-config. Then builds a consumer that embeds the source
# tree with add_subdirectory, which must not inherit the project's warnings-as-errors or tests.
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
# The component interface from C++, against the installed headers (bundlex/component.h and the
# support headers beside it) and the shared library.
mkdir -p "$tmp/cxx"
cp examples/component.cpp "$tmp/cxx/"
cat > "$tmp/cxx/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(cxx_consumer CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(bundlex REQUIRED)
add_executable(cxx_consumer component.cpp)
target_link_libraries(cxx_consumer PRIVATE bundlex::bundlex)
CMAKE
cmake -S "$tmp/cxx" -B "$tmp/cxx/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cxx/build" >/dev/null
LD_LIBRARY_PATH="$tmp/prefix/lib" "$tmp/cxx/build/cxx_consumer" tests/data/video/mjpeg.mjpeg \
  "$tmp/a.mp4"
PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" \
  cc -o "$tmp/consumer/pc" examples/minimal.c $(PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" pkg-config --cflags --libs bundlex)
LD_LIBRARY_PATH="$tmp/prefix/lib" "$tmp/consumer/pc" "$tmp/b.wav"

mkdir -p "$tmp/embed"
cp examples/minimal.c "$tmp/embed/"
cat > "$tmp/embed/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(embed C CXX)
include(CTest)
add_subdirectory("$PWD" bundlex)
add_executable(embed minimal.c)
target_link_libraries(embed PRIVATE bundlex::bundlex)
CMAKE
cmake -S "$tmp/embed" -B "$tmp/embed/build" -G Ninja -DBUNDLEX_BUILD_TOOLS=OFF >/dev/null
for setting in BUNDLEX_WERROR:BOOL=OFF BUNDLEX_BUILD_TESTING:BOOL=OFF; do
  grep -qx "$setting" "$tmp/embed/build/CMakeCache.txt" || {
    echo "embedded build: expected $setting" >&2
    exit 1
  }
done
cmake --build "$tmp/embed/build" -j "$(nproc)" >/dev/null
"$tmp/embed/build/embed" "$tmp/c.wav"
echo "install check passed"
