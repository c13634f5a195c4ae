#pragma once
// The phone service: owns the relay link, one Session per phone connection, the phones waiting to
// be allowed, the blocks, and the once-a-second status poll. All of its state lives on the server
// queue q; the public operations marked "any thread" only schedule their work there.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "control/dispatch.hpp"
#include "control/input.hpp"
#include "base/executor.hpp"
#include "platform/service_platform.hpp"
#include "relay/phone_app.hpp"
#include "relay/relay_link.hpp"
#include "platform/pending_phone.hpp"
#include "service/service_report.hpp"
#include "state/store.hpp"

namespace quillo {

class Session;
struct ControlRequest;

class Server : public std::enable_shared_from_this<Server> {
 public:
  struct Deps {
    Executor& q;  // the server queue ("ql.net")
    Executor& main;  // the main queue: asking for the user's attention happens there
    ServiceReport& report;  // what the user is shown
    Store& store;
    Input& input;
    ServicePlatform platform;
    // Makes the relay link; called once by start(), on q.
    std::function<std::shared_ptr<RelayLink>()> relay;
    // The remote page served to phones and whose version they are told.
    std::function<const PhoneApp::Built&()> page = &PhoneApp::built;
    // Folder for the developer pairing file; empty: none is written.
    std::filesystem::path devDir;
  };

  static std::shared_ptr<Server> create(Deps deps);
  ~Server();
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
  // A request of the local control interface; reply is called on q with the JSON answer.
  void control(ControlRequest request, std::function<void(nlohmann::json)> reply);
  // "https://" + relayHost + "/?r=" + room + "&k=" + token (http:// for a loopback relay).
  std::string pairURL() const;
  // Writes pairURL to devDir/pair.txt when a developer folder is set; errors are ignored.
  void writeDevPair() const;
  // Shows the current pairing address in the app model (a new key, room or relay host).
  void refreshPairURL();

  // -- on q ---------------------------------------------------------------------------------
  // Routes one opened payload from phone id: only kind 0x00 with a JSON object goes further.
  void route(uint8_t id, const Bytes& payload);
  void ended(const Session& s);
  void knock(Session& s);
  void tick();
  void pathChanged(const NetworkPath& path);
  void refreshLinked();
  void publishDevices();
  void publishPending();

  // What sessions and the control interface read (on q).
  Executor& q() { return q_; }
  ServiceReport& report() { return report_; }
  Store& store() { return store_; }
  Input& input() { return input_; }
  Controls& controls() { return controls_; }
  const ServicePlatform& platform() const { return platform_; }
  const PhoneApp::Built& page() const { return page_(); }
  const std::string& macName() const { return macName_; }
  RelayLink* relay() { return relay_.get(); }
  const std::map<uint8_t, std::shared_ptr<Session>>& sessions() const { return sessions_; }
  const std::map<std::string, PendingPhone>& pending() const { return pending_; }
  bool isBlocked(const std::string& dev) const;

 private:
  explicit Server(Deps deps);
  void startOnQ();
  // Ends every session (a snapshot: ending removes from the table).
  void endAll(const std::string& reason);
  template <class F>
  void onQ(F fn);  // runs fn(*this) on q, if the server still exists then

  void allowOnQ(const std::string& dev);
  void blockOnQ(const std::string& dev);
  void forgetOnQ(const std::string& dev);
  void newKeyOnQ(std::function<void()> done);
  void useRelayOnQ(const std::string& host);
  void expirePending(WallTime now);

  Executor& q_;
  Executor& main_;
  ServiceReport& report_;
  Store& store_;
  Input& input_;
  ServicePlatform platform_;
  std::function<std::shared_ptr<RelayLink>()> makeRelay_;
  std::function<const PhoneApp::Built&()> page_;
  std::filesystem::path devDir_;
  Controls controls_;
  const std::string macName_;

  std::shared_ptr<RelayLink> relay_;
  std::map<uint8_t, std::shared_ptr<Session>> sessions_;
  TimerPtr poll_;
  std::string lastVolKey_;
  std::string lastBriKey_;
  std::string lastPathKey_;
  std::map<std::string, PendingPhone> pending_;
  std::map<std::string, SteadyTime> blocked_;
};

template <class F>
void Server::onQ(F fn) {
  q_.post(weakly(shared_from_this(), std::move(fn)));
}

}  // namespace quillo
