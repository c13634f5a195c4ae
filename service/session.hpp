#pragma once
// One phone connection in the relay room: gates its messages until the phone is admitted, greets
// it, encodes everything sent to it and ends once. Lives on the server queue only.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "control/session_port.hpp"
#include "relay/seal.hpp"
#include "service/session_host.hpp"

namespace quillo {

class InputLane;

// Blob replies are cut into pieces of at most this many body bytes.
inline constexpr size_t kBlobPiece = 409600;

class Session final : public SessionPort, public std::enable_shared_from_this<Session> {
 public:
  Session(uint8_t id, SessionHost& host);
  ~Session() override;

  uint8_t id() const { return id_; }
  // The device id of the last valid "hello", if any.
  const std::optional<std::string>& dev() const { return dev_; }
  bool greeted() const { return greeted_; }
  bool closed() const { return closed_; }
  // Admitted and not ended: the phone may be sent pushes.
  bool linked() const { return greeted_ && !closed_; }
  SteadyTime since() const { return since_; }
  SteadyTime lastRx() const { return lastRx_; }
  // Whether the phone's own slider moved recently enough that pushes would fight it.
  bool quietAt(SteadyTime now) const { return !(quietUntil_ < now); }
  bool wantsMeter() const { return wantsMeter_; }

  // One opened JSON message from the phone.
  void message(const nlohmann::json& msg);
  // Marks the phone admitted and sends it the computer's current state.
  void greet();
  // The phone was removed from the allowed list: it stops controlling and is told why.
  void unlink();
  // Finishes the session once: motion dropped, held buttons released, removed from the host.
  void end(const std::string& reason);

  // SessionPort
  const std::string& name() const override { return name_; }
  void send(const nlohmann::json& msg) override;
  void sendInfo() override;
  std::function<void(nlohmann::json)> sendLater() override;
  void sendBlob(int64_t rid, const Bytes* data, const std::string& mime,
                const nlohmann::json& extra) override;
  InputLane& input() override;
  std::weak_ptr<SessionPort> weakPort() override { return weak_from_this(); }
  void setQuietUntil(SteadyTime t) override { quietUntil_ = t; }
  void setWantsMeter(bool on) override { wantsMeter_ = on; }

 private:
  void sendPayload(const Bytes& payload);
  void sendPage(const nlohmann::json& msg);
  // Stops pointer motion and lets go of held buttons, after the commands already handed over.
  void stopControl();
  // Whether a command carries this session's id and a counter above the last one accepted.
  bool fresh(const nlohmann::json& msg);
  // Starts a new session id (for the next "ready") and a new count.
  const std::string& newSid();

  const uint8_t id_;
  SessionHost& host_;
  Executor& inputQ_;  // outlives the host: the lane goes back there when the session does
  const SteadyTime since_;
  SteadyTime lastRx_;
  SteadyTime quietUntil_{};
  bool greeted_ = false;
  bool closed_ = false;
  bool wantsMeter_ = false;
  std::optional<std::string> dev_;
  std::string name_ = "PHONE";
  std::shared_ptr<InputLane> lane_;
  std::string sid_;
  int64_t lastN_ = 0;
};

}  // namespace quillo
