#include "service/meter.hpp"

#include <cmath>

#include "state/log.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {
constexpr Duration kDeviceCheck = seconds(0.5);
constexpr Duration kRetry = seconds(5);
constexpr float kFloor = 0.001f;  // -60 dBFS: silence as far as the slider is concerned
}  // namespace

double meterLevel(float peak) {
  double x = 0;
  if (peak > kFloor) {
    const double l = (20 * std::log10(static_cast<double>(peak)) + 60) / 60;
    x = l >= 1 ? 1000 : l >= 0 ? 1000 * l : 0;
  }
  return std::round(x) / 1000;
}

void LevelMeter::tick() {
  std::vector<std::shared_ptr<Session>> wanting;
  for (auto& s : d_.sessions.all())
    if (s->greeted() && s->wantsMeter()) wanting.push_back(s);
  if (wanting.empty()) {
    meter_.reset();
    return;
  }

  const SteadyTime now = d_.q.now();
  if (!checked_ || now - *checked_ > kDeviceCheck) {
    checked_ = now;
    dev_ = d_.out.defaultDevice();
    outRunning_ = !dev_.empty() && d_.out.isRunning(dev_);
  }
  // Nothing plays: no meter runs and no level is sent.
  if (!outRunning_) {
    meter_.reset();
    return;
  }

  if (d_.out.soundLevels()) {
    if (meter_ && meterFor_ != dev_) meter_.reset();  // the user switched outputs
    if (meter_ && meter_->broken()) {
      // The device went away under the meter: wait as after a failed start.
      meter_.reset();
      failUntil_ = now + kRetry;
      log("level meter: stopped");
    }
    if (!meter_ && (!failUntil_ || now > *failUntil_)) {
      meter_ = d_.out.meter(dev_);
      meterFor_ = dev_;
      if (!meter_) {
        failUntil_ = now + kRetry;
        log("level meter: couldn't start");
      }
    }
  } else {
    meter_.reset();
  }

  if (meter_) {
    send(wanting, {{"t", "lvl"}, {"v", meterLevel(meter_->take())}});
    return;
  }
  // No live level: say so about three times a second.
  const double wall = std::chrono::duration<double>(d_.q.wallNow().time_since_epoch()).count();
  if (static_cast<int64_t>(std::floor(wall * 15)) % 5 == 0)
    send(wanting, {{"t", "lvl"}, {"v", -1}});
}

void LevelMeter::send(const std::vector<std::shared_ptr<Session>>& to, const json& msg) {
  for (auto& s : to)
    if (!s->closed()) s->send(msg);
}

}  // namespace quillo
