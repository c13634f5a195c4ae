#!/usr/bin/env bash
# Fault campaign against the ASan build (not run in CI): 20 allowed phones sending a random mix of
# good and bad frames while the relay restarts every minute, the X server once, and the state
# folder is read-only for a minute. Prints the figures and the goals; exits 1 if one is missed.
#   bench/faults.sh [SECONDS]   (default 600; needs Xvfb, and root for the read-only mount)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan >/dev/null
cmake --build --preset asan --target quillo >/dev/null
QUILLO_BIN="$PWD/build/asan/app/quillo" exec node bench/faults.mjs "$@"
