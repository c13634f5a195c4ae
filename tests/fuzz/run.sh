#!/bin/sh
# Runs one libFuzzer target briefly: seeds from the repository, new finds in a scratch corpus.
# usage: run.sh FUZZER SEED_DIR CORPUS_DIR [SECONDS]
set -eu
fuzzer=$1 seeds=$2 corpus=$3 secs=${4:-${QUILLO_FUZZ_SECONDS:-5}}
mkdir -p "$corpus"
[ -d "$seeds" ] || seeds=
exec "$fuzzer" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus" $seeds
