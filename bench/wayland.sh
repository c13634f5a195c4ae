#!/usr/bin/env bash
# The Wayland input figures on a private headless mutter with a GTK window (started by the
# benchmark):
#   - service-added latency of a sealed "m" frame to its remote-desktop call handed to the session
#     bus, median / p99 / max over 5,000 commands (goal: median < 100 us);
#   - the same frame to the motion event in the GTK window, compositor and toolkit included,
#     over 300 commands 20 ms apart (goal: median < 3 ms);
#   - "tx" of 2,000 characters against the 2 ms-per-character pacing floor, arriving exactly in the
#     window (goal: within 10%).
#   bench/wayland.sh
# Builds an optimised copy in build/bench-input first. The figures depend on the machine being
# quiet: the load average is printed first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-input
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DQUILLO_BENCH=ON >/dev/null
cmake --build "$dir" --target wayland_input_bench -j2 >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$dir/bench/wayland_input_bench" 2>/dev/null | sed -n '/^---/,$p' | grep -v '^---'
