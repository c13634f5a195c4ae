#pragma once
// One phone connection in the relay room: gates its messages until the phone is admitted, greets
// it, encodes everything sent to it and ends once. Lives on the server queue only.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "control/session_port.hpp"
#include "base/executor.hpp"
#include "relay/seal.hpp"

namespace quillo {

class Server;
class Motion;

// Blob replies are cut into pieces of at most this many body bytes.
inline constexpr size_t kBlobPiece = 409600;

class Session final : public SessionPort, public std::enable_shared_from_this<Session> {
 public:
  Session(uint8_t id, Server& server);
  ~Session() override;

  const uint8_t id;
  Server& server;
  bool greeted = false;
  std::optional<std::string> dev;
  std::string phoneName = "PHONE";
  const SteadyTime since;
  SteadyTime lastRx;
  SteadyTime quietUntil{};
  bool wantsMeter = false;
  bool closed = false;

  // One opened JSON message from the phone.
  void message(const nlohmann::json& msg);
  // Marks the phone admitted and sends it the computer's current state.
  void greet();
  // Finishes the session once: motion dropped, held buttons released, removed from the server.
  void end(const std::string& reason);
  // Stops pointer motion and lets go of held buttons (session end, phone removed).
  void stopControl();

  // SessionPort
  const std::string& name() const override { return phoneName; }
  void send(const nlohmann::json& msg) override;
  void sendInfo() override;
  void sendBlob(int64_t rid, const Bytes* data, const std::string& mime,
                const nlohmann::json& extra) override;
  Motion& motion() override;
  void setQuietUntil(SteadyTime t) override { quietUntil = t; }
  void setWantsMeter(bool on) override { wantsMeter = on; }

 private:
  void sendPayload(const Bytes& payload);
  void sendPage(const nlohmann::json& msg);
  std::unique_ptr<Motion> motion_;
};

}  // namespace quillo
