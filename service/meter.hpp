#pragma once
// The live output level for phones that asked for it ("meter"), fifteen times a second. A peak
// meter exists only while a greeted phone wants levels, something plays and levels may be taken;
// it is dropped at once when any of that stops holding or the default output changes. Lives on
// the server queue.
#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "platform/audio_output.hpp"
#include "service/sessions.hpp"

namespace quillo {

// A peak sample value as a level: -60 dBFS .. 0 dBFS onto 0 .. 1, three decimals.
double meterLevel(float peak);

class LevelMeter {
 public:
  static constexpr Duration kPeriod = std::chrono::nanoseconds(1'000'000'000 / 15);

  struct Deps {
    Executor& q;
    Sessions& sessions;
    AudioOutput& out;
  };
  explicit LevelMeter(Deps deps) : d_(deps) {}

  void tick();
  // The device the current meter listens to, or none.
  std::optional<std::string> meterDevice() const {
    return meter_ ? std::optional(meterFor_) : std::nullopt;
  }

 private:
  void send(const std::vector<std::shared_ptr<Session>>& to, const nlohmann::json& msg);

  Deps d_;
  std::unique_ptr<PeakMeter> meter_;
  std::string meterFor_;  // the device meter_ was made for
  std::string dev_;       // the default output last seen
  bool outRunning_ = false;
  std::optional<SteadyTime> checked_;
  std::optional<SteadyTime> failUntil_;  // no new meter before this
};

}  // namespace quillo
