#!/usr/bin/env bash
# The input figures on a private Xvfb (each benchmark starts its own):
#   - service-added latency of a sealed "m" frame (no time stamp) to its XTest event flushed,
#     median / p99 / max over 20,000 commands (goal: median < 100 us, p99 < 1 ms);
#   - lateness of the 8 ms motion tick while a 20 s gesture plays, alone and while another phone
#     types (2,000 characters, half of them ones the layout lacks, over and over), beside the same
#     timer with an empty handler as the machine's floor (goal: p99 < 1 ms when the machine is
#     otherwise idle, typing or not);
#   - "tx" duration against the 2 ms-per-character pacing floor (goal: within 10%), and 200
#     characters the layout lacks arriving exactly;
#   - phone B's "ping" round trips through the local relay and the headless service, idle and
#     while phone A types 2,000 characters (half of them ones the layout lacks) into a window
#     (goal: median within 1 ms of idle, p99 < 5 ms).
#   bench/input.sh
# Builds an optimised copy in build/bench-input first. The figures depend on the machine being
# quiet: the load average is printed first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-input
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DQUILLO_BENCH=ON >/dev/null
cmake --build "$dir" --target input_latency_bench input_tick_bench input_text_bench quillo x_recorder \
  -j2 >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for b in input_latency_bench input_tick_bench input_text_bench; do
  "$dir/bench/$b" 2>/dev/null | sed -n '/^---/,$p' | grep -v '^---'
done
echo
echo "== ping while another phone types, through the local relay"
QUILLO_BIN="$PWD/$dir/app/quillo" QUILLO_BUILD="$PWD/$dir" node bench/input_typing.mjs
