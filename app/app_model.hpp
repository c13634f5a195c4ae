#pragma once
// The observable record of everything the window, the menu and headless mode show. Written only
// on the main queue; other queues hand over copies with write(). Observers are told after each
// change that actually changed something, with the values before and after.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "platform/login_item.hpp"
#include "platform/pending_phone.hpp"
#include "state/store.hpp"

namespace quillo {

struct AppState {
  std::string cloud = "STARTING";
  std::optional<int> cloudRTT;
  std::vector<std::string> phones;
  std::optional<int> rtt;
  std::string pairURL;
  bool accessibility = false;
  bool soundLevels = false;
  std::string docsStatus = "?";
  std::string shotsDir;
  std::string systemShotsDir;
  std::string shotsTarget = "file";
  bool thumbnailOn = true;
  bool startAtLogin = false;
  bool menuBarIcon = true;
  std::optional<int> volume;
  bool muted = false;
  std::string outputName;
  std::optional<int> brightness;
  std::string lastEvent = "BOOT OK";
  bool restarting = false;
  std::vector<PendingPhone> pending;
  std::vector<Store::Device> devices;
  std::string relayHost = kDefaultRelayHost;
  bool setupOpen = false;
  bool setupBusy = false;
  std::string setupStatus;
  std::optional<bool> zoomOK;
  bool operator==(const AppState&) const = default;
};

class AppModel {
 public:
  using Observer = std::function<void(const AppState& before, const AppState& after)>;

  AppModel(Executor& main, LoginItem& login);

  // Main queue only.
  const AppState& state() const { return state_; }
  // Applies change on the main queue (at once when already there); observers hear of it only if
  // the state differs afterwards.
  void write(std::function<void(AppState&)> change);
  // Observers are called on the main queue. Returns an id for unobserve().
  int observe(Observer fn);
  void unobserve(int id);

  // lastEvent = text upper-cased, from any thread.
  void event(const std::string& text);
  // Registers or unregisters the login item; startAtLogin then shows the real status.
  void setLogin(bool on);

  Executor& main() { return main_; }

 private:
  void apply(const std::function<void(AppState&)>& change);
  Executor& main_;
  LoginItem& login_;
  AppState state_;
  std::vector<std::pair<int, Observer>> observers_;
  int nextId_ = 1;
};

}  // namespace quillo
