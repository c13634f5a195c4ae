#!/usr/bin/env bash
# The phone service's figures: the service-side cost of one "info" command (median and p99 of
# 20,000 round trips in process) and fifty phones on one headless service through the local relay.
#   bench/service.sh [PHONES] [REQUESTS-PER-PHONE]
# Builds an optimised copy in build/bench-service first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-service
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLO_BENCH=ON >/dev/null
cmake --build "$dir" --target service_info_bench quillo -j2 >/dev/null
echo "== in process: sealed info frame in, sealed reply out"
"$dir/bench/service_info_bench" --benchmark_repetitions=3
echo
echo "== ${1:-50} phones through the local relay"
QUILLO_BIN="$PWD/$dir/app/quillo" node bench/service_phones.mjs "$@"
