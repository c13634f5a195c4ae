#pragma once
// A phone's session as command dispatch sees it: records what it is sent; its commands go to a
// real InputLane on the given input queue. Make it with std::make_shared (answers hold it weakly).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/input_lane.hpp"
#include "control/session_port.hpp"

namespace quillo {

class FakeSessionPort final : public SessionPort,
                              public std::enable_shared_from_this<FakeSessionPort> {
 public:
  FakeSessionPort(Executor& inputQ, Input& input) : lane(InputLane::create(inputQ, input)) {}
  const std::string& name() const override { return phone; }
  void send(const nlohmann::json& msg) override { sent.push_back(msg); }
  void sendInfo() override { ++infos; }
  void sendBlob(int64_t, const Bytes*, const std::string&, const nlohmann::json&) override {}
  InputLane& input() override { return *lane; }
  std::weak_ptr<SessionPort> weakPort() override { return weak_from_this(); }
  void setQuietUntil(SteadyTime t) override { quietUntil = t; }
  void setWantsMeter(bool on) override { meter = on; }

  std::shared_ptr<InputLane> lane;
  std::string phone = "PIXEL";
  std::vector<nlohmann::json> sent;
  int infos = 0;
  std::optional<bool> meter;
  std::optional<SteadyTime> quietUntil;
};

}  // namespace quillo
