#pragma once
// The whole service in one process for benchmarks: the real relay link, server, sessions and
// dispatch on a manual queue run by the benchmark's thread; only the socket is in memory, and the
// benchmark plays the phone with its own sealer. Derived rigs build their Input, then call start().
#include <stdlib.h>

#include <filesystem>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "base/fake/manual_executor.hpp"
#include "bench/bench_support.hpp"
#include "platform/fake/fake_service_platform.hpp"
#include "platform/fake/no_login_item.hpp"
#include "relay/relay.hpp"
#include "relay/ws_socket.hpp"
#include "service/server.hpp"
#include "tests/unit/temp_dir.hpp"

namespace quillo::bench {

// A socket whose far end is the benchmark: it hands in frames and keeps the last one sent.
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

struct ServiceRig {
  ServiceRig() {
    dir = test::makeTempDir("quillo-bench");
    store = std::make_unique<Store>(dir / "config");
    store->update([&](Store::State& s) {
      s.relayHost = "127.0.0.1:1";
      s.devices = {{dev, "BENCH", 0}};
    });
    phone = std::make_unique<Sealer>(deriveKey(store->snapshot().token));
  }
  ~ServiceRig() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Starts the server with its link up; input runs on inputQ (default: the server's queue).
  void start(Input& input, Executor* inputQ = nullptr) {
    socket = std::make_shared<MemorySocket>();
    server = Server::create({q,
                             q,
                             report,
                             *store,
                             inputQ ? *inputQ : q,
                             input,
                             platform.bundle(audio),
                             [this] { return Relay::create(q, *store, [this] { return socket; }); },
                             &PhoneApp::built,
                             {}});
    server->start();
    q.drain();
    socket->onOpen();
    q.drain();
  }
  // A sealed application message from phone 7.
  Bytes frame(const std::string& json) {
    Bytes plain{0x00};
    plain.insert(plain.end(), json.begin(), json.end());
    return *phone->seal(7, plain);
  }
  // The allowed phone says hello and is admitted.
  void hello() {
    socket->deliver(frame(R"({"t":"hello","name":"Bench","dev":")" + dev + R"("})"));
    q.drain();
  }

  std::filesystem::path dir;
  const std::string dev = "benchphone0123456789";
  ManualExecutor q;  // the server's queue, run by the benchmark's thread
  NoLoginItem login;
  AppModel model{q, login};
  ModelReport report{model};
  std::unique_ptr<Store> store;
  FakeServicePlatform platform;
  AudioOutput* audio = nullptr;  // set before start() for a real sound output
  std::shared_ptr<MemorySocket> socket;
  std::shared_ptr<Server> server;
  std::unique_ptr<Sealer> phone;
};

}  // namespace quillo::bench
