#pragma once
// What every benchmark here shares: percentiles of single measurements and a main that sets the
// allocator up as the service does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "base/alloc.hpp"

namespace quillo::bench {

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Median, 99th percentile and maximum of single measurements, as benchmark counters.
inline void reportSpread(benchmark::State& st, const std::vector<double>& us) {
  st.counters["median_us"] = percentile(us, 0.5);
  st.counters["p99_us"] = percentile(us, 0.99);
  st.counters["max_us"] = percentile(us, 1.0);
}

// Runs the registered benchmarks with the allocator set up as the service sets it up.
inline int runBenchmarks(int argc, char** argv) {
  tuneAllocator();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quillo::bench
