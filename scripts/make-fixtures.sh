#!/usr/bin/env bash
# Regenerates the test fixtures in tests/data with Debian's ffmpeg from its test sources.
# The outputs are committed (keep the whole set to a few MB), so unit tests need no ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p tests/data/audio
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# One second of raw G.711 and PCM: 8 kHz mono G.711, 16 kHz stereo 16-bit PCM.
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=1" -ac 1 -f alaw tests/data/audio/sine-8k.alaw
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=1" -ac 1 -f mulaw tests/data/audio/sine-8k.mulaw
ff -f lavfi -i "sine=frequency=500:sample_rate=16000:duration=1" -ac 2 -f s16le tests/data/audio/sine-16k-stereo.s16le
ls -l tests/data/audio
