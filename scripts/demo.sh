#!/usr/bin/env bash
# Builds the library and the bundlex program, then packages the bundled samples into every
# output format this build provides (WAV the tone, the others the H.264 + AAC clip), printing
# what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
# A first configure leaves the tests out (they need GoogleTest); an existing build keeps its
# settings.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build -j "$(nproc)" >/dev/null
bin=build/bin/bundlex
mkdir -p out
echo "bundlex $($bin --version | cut -d' ' -f2): formats in this build"
$bin formats
echo
wrote=0
while read -r name exts state _; do
  [ "$state" = available ] || continue
  ext=${exts%%,*}
  case "$name" in
    wav) inputs=(--audio samples/tone-8k.alaw --acodec alaw) ;;
    # Every format that takes video gets the H.264 clip; those whose audio is G.711 get the tone
    # beside it, the others the clip's AAC.
    lumops|xrps|veskps)
      inputs=(--video samples/clip.h264 --vcodec h264 --fps 25 --audio samples/tone-8k.alaw --acodec alaw) ;;
    *) inputs=(--video samples/clip.h264 --vcodec h264 --fps 25 --audio samples/clip.aac --acodec aac) ;;
  esac
  $bin mux "${inputs[@]}" --format "$name" -o "out/sample-$name$ext"
  wrote=$((wrote + 1))
done < <($bin formats)
echo
echo "wrote $wrote files to out/"
