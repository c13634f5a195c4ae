// Service-added latency of a pointer move: a sealed {"t":"m"} frame without a time stamp (so no
// playout delay) handed over by the socket, through the relay link (opening), routing, the
// session, dispatch and the pointer rules, to its XTest motion event flushed to the X server.
// Everything is the real code on a real X server (Xvfb, started here) except the socket, which
// hands frames over in memory. Commands come 200 us apart, faster than any phone sends them.
// Reports the median, 99th percentile and maximum of single commands.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/app_model.hpp"
#include "control/poster_input.hpp"
#include "platform/alloc.hpp"
#include "platform/asio_executor.hpp"
#include "platform/fake/fake_service_platform.hpp"
#include "platform/fake/manual_executor.hpp"
#include "platform/linux/x11_event_poster.hpp"
#include "relay/relay.hpp"
#include "relay/ws_socket.hpp"
#include "service/server.hpp"
#include "tests/linux/x11_xserver.hpp"

using namespace quillo;

namespace {

std::string gDisplay;

struct NoLogin final : LoginItem {
  bool set(bool, std::string&) override { return true; }
  bool enabled() const override { return false; }
};

// A socket whose far end is the benchmark: it hands in frames and takes what is sent.
class MemorySocket final : public WsSocket {
 public:
  void connect(const std::string&) override {}
  void receive(Received done) override { next = std::move(done); }
  void send(bool, Bytes, Sent done) override {
    if (done) done("");
  }
  void cancel(int) override {}
  void deliver(const Bytes& frame) {
    auto r = std::move(next);
    r(WsMessage{true, frame}, "");
  }
  Received next;
};

struct Rig {
  Rig() {
    char t[] = "/tmp/quillo-bench-XXXXXX";
    dir = mkdtemp(t);
    store = std::make_unique<Store>(dir / "config");
    store->update([&](Store::State& s) {
      s.relayHost = "127.0.0.1:1";
      s.devices = {{dev, "BENCH", 0}};
    });
    clock.sync([&] {
      poster = std::make_unique<X11EventPoster>(clock, gDisplay);
      input = std::make_unique<PosterInput>(clock, *poster);
    });
    socket = std::make_shared<MemorySocket>();
    server = Server::create(
        {q,
         model,
         *store,
         *input,
         platform.bundle(),
         [this] { return Relay::create(q, *store, model, [this] { return socket; }); },
         &PhoneApp::built,
         {}});
    server->start();
    q.drain();
    socket->onOpen();
    q.drain();
    phone = std::make_unique<Sealer>(deriveKey(store->snapshot().token));
    socket->deliver(frame(R"({"t":"hello","name":"Bench","dev":")" + dev + R"("})"));
    q.drain();
  }
  ~Rig() {
    server.reset();
    clock.sync([&] {
      input.reset();
      poster.reset();
    });
    std::filesystem::remove_all(dir);
  }
  Bytes frame(const std::string& json) {
    Bytes plain{0x00};
    plain.insert(plain.end(), json.begin(), json.end());
    return *phone->seal(7, plain);
  }

  std::filesystem::path dir;
  const std::string dev = "benchphone0123456789";
  ManualExecutor q;                // the server's queue, run by this thread
  AsioExecutor clock{"ql.clock"};  // real time for the pointer rules (own position, display cache)
  NoLogin login;
  AppModel model{q, login};
  std::unique_ptr<Store> store;
  std::unique_ptr<X11EventPoster> poster;
  std::unique_ptr<PosterInput> input;
  FakeServicePlatform platform;
  std::shared_ptr<MemorySocket> socket;
  std::shared_ptr<Server> server;
  std::unique_ptr<Sealer> phone;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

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
    rig.socket->deliver(n++ % 2 ? left : right);  // synchronous down to XFlush
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // The moves really reached the server: an even number of them leaves the pointer where it was.
  const Point end = rig.poster->pointer().value_or(Point{-1, -1});
  if (n % 2 == 0 && !(end == start)) st.SkipWithError("the pointer is not where the moves put it");
  if (n % 2 == 1 && !(end == Point{start.x + 3, start.y + 1}))
    st.SkipWithError("the pointer did not move");
  st.counters["median_us"] = percentile(us, 0.5);
  st.counters["p99_us"] = percentile(us, 0.99);
  st.counters["max_us"] = percentile(us, 1.0);
}
BENCHMARK(MoveFrameToXFlush)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  quillo::tuneAllocator();  // as the service does at start-up
  char t[] = "/tmp/quillo-bench-home-XXXXXX";
  if (const char* root = mkdtemp(t)) setenv("XDG_STATE_HOME", root, 1);  // the log stays here
  test::Xvfb xvfb;
  if (xvfb.name().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  test::Monitors monitors(xvfb.name());
  gDisplay = xvfb.name();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
