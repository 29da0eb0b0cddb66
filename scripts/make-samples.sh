#!/usr/bin/env bash
# Regenerates the bundled demo samples in samples/ with Debian's ffmpeg.
# The outputs are committed, so the demo needs no ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p samples
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-flags +bitexact -fflags +bitexact)

# Three seconds of a 440 Hz tone, 8 kHz mono G.711 A-law, raw.
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=3" -ac 1 -f alaw samples/tone-8k.alaw

# A four-second clip as a camera sends it: H.264 Annex B (320x240, 25 fps, IDR every second,
# no B-frames) and AAC-LC in ADTS (48 kHz stereo).
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" -c:v libx264 -threads 1 -preset veryfast \
   -profile:v main -bf 0 -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p "${exact[@]}" \
   -f h264 samples/clip.h264
ff -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -ac 2 -c:a aac -b:a 64k \
   "${exact[@]}" -f adts samples/clip.aac
ls -l samples
