#include "control/brightness.hpp"

#include <algorithm>
#include <cmath>

namespace quillo {
using json = nlohmann::json;

namespace {
constexpr double kKeyStepPercent = kBrightnessStep * 100;
}

Brightness::Brightness(Keys& input, Backlight* backlight, Steps steps)
    : input_(input), backlight_(backlight), steps_(std::move(steps)) {}

std::vector<uint32_t> Brightness::controllable() {
  std::vector<uint32_t> out;
  if (!backlight_) return out;
  for (uint32_t id : backlight_->displays())
    if (backlight_->canChange(id)) out.push_back(id);
  return out;
}

std::optional<double> Brightness::level() {
  const auto ids = controllable();
  if (ids.empty()) return std::nullopt;
  uint32_t ref = ids.front();
  for (uint32_t id : ids)
    if (backlight_->builtIn(id)) {
      ref = id;
      break;
    }
  auto v = backlight_->get(ref);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

json Brightness::state() {
  if (auto l = level()) return {{"t", "bri"}, {"v", std::lround(*l * 100)}, {"keys", false}};
  return {{"t", "bri"}, {"v", std::lround(lastKeyLevel_)}, {"keys", true}};
}

json Brightness::handle(std::string_view a, std::optional<double> v) {
  const auto ids = controllable();
  if (ids.empty()) return keyMode(a, v);
  const double cur = level().value_or(0.5);
  double next = cur;
  if (a == "up")
    next = cur + kBrightnessStep;
  else if (a == "down")
    next = cur - kBrightnessStep;
  else if (a == "set")
    next = v.value_or(cur * 100) / 100;
  if (a == "get") return state();
  next = next >= 1.0 ? 1.0 : next < 0 ? 0 : next;
  for (uint32_t id : ids) backlight_->set(id, next);
  return state();
}

json Brightness::keyMode(std::string_view a, std::optional<double> v) {
  if (a == "up") {
    input_.media("briup");
    lastKeyLevel_ = std::min(lastKeyLevel_ + kKeyStepPercent, 100.0);
  } else if (a == "down") {
    input_.media("bridown");
    lastKeyLevel_ = std::max(lastKeyLevel_ - kKeyStepPercent, 0.0);
  } else if (a == "set") {
    const double target = std::clamp(v.value_or(lastKeyLevel_), 0.0, 100.0);
    const long steps = std::lround((target - lastKeyLevel_) / kKeyStepPercent);
    if (steps != 0) {
      // The estimate moves now, as if every key had landed; the keys themselves follow paced.
      const double dir = steps > 0 ? 1 : -1;
      for (long i = 0; i < std::labs(steps); ++i)
        lastKeyLevel_ = std::clamp(lastKeyLevel_ + dir * kKeyStepPercent, 0.0, 100.0);
      steps_(steps > 0 ? "briup" : "bridown", static_cast<int>(std::labs(steps)),
             kBrightnessKeyGap);
    }
  }
  return state();
}

}  // namespace quillo
