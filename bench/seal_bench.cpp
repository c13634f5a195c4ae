// Sealing and opening cost: one 409,600-byte blob piece (throughput) and a 100-byte command
// (latency). bench/seal.sh prints these beside `openssl speed` for the same machine.
#include "bench/bench_support.hpp"
#include "relay/seal.hpp"

using namespace quillo;

static void SealOpen(benchmark::State& st) {
  Sealer s(deriveKey("abcdefghijkmnopqrstuvw"));
  Bytes plain(static_cast<size_t>(st.range(0)), 0x5a);
  for (auto _ : st) {
    auto frame = s.seal(7, plain);
    auto back = s.open(*frame);
    benchmark::DoNotOptimize(back);
  }
  // Bytes through the cipher: each iteration encrypts and decrypts the payload once.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0) * 2);
}
BENCHMARK(SealOpen)
    ->Arg(100)
    ->Arg(409600)
    ->ComputeStatistics("median",
                        [](const std::vector<double>& v) {
                          std::vector<double> s = v;
                          std::sort(s.begin(), s.end());
                          return s[s.size() / 2];
                        })
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) { return quillo::bench::runBenchmarks(argc, argv); }
