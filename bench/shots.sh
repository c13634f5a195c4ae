#!/usr/bin/env bash
# The screenshot figures on a private 1920x1080 Xvfb:
#   - "shot" to the file landing in the folder: median < 150 ms;
#   - a 720 px thumbnail of a 4032x3024 JPEG: < 100 ms, and at least 5x faster than ImageMagick's
#     `convert -thumbnail 720x720` on the same file in the same run (needs ImageMagick:
#     `apt-get install imagemagick`; without it that comparison is left out);
#   - "list" of a folder of 1,000 images: < 20 ms, and p99 < 50 ms while 20 thumbnails are made.
#   bench/shots.sh
# Builds an optimised copy in build/bench-shots first. The load average is printed first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-shots
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLO_BENCH=ON >/dev/null
cmake --build "$dir" --target shots_bench -j2 >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -x /usr/bin/convert ] || command -v convert >/dev/null || echo "(no ImageMagick: the convert comparison is skipped)"
"$dir/bench/shots_bench" 2>/dev/null | sed -n '/^---/,$p' | grep -v '^---'
