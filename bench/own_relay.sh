#!/usr/bin/env bash
# Own relay setup times against the fake Cloudflare API: bench/own_relay.sh [RUNS]
# Uses QUILLO_BIN, else the ASan build (the time goes to HTTP and the Workers runtime, not to us).
set -euo pipefail
cd "$(dirname "$0")/.."
export QUILLO_BIN="${QUILLO_BIN:-$PWD/build/asan/app/quillo}"
[ -x "$QUILLO_BIN" ] || { echo "own_relay: build quillo first ($QUILLO_BIN)" >&2; exit 1; }
node bench/own_relay.mjs "$@"
