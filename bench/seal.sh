#!/usr/bin/env bash
# Sealing throughput and latency against what OpenSSL itself reaches on this machine.
#   bench/seal.sh            (builds the release preset's seal_bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target seal_bench >/dev/null

openssl_line=$(openssl speed -evp aes-256-gcm -bytes 16384 -seconds 3 2>/dev/null | grep -i '^aes-256-gcm')
# The figure is in thousands of bytes per second ("1234567.89k").
openssl_mbs=$(echo "$openssl_line" | awk '{v=$NF; sub(/k$/, "", v); printf "%.0f", v/1000}')

json=$(build/release/bench/seal_bench --benchmark_format=json 2>/dev/null)
read -r big_mbs small_us < <(python3 - "$json" <<'PY'
import json, sys
runs = json.loads(sys.argv[1])["benchmarks"]
med = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
big = med["SealOpen/409600/repeats:15"]
small = med["SealOpen/100/repeats:15"]
print(f'{big["bytes_per_second"] / 1e6:.0f} {small["real_time"] / 1000 if small["time_unit"] == "ns" else small["real_time"]:.2f}')
PY
)
echo "openssl speed aes-256-gcm, 16 KiB blocks:  ${openssl_mbs} MB/s"
echo "seal+open of a 409,600-byte piece:        ${big_mbs} MB/s through the cipher"
awk -v a="$big_mbs" -v b="$openssl_mbs" 'BEGIN { printf "ratio:                                    %.0f%%\n", 100 * a / b }'
echo "seal+open of a 100-byte message, median:  ${small_us} us"
