#!/usr/bin/env bash
# The desk commands' figures: "app" and "act" through the service in process against Xvfb with
# openbox, and one call to a media player on a private session bus.
# Goals: "app" median under 1 ms, "act" to the key posted under 1 ms, a player call under 5 ms.
#   bench/desk.sh
# Builds an optimised copy in build/bench-desk first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-desk
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLO_BENCH=ON >/dev/null
cmake --build "$dir" --target desk_bench -j2 >/dev/null
echo "== goals: app median < 1000 us, act < 1000 us, player call < 5000 us"
"$dir/bench/desk_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
