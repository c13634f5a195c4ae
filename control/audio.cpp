#include "control/audio.hpp"

#include <algorithm>
#include <cmath>

namespace quillo {
using json = nlohmann::json;

namespace {
constexpr double kStep = 1.0 / 16;  // one press of a volume key
constexpr double kSilent = 0.001;   // a target at or below this mutes
}  // namespace

json Audio::state() {
  const std::string dev = out_.defaultDevice();
  json v = nullptr;
  if (auto level = out_.level(dev))
    v = static_cast<int>(std::round(std::clamp(*level, 0.0, 1.0) * 100));
  return {{"t", "vol"}, {"muted", out_.isMuted(dev)}, {"dev", out_.name(dev)}, {"v", v}};
}

json Audio::handle(const std::string& a, std::optional<double> v) {
  const std::string dev = out_.defaultDevice();
  if (a == "up" || a == "down") {
    const double step = a == "up" ? kStep : -kStep;
    auto level = out_.level(dev);
    if (level && out_.setLevel(dev, std::clamp(*level + step, 0.0, 1.0)))
      out_.setMuted(dev, false);
    else
      key_(a == "up" ? "volup" : "voldown");
  } else if (a == "set") {
    const double pct = v && std::isfinite(*v) ? std::clamp(*v, 0.0, 100.0) : 0.0;
    const double target = pct / 100;
    if (out_.setLevel(dev, target)) {
      out_.setMuted(dev, target <= kSilent);
    } else {
      // One key towards the target: better a step than nothing.
      auto level = out_.level(dev);
      const bool up = level ? *level < target : target > 0.5;
      key_(up ? "volup" : "voldown");
    }
  } else if (a == "mute") {
    if (!out_.setMuted(dev, !out_.isMuted(dev))) key_("mute");
  }
  return state();
}

}  // namespace quillo
