#!/usr/bin/env bash
# The relay link's throughput, round trip and idle cost through the local relay worker, against
# the relay's own figures (see bench/relay_link.mjs):
#   bench/relay_link.sh [--rounds N] [--pieces N] [--trips N] [--idle SECONDS]
# Builds an optimised relay_probe in build/bench-relay-link first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-relay-link
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DQUILLO_BENCH=OFF >/dev/null
cmake --build "$dir" --target relay_probe -j2 >/dev/null
exec node bench/relay_link.mjs --probe "$dir/tests/tools/relay_probe" "$@"
