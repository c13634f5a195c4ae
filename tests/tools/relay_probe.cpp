// The relay link on its own, for integration tests and benchmarks: dials a relay with the state
// folder given, reports what happens as JSON lines on stdout, and plays a minimal computer:
// every payload a phone sends comes back to it sealed, and {"t":"bench","n":N,"size":S} makes it
// send N payloads of S bytes to that phone.
//
//   relay_probe --host 127.0.0.1:8787 --state DIR [--quiet]
//
// stdout: {"ev":"ready","room":..,"token":..}, {"ev":"log","line":..} for every relay log line,
//   {"ev":"up"|"down"}, {"ev":"phone","id":..,"on":..}, {"ev":"phones","ids":[..]},
//   {"ev":"msg","id":..,"len":..} (not with --quiet: benchmarks), {"ev":"rtt","ms":..},
//   {"ev":"room","room":..}.
// stdin: "redial REASON", "quit" (end of input quits too).
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/asio_executor.hpp"
#include "relay/beast_socket.hpp"
#include "relay/relay.hpp"
#include "state/log.hpp"
#include "state/store.hpp"

using namespace quillo;
using nlohmann::json;

namespace {

std::mutex outLock;
void emit(const json& j) {
  std::lock_guard lk(outLock);
  std::string line = j.dump();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int usage() {
  std::cerr << "usage: relay_probe --host HOST[:PORT] --state DIR [--quiet]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) try {
  std::string host, stateDir;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--quiet")
      quiet = true;
    else if (opt == "--host" && i + 1 < argc)
      host = argv[++i];
    else if (opt == "--state" && i + 1 < argc)
      stateDir = argv[++i];
    else
      return usage();
  }
  if (host.empty() || stateDir.empty()) return usage();
  signal(SIGPIPE, SIG_IGN);

  Store store(stateDir);
  store.update([&](Store::State& s) { s.relayHost = host; });
  AsioExecutor net("ql.net");
  setLogTap([](const std::string& line) { emit({{"ev", "log"}, {"line", line}}); });

  std::shared_ptr<Relay> relay = Relay::create(net, store, beastSockets(net.context(), net));
  Relay* r = relay.get();  // callbacks run on net, where the relay lives until the end
  relay->onCloudRTT = [](std::optional<int> ms) {
    if (ms) emit({{"ev", "rtt"}, {"ms", *ms}});
  };
  relay->onState = [](bool up) { emit({{"ev", up ? "up" : "down"}}); };
  relay->onPhone = [](uint8_t id, bool on) { emit({{"ev", "phone"}, {"id", id}, {"on", on}}); };
  relay->onPhones = [](const std::vector<uint8_t>& ids) { emit({{"ev", "phones"}, {"ids", ids}}); };
  relay->onRoomChanged = [&store] { emit({{"ev", "room"}, {"room", store.snapshot().room}}); };
  relay->onMessage = [r, quiet](uint8_t id, const Bytes& payload) {
    if (!quiet) emit({{"ev", "msg"}, {"id", id}, {"len", payload.size()}});
    if (!payload.empty() && payload[0] == 0x00) {
      json m = json::parse(payload.begin() + 1, payload.end(), nullptr, false);
      if (m.is_object() && m["t"] == "bench" && m["n"].is_number_unsigned() &&
          m["size"].is_number_unsigned()) {
        const auto n = std::min(m["n"].get<size_t>(), size_t{10000});
        Bytes piece(std::min(m["size"].get<size_t>(), size_t{8} << 20), 0x5a);
        for (size_t i = 0; i < n; ++i) r->send(id, piece);
        return;
      }
    }
    r->send(id, payload);
  };

  const Store::State s = store.snapshot();
  emit({{"ev", "ready"}, {"room", s.room}, {"token", s.token}, {"secret", s.macSecret}});
  relay->start();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.rfind("redial ", 0) == 0) relay->redial(line.substr(7));
  }
  net.sync([&] { relay.reset(); });
  setLogTap(nullptr);
  net.stop();
  LogQ::shared().flush();
  return 0;
} catch (const std::exception& e) {
  std::cerr << "relay_probe: " << e.what() << "\n";
  return 1;
}
