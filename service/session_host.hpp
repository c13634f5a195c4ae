#pragma once
// What a phone's session needs from the service around it, and no more: the queue, the command
// table, the page, the way out to the relay, and the few decisions that are not the session's own.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/executor.hpp"
#include "control/dispatch.hpp"
#include "relay/phone_app.hpp"
#include "relay/seal.hpp"
#include "shots/commands.hpp"

namespace quillo {

class Session;

class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual Executor& q() = 0;
  virtual Controls& controls() = 0;
  virtual ShotCommands& shotCommands() = 0;
  virtual const PhoneApp::Built& page() const = 0;
  // Seals payload for phone id and hands it to the relay; dropped while the link is down.
  virtual void deliver(uint8_t id, const Bytes& payload) = 0;
  // A command was dropped as a replay (stale session id or counter): counted for the log.
  virtual void replayed() = 0;
  // A phone with a device id said "hello": let it in, ask the user, or turn it away.
  virtual void knock(Session& s) = 0;
  // A session was greeted or stopped being linked: the list of linked phones changed.
  virtual void linkedChanged() = 0;
  // A session ended; the host forgets it, if it is still the one for its phone id.
  virtual void ended(const Session& s) = 0;
  // The "info" message as it stands now.
  virtual nlohmann::json info() = 0;
  // The computer's current state messages ("vol", "bri") that a greeted phone is sent.
  virtual std::vector<nlohmann::json> status() = 0;
  // The "shots" message, answered later on q.
  virtual void shots(std::function<void(nlohmann::json)> done) = 0;
};

}  // namespace quillo
