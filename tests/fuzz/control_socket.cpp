// Any bytes from a control socket client: lines are cut within their limit, requests parse or are
// refused with a reason, and whatever a request does to the service, the answer is one JSON object
// that says whether it worked.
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
#include "service/control.hpp"
#include "service/phone_text.hpp"
#include "service/server.hpp"
#include "tests/fuzz/scratch.hpp"

using namespace quillo;

namespace {
constexpr size_t kMaxLine = 4096;

}  // namespace

using fuzz::scratchDir;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::usePrivateUserFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<Store> store = std::make_unique<Store>(scratchDir() / "config");
  static NoLoginItem login;
  static const PhoneApp::Built page{Bytes(10, 'p'), "0123456789ab"};
  ManualExecutor q;
  AppModel model(q, login);
  ModelReport report(model);
  FakeEventPoster poster(&q);
  PosterInput input(q, poster);
  FakeServicePlatform platform;
  FakeRelayLink* relay = nullptr;
  auto server = Server::create({q,
                                q,
                                report,
                                *store,
                                q,
                                input,
                                platform.bundle(),
                                [&] {
                                  auto r = std::make_shared<FakeRelayLink>();
                                  relay = r.get();
                                  return r;
                                },
                                [&]() -> const PhoneApp::Built& { return page; },
                                {}});
  server->start();
  q.drain();
  // A phone waiting with a code, so that allow and block by code can find someone.
  std::string hello =
      std::string(1, '\0') + R"({"t":"hello","name":"Fuzz","dev":"fuzzphone0123456789"})";
  relay->onMessage(7, Bytes(hello.begin(), hello.end()));
  q.drain();

  // The first byte sets the read size, so lines arrive split the ways a socket splits them.
  const size_t chunk = size ? 1 + data[0] % 64 : 1;
  LineBuffer lines(kMaxLine);
  for (size_t at = size ? 1 : 0; at < size; at += chunk) {
    const bool ok = lines.push(
        std::string_view(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at)));
    while (auto line = lines.next()) {
      if (line->size() > kMaxLine || line->find('\n') != std::string::npos) abort();
      std::string error;
      auto request = parseControlLine(*line, error);
      if (!request) {
        if (error.empty()) abort();
        continue;
      }
      using Verb = ControlRequest::Verb;
      if ((request->verb == Verb::forget && !validDeviceId(request->arg)) ||
          ((request->verb == Verb::allow || request->verb == Verb::block) &&
           !validDeviceId(request->arg) && !isPairingCode(request->arg)))
        abort();
      nlohmann::json answer;
      server->control(*request, [&](nlohmann::json a) { answer = std::move(a); });
      q.advance(0.5);  // a new key answers after its grace time
      if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean()) abort();
      if (answer["ok"] == false && !answer.value("error", std::string()).size()) abort();
      answer.dump();  // must be writable as it goes to the client
    }
    if (!ok) break;
  }
  return 0;
}
