#!/usr/bin/env bash
# The volume slider's and the level meter's figures, each against a private pulseaudio: the
# service-side cost of one "vol" set (median of 2,000 round trips in process, goal under 1 ms), the
# meter's CPU cost while a tone plays (goal under 1% of one core) and how fast a volume change made
# elsewhere reaches a phone (goal: median within 1.1 s).
#   bench/audio.sh [SECONDS] [CHANGES]
# Builds an optimised copy in build/bench-audio first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-audio
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLO_BENCH=ON >/dev/null
cmake --build "$dir" --target audio_vol_bench quillo -j2 >/dev/null
echo "== in process: sealed vol set frame in, volume set on the sink, sealed reply out (goal: median under 1 ms)"
"$dir/bench/audio_vol_bench" --benchmark_repetitions=3
echo
QUILLO_BIN="$PWD/$dir/app/quillo" node bench/audio_service.mjs "$@"
