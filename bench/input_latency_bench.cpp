// Service-added latency of a pointer move: a sealed {"t":"m"} frame without a time stamp (so no
// playout delay) handed over by the socket, through the relay link (opening), routing, the
// session, dispatch, the hop to the input queue and the pointer rules, to its XTest motion event
// flushed to the X server.
// Everything is the real code on a real X server (Xvfb, started here) except the socket, which
// hands frames over in memory. Commands come 200 us apart, faster than any phone sends them.
// Reports the median, 99th percentile and maximum of single commands.
#include <thread>

#include "base/asio_executor.hpp"
#include "bench/service_rig.hpp"
#include "control/poster_input.hpp"
#include "platform/linux/x11_event_poster.hpp"
#include "tests/linux/x11_xserver.hpp"

using namespace quillo;

namespace {

std::string gDisplay;

struct Rig : bench::ServiceRig {
  Rig() {
    clock.sync([&] {
      poster = std::make_unique<X11EventPoster>(clock, gDisplay);
      input = std::make_unique<PosterInput>(clock, *poster);
    });
    start(*input, &clock);
    hello();
  }
  ~Rig() {
    server.reset();  // before the input it uses
    clock.sync([&] {
      input.reset();
      poster.reset();
    });
  }
  AsioExecutor clock{"ql.input"};  // the input queue, on real time (own position, display cache)
  std::unique_ptr<X11EventPoster> poster;
  std::unique_ptr<PosterInput> input;
};

void MoveFrameToXFlush(benchmark::State& st) {
  Rig rig;
  const Bytes right = rig.frame(R"({"t":"m","x":3,"y":1})");
  const Bytes left = rig.frame(R"({"t":"m","x":-3,"y":-1})");
  const Point start = rig.poster->pointer().value_or(Point{});
  std::vector<double> us;
  us.reserve(static_cast<size_t>(st.max_iterations));
  size_t n = 0;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : st) {
    next += std::chrono::microseconds(200);
    std::this_thread::sleep_until(next);
    const auto t0 = std::chrono::steady_clock::now();
    rig.socket->deliver(n++ % 2 ? left : right);
    rig.clock.sync([] {});  // the input queue has posted it and flushed
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // The moves really reached the server: an even number of them leaves the pointer where it was.
  const Point end = rig.poster->pointer().value_or(Point{-1, -1});
  if (n % 2 == 0 && !(end == start)) st.SkipWithError("the pointer is not where the moves put it");
  if (n % 2 == 1 && !(end == Point{start.x + 3, start.y + 1}))
    st.SkipWithError("the pointer did not move");
  bench::reportSpread(st, us);
}
BENCHMARK(MoveFrameToXFlush)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char t[] = "/tmp/quillo-bench-home-XXXXXX";
  if (const char* root = mkdtemp(t)) setenv("XDG_STATE_HOME", root, 1);  // the log stays here
  test::Xvfb xvfb;
  if (xvfb.name().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  test::Monitors monitors(xvfb.name());
  gDisplay = xvfb.name();
  return quillo::bench::runBenchmarks(argc, argv);
}
