// Service-side cost of one small command: a sealed {"t":"info"} frame handed over by the socket,
// through the relay link (opening), routing, the session and dispatch, to the sealed "info" reply
// handed back to the socket. Everything is the real code except the socket, which hands frames
// over in memory. Reports the median and the 99th percentile of single round trips.
#include <nlohmann/json.hpp>

#include "bench/service_rig.hpp"
#include "control/poster_input.hpp"
#include "platform/fake/fake_event_poster.hpp"

using namespace quillo;

namespace {

struct Rig : bench::ServiceRig {
  Rig() { start(input); }
  ~Rig() { server.reset(); }  // before the input it uses
  FakeEventPoster poster{&q};
  PosterInput input{q, poster};
};

void InfoRoundTrip(benchmark::State& st) {
  Rig rig;
  rig.hello();
  const Bytes info = rig.frame(R"({"t":"info"})");
  std::vector<double> us;
  us.reserve(static_cast<size_t>(st.max_iterations));
  for (auto _ : st) {
    const size_t before = rig.socket->sent;
    const auto t0 = std::chrono::steady_clock::now();
    rig.socket->deliver(info);
    const auto t1 = std::chrono::steady_clock::now();
    if (rig.socket->sent != before + 1) st.SkipWithError("no reply");
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // The reply really is a sealed info message for the phone.
  auto reply = rig.phone->open(rig.socket->last);
  if (!reply || reply->empty() ||
      nlohmann::json::parse(reply->begin() + 1, reply->end(), nullptr, false).value("t", "") !=
          "info")
    st.SkipWithError("the reply does not open to an info message");
  bench::reportSpread(st, us);
}
BENCHMARK(InfoRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The gate for a phone that is not admitted: the cheapest path, for comparison.
void UnadmittedDrop(benchmark::State& st) {
  Rig rig;
  const Bytes info = rig.frame(R"({"t":"info"})");
  for (auto _ : st) rig.socket->deliver(info);
}
BENCHMARK(UnadmittedDrop)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) { return quillo::bench::runBenchmarks(argc, argv); }
