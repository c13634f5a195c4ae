#!/usr/bin/env bash
# The desktop app's figures on a private Xvfb: time from starting `quillo` to its window on the
# screen (median of several starts), and its CPU use while idle with the window hidden and shown.
#   bench/app.sh [STARTS] [IDLE-SECONDS]
# Builds an optimised copy in build/bench-app first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-app
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DQUILLO_BENCH=OFF >/dev/null
cmake --build "$dir" --target quillo x_desk -j2 >/dev/null
QUILLO_BIN="$PWD/$dir/app/quillo" X_DESK="$PWD/$dir/tests/tools/x_desk" node bench/app_startup.mjs "$@"
