// Service-side cost of one small command: a sealed {"t":"info"} frame handed over by the socket,
// through the relay link (opening), routing, the session and dispatch, to the sealed "info" reply
// handed back to the socket. Everything is the real code except the socket, which hands frames
// over in memory. Reports the median and the 99th percentile of single round trips.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "app/app_model.hpp"
#include "platform/alloc.hpp"
#include "platform/fake/fake_service_platform.hpp"
#include "platform/fake/manual_executor.hpp"
#include "relay/relay.hpp"
#include "relay/ws_socket.hpp"
#include "service/server.hpp"

using namespace quillo;

namespace {
struct NoLogin final : LoginItem {
  bool set(bool, std::string&) override { return true; }
  bool enabled() const override { return false; }
};

// A socket whose far end is the benchmark: it hands in frames and takes what is sent.
class MemorySocket final : public WsSocket {
 public:
  void connect(const std::string&) override {}
  void receive(Received done) override { next = std::move(done); }
  void send(bool binary, Bytes data, Sent done) override {
    if (binary) last = std::move(data);
    ++sent;
    if (done) done("");
  }
  void cancel(int) override {}
  void deliver(const Bytes& frame) {
    auto r = std::move(next);
    r(WsMessage{true, frame}, "");
  }
  Received next;
  Bytes last;
  size_t sent = 0;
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
    socket = std::make_shared<MemorySocket>();
    server = Server::create({q, model, *store, input, platform.bundle(),
                             [this] { return Relay::create(q, *store, model, [this] { return socket; }); },
                             &PhoneApp::built, {}});
    server->start();
    q.drain();
    socket->onOpen();  // the link is up
    q.drain();
    phone = std::make_unique<Sealer>(deriveKey(store->snapshot().token));
  }
  ~Rig() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
  Bytes frame(const std::string& json) {
    Bytes plain{0x00};
    plain.insert(plain.end(), json.begin(), json.end());
    return *phone->seal(7, plain);
  }

  std::filesystem::path dir;
  const std::string dev = "benchphone0123456789";
  ManualExecutor q;
  NoLogin login;
  AppModel model{q, login};
  std::unique_ptr<Store> store;
  FakeInput input;
  FakeServicePlatform platform;
  std::shared_ptr<MemorySocket> socket;
  std::shared_ptr<Server> server;
  std::unique_ptr<Sealer> phone;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void InfoRoundTrip(benchmark::State& st) {
  Rig rig;
  rig.socket->deliver(rig.frame(R"({"t":"hello","name":"Bench","dev":")" + rig.dev + R"("})"));
  rig.q.drain();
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
      nlohmann::json::parse(reply->begin() + 1, reply->end(), nullptr, false).value("t", "") != "info")
    st.SkipWithError("the reply does not open to an info message");
  st.counters["median_us"] = percentile(us, 0.5);
  st.counters["p99_us"] = percentile(us, 0.99);
  st.counters["max_us"] = percentile(us, 1.0);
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

int main(int argc, char** argv) {
  quillo::tuneAllocator();  // as the service does at start-up
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
