#!/usr/bin/env bash
# Regenerates the bundled demo samples in samples/ with Debian's ffmpeg.
# The outputs are committed, so the demo needs no ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p samples
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Three seconds of a 440 Hz tone, 8 kHz mono G.711 A-law, raw.
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=3" -ac 1 -f alaw samples/tone-8k.alaw
ls -l samples
