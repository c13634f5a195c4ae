#pragma once
// A server on a manual clock with a fake relay link and the fake platform: the test plays the
// phones (deliver) and reads what went back (relay->to / types) and what was logged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "base/fake/manual_executor.hpp"
#include "control/poster_input.hpp"
#include "control/text.hpp"
#include "platform/fake/fake_event_poster.hpp"
#include "platform/fake/fake_service_platform.hpp"
#include "platform/fake/no_login_item.hpp"
#include "relay/fake/fake_relay_link.hpp"
#include "service/server.hpp"
#include "service/session.hpp"
#include "state/log.hpp"
#include "tests/unit/temp_dir.hpp"

namespace quillo::test {

// Device ids as phones make them: 20 letters and digits.
inline std::string devId(char c) { return "dev0" + std::string(16, c); }

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    dir = test::makeTempDir("quillo-service");
    store = std::make_unique<Store>(dir / "config");
    std::filesystem::create_directories(dir / "dev");
    setLogTap([this](const std::string& line) {
      std::lock_guard lk(logMutex);
      logs.push_back(line);
    });
    makeServer();
  }
  // A fresh server on the same store and fakes (the computer name is read when it is made).
  void makeServer() {
    server.reset();
    server = Server::create({q, q, report, *store, q, input, platform.bundle(),
                             [this] {
                               auto r = std::make_shared<FakeRelayLink>();
                               relay = r.get();
                               return r;
                             },
                             [this]() -> const PhoneApp::Built& { return page; }, dir / "dev"});
    server->start();
    q.drain();
  }
  ~ServiceTest() override {
    setLogTap(nullptr);
    server.reset();
    std::filesystem::remove_all(dir);
  }

  void say(uint8_t id, const nlohmann::json& msg) {
    relay->deliver(id, msg);
    q.drain();
  }
  void hello(uint8_t id, const std::string& dev, const std::string& name = "Pixel") {
    say(id, {{"t", "hello"}, {"dev", dev}, {"name", name}});
  }
  void allowInStore(const std::string& dev, const std::string& name = "PIXEL") {
    store->update([&](Store::State& s) { s.devices.push_back({dev, name, 0}); });
  }
  // A phone that knocked and was allowed: the usual admitted session.
  void admit(uint8_t id, const std::string& dev, const std::string& name = "Pixel") {
    allowInStore(dev, upper(name));
    hello(id, dev, name);
  }
  Session* session(uint8_t id) {
    auto it = server->sessions().find(id);
    return it == server->sessions().end() ? nullptr : it->second.get();
  }
  std::vector<std::string> sentTypes(uint8_t id) { return relay->types(id); }
  std::vector<nlohmann::json> sentTo(uint8_t id) { return relay->to(id); }
  void clearSent() { relay->sent.clear(); }
  std::vector<std::string> logLines() {
    std::lock_guard lk(logMutex);
    return logs;
  }
  int logCount(const std::string& line) {
    auto l = logLines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  const AppState& app() const { return model.state(); }

  std::filesystem::path dir;
  ManualExecutor q;  // the server queue and, for the model, the main queue too
  NoLoginItem login;
  AppModel model{q, login};
  ModelReport report{model};
  std::unique_ptr<Store> store;
  // The real input over a recording poster: tests see what a command did.
  FakeEventPoster poster{&q};
  PosterInput input{q, poster};
  FakeServicePlatform platform;
  FakeRelayLink* relay = nullptr;
  PhoneApp::Built page{Bytes(100 * 1024 + 5, 'x'), "0123456789ab"};
  std::shared_ptr<Server> server;
  std::mutex logMutex;
  std::vector<std::string> logs;
};

}  // namespace quillo::test
