#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those missing.
#   scripts/install-deps.sh build   compiler and CMake
#   scripts/install-deps.sh test    everything the test suite uses
#   scripts/install-deps.sh bench   the benchmark programs and the libavformat comparison
set -euo pipefail
what=${1:-build}
pkgs=(cmake g++ ninja-build make pkg-config)
if [ "$what" = test ]; then
  pkgs+=(googletest libgtest-dev libgmock-dev libbenchmark-dev ffmpeg libssl-dev zlib1g-dev
         gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good
         gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav mkvtoolnix
         vlc-bin vlc-plugin-base python3-vlc mpv mediainfo
         mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
         wine64 clang libclang-rt-14-dev clang-format-14 valgrind)
fi
if [ "$what" = bench ]; then
  pkgs+=(libbenchmark-dev libavformat-dev libavcodec-dev libavutil-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
