#pragma once
// The phone service: owns the relay link and the phone sessions, routes what the phones send, and
// brings together admission, the status poll and the local control interface, each a class of
// its own. All of its state lives on the server queue q; the public operations marked "any
// thread" only schedule their work there.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/executor.hpp"
#include "control/audio.hpp"
#include "control/dispatch.hpp"
#include "control/input.hpp"
#include "platform/service_platform.hpp"
#include "relay/phone_app.hpp"
#include "relay/relay_link.hpp"
#include "service/admission.hpp"
#include "service/control.hpp"
#include "service/meter.hpp"
#include "service/relay_choice.hpp"
#include "service/service_report.hpp"
#include "service/session_host.hpp"
#include "service/sessions.hpp"
#include "service/status.hpp"
#include "state/store.hpp"

namespace quillo {

class Server final : public SessionHost, public std::enable_shared_from_this<Server> {
 public:
  struct Deps {
    Executor& q;            // the server queue ("ql.net")
    Executor& main;         // the main queue: asking for the user's attention happens there
    ServiceReport& report;  // what the user is shown
    Store& store;
    Executor& inputQ;  // the input queue ("ql.input"): input and its pacing run there
    Input& input;
    ServicePlatform platform;
    // Makes the relay link; called once by start(), on q.
    std::function<std::shared_ptr<RelayLink>()> relay;
    // The remote page served to phones and whose version they are told.
    std::function<const PhoneApp::Built&()> page = &PhoneApp::built;
    // Folder for the developer pairing file; empty: none is written.
    std::filesystem::path devDir;
    // Media remote, brightness, zoom and all windows; none: those commands do nothing.
    Desk* desk = nullptr;
    // Makes the relay setup, given how it moves the server to a new host; none: not offered.
    std::function<std::unique_ptr<RelayChoice>(std::function<void(const std::string&)> useRelay)>
        relayChoice;
  };

  static std::shared_ptr<Server> create(Deps deps);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Creates and starts the relay link, the status timer, the path monitor and the wake observer
  // (work done on q). Call once.
  void start();

  // -- any thread ---------------------------------------------------------------------------
  // Tells admitted phones about the new address, then moves the link there 0.8 s later.
  void useRelay(const std::string& host);
  // One message to every admitted, open session.
  void broadcast(nlohmann::json msg);
  // Admission decisions (the window's buttons, the local control interface).
  void allow(const std::string& dev);
  void block(const std::string& dev);
  void forget(const std::string& dev);
  // Says "bye" to every phone, then replaces the pairing key 0.4 s later; done (on q) after that.
  void newKey(std::function<void()> done = {});
  // A request of the local control interface: reply takes the JSON answer (on q, or on the setup
  // queue for a relay setup, after progress has had each status line).
  void control(ControlRequest request, std::function<void(nlohmann::json)> reply,
               std::function<void(nlohmann::json)> progress = {});
  // The own-relay and typed-address setups (the window's RELAY panel); null when not offered.
  RelayChoice* relayChoice() { return relays_.get(); }
  // "https://" + relayHost + "/?r=" + room + "#k=" + token (http:// for a loopback relay).
  std::string pairURL() const;
  // Writes pairURL to devDir/pair.txt when a developer folder is set; errors are ignored.
  void writeDevPair() const;
  // Shows the current pairing address (a new key, room or relay host).
  void refreshPairURL();
  // The relay refused our room and the link made a new one: the pairing address is new, and
  // phones must scan the new QR code (their home-screen icons open the old room).
  void roomChanged();

  // -- on q ---------------------------------------------------------------------------------
  // Routes one opened payload from phone id: only kind 0x00 with a JSON object goes further.
  void route(uint8_t id, const Bytes& payload);

  // SessionHost
  Executor& q() override { return q_; }
  Controls& controls() override { return controls_; }
  ShotCommands& shotCommands() override { return shotCommands_; }
  const PhoneApp::Built& page() const override { return page_(); }
  void deliver(uint8_t id, const Bytes& payload) override;
  void replayed() override;
  void knock(Session& s) override { admission_.knock(s); }
  void linkedChanged() override;
  void ended(const Session& s) override;
  nlohmann::json info() override;
  std::vector<nlohmann::json> status() override;
  void shots(std::function<void(nlohmann::json)> done) override;

  // What tests read (on q).
  const Sessions::Table& sessions() const { return sessions_.table(); }
  const std::map<std::string, PendingPhone>& pending() const { return admission_.pending(); }
  bool isBlocked(const std::string& dev) const { return admission_.isBlocked(dev); }

 private:
  explicit Server(Deps deps);
  void startOnQ();
  template <class F>
  void onQ(F fn);  // runs fn(*this) on q, if the server still exists then
  void newKeyOnQ(std::function<void()> done);
  void useRelayOnQ(const std::string& host);
  void pathChanged(const NetworkPath& path);

  Executor& q_;
  ServiceReport& report_;
  Store& store_;
  Input& input_;
  ServicePlatform platform_;
  std::function<std::shared_ptr<RelayLink>()> makeRelay_;
  std::function<const PhoneApp::Built&()> page_;
  std::filesystem::path devDir_;
  decltype(Deps::relayChoice) makeRelayChoice_;
  Audio audio_;
  Controls controls_;
  ShotCommands shotCommands_;
  const std::string macName_;

  Sessions sessions_;
  Admission admission_;
  StatusPoll status_;
  ControlRequests requests_;
  LevelMeter meter_;
  std::unique_ptr<RelayChoice> relays_;
  std::shared_ptr<RelayLink> relay_;
  std::string cloud_;  // the link's state as last shown
  TimerPtr poll_;
  TimerPtr meterTimer_;
  std::string lastPathKey_;
};

template <class F>
void Server::onQ(F fn) {
  q_.post(weakly(shared_from_this(), std::move(fn)));
}

}  // namespace quillo
