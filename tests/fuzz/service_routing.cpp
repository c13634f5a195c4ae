// Any bytes as opened payloads from phones, in sequences: routing, the message gate, admission and
// the status tick never crash, and every payload the server sends back is well formed.
//
// Input: records of [phone id][length, 2 bytes big-endian][payload]. Phone id 0 is no phone: its
// first payload byte moves the clock forward by that many seconds (ticks, silence, expiry). With
// the high bit set, a JSON payload goes as the page sends it, stamped against replays.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "base/fake/manual_executor.hpp"
#include "control/poster_input.hpp"
#include "platform/fake/fake_event_poster.hpp"
#include "platform/fake/fake_service_platform.hpp"
#include "platform/fake/no_login_item.hpp"
#include "relay/fake/fake_relay_link.hpp"
#include "service/server.hpp"
#include "tests/fuzz/scratch.hpp"

using namespace quillo;

using fuzz::scratchDir;

namespace {
struct World {
  World() {
    store = std::make_unique<Store>(scratchDir() / "config");
    // One allowed device, so that sequences can reach admitted sessions and dispatch.
    store->update([](Store::State& s) { s.devices = {{"abcdefghijklmnop", "FUZZ", 0}}; });
  }
  std::unique_ptr<Store> store;
  NoLoginItem login;
  PhoneApp::Built page{Bytes(500'000, 'p'), "0123456789ab"};
};

void checkSent(const FakeRelayLink& relay) {
  for (const auto& s : relay.sent) {
    const Bytes& p = s.payload;
    if (p.empty() || p[0] > 0x01) abort();
    if (FakeRelayLink::decode(s).is_discarded()) abort();
    if (p[0] == 0x01 && p.size() > 5 + 409600 + 4096) abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::usePrivateUserFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  ManualExecutor q;
  AppModel model(q, world.login);
  ModelReport report(model);
  FakeEventPoster poster(&q);
  PosterInput input(q, poster);
  FakeServicePlatform platform;
  FakeRelayLink* relay = nullptr;
  auto server = Server::create({q,
                                q,
                                report,
                                *world.store,
                                q,
                                input,
                                platform.bundle(),
                                [&] {
                                  auto r = std::make_shared<FakeRelayLink>();
                                  relay = r.get();
                                  return r;
                                },
                                [&]() -> const PhoneApp::Built& { return world.page; },
                                {},
                                nullptr,
                                {}});
  server->start();
  q.drain();

  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t id = data[at];
    const size_t len = std::min<size_t>((size_t{data[at + 1]} << 8) | data[at + 2], size - at - 3);
    const Bytes payload(data + at + 3, data + at + 3 + len);
    at += 3 + len;
    if (id == 0) {
      q.advance(payload.empty() ? 1.0 : payload[0]);
    } else if (id & 0x80 && !payload.empty() && payload[0] == 0x00) {
      // As the page sends it: stamped with the session id and the next count, so that commands
      // get past the replay check and reach dispatch.
      auto msg = nlohmann::json::parse(payload.begin() + 1, payload.end(), nullptr, false);
      if (msg.is_object()) relay->deliver(id & 0x7f, std::move(msg));
      q.drain();
    } else {
      relay->onMessage(id, payload);
      q.drain();
    }
  }
  relay->onState(false);  // every session ends
  q.drain();
  if (!server->sessions().empty()) abort();
  checkSent(*relay);
  return 0;
}
