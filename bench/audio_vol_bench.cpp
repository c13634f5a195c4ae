// Service-side cost of the volume slider with a real sound server: a sealed {"t":"vol","a":"set"}
// frame handed over by the socket, through the relay link, routing, the session and dispatch, the
// volume set on a private pulseaudio's sink and acknowledged, to the sealed "vol" reply handed
// back. Reports the median and the 99th percentile of single round trips; goal: median < 1 ms.
#include <nlohmann/json.hpp>

#include "bench/service_rig.hpp"
#include "control/poster_input.hpp"
#include "platform/fake/fake_event_poster.hpp"
#include "platform/linux/pulse_output.hpp"
#include "tests/linux/pulse_server.hpp"

using namespace quillo;

namespace {

struct Rig : bench::ServiceRig {
  Rig() {
    audio = &output;
    start(input);
  }
  ~Rig() { server.reset(); }  // before the input and output it uses
  FakeEventPoster poster{&q};
  PosterInput input{q, poster};
  PulseOutput output;
};

void VolumeSetRoundTrip(benchmark::State& st) {
  test::PulseServer pulse;
  if (!pulse.ready()) return st.SkipWithError("pulseaudio did not start");
  Rig rig;
  rig.hello();
  // Each set is a real change: the slider goes back and forth.
  const Bytes sets[] = {rig.frame(R"({"t":"vol","a":"set","v":40})"),
                        rig.frame(R"({"t":"vol","a":"set","v":60})")};
  std::vector<double> us;
  us.reserve(static_cast<size_t>(st.max_iterations));
  size_t i = 0;
  for (auto _ : st) {
    const size_t before = rig.socket->sent;
    const auto t0 = std::chrono::steady_clock::now();
    rig.socket->deliver(sets[i++ % 2]);
    const auto t1 = std::chrono::steady_clock::now();
    if (rig.socket->sent != before + 1) st.SkipWithError("no reply");
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  auto reply = rig.phone->open(rig.socket->last);
  const auto msg = reply && !reply->empty()
                       ? nlohmann::json::parse(reply->begin() + 1, reply->end(), nullptr, false)
                       : nlohmann::json();
  const int want = i % 2 ? 40 : 60;
  if (msg.value("t", "") != "vol" || msg.value("v", -1) != want)
    st.SkipWithError("the reply is not the volume just set");
  if (pulse.pactl("get-sink-volume " + pulse.sink()).find(std::to_string(want) + "%") ==
      std::string::npos)
    st.SkipWithError("the sink does not have the volume just set");
  bench::reportSpread(st, us);
}
BENCHMARK(VolumeSetRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return quillo::bench::runBenchmarks(argc, argv); }
