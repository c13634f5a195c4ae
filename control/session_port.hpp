#pragma once
// What command dispatch needs from a phone's session, so that the commands can be handled (and
// tested) without the server behind them.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/executor.hpp"
#include "relay/seal.hpp"

namespace quillo {

class InputLane;

class SessionPort {
 public:
  virtual ~SessionPort() = default;
  virtual const std::string& name() const = 0;
  // Encodes msg as an application message and seals it for this phone.
  virtual void send(const nlohmann::json& msg) = 0;
  virtual void sendInfo() = 0;
  virtual void sendBlob(int64_t rid, const Bytes* data, const std::string& mime,
                        const nlohmann::json& extra) = 0;
  // The session's way into the input, which runs its commands in order.
  virtual InputLane& input() = 0;
  // For answers that come back later, if the session is still there then.
  virtual std::weak_ptr<SessionPort> weakPort() = 0;
  virtual void setQuietUntil(SteadyTime t) = 0;
  virtual void setWantsMeter(bool on) = 0;
};

}  // namespace quillo
