#pragma once
// Display brightness. Direct mode reads and sets the backlights; without a controllable one it
// falls back to the brightness keys and keeps its own estimate of the level, so that the phone's
// slider still moves. Runs on the server queue.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "base/executor.hpp"
#include "control/keys_out.hpp"
#include "platform/backlight.hpp"
#include "platform/status_sources.hpp"

namespace quillo {

// One brightness-key step, as a fraction: slider positions, buttons and key presses agree.
inline constexpr double kBrightnessStep = 0.0625;
inline constexpr Duration kBrightnessKeyGap = std::chrono::milliseconds(15);

class Brightness final : public BrightnessState {
 public:
  // Posts count presses of a system key (Input::media names) with gap after each, without
  // blocking the calling queue.
  using Steps = std::function<void(std::string_view name, int count, Duration gap)>;

  // backlight may be null: key mode only.
  Brightness(Keys& input, Backlight* backlight, Steps steps);

  // {"t":"bri","v":percent,"keys":estimate?}
  nlohmann::json state() override;
  // Action a: "up", "down", "set" (v in percent), "get"; returns state() afterwards.
  nlohmann::json handle(std::string_view a, std::optional<double> v);

  // The displays whose level can be set.
  std::vector<uint32_t> controllable();
  // The level of the reference display (the built-in one, else the first), 0..1.
  std::optional<double> level();
  double lastKeyLevel() const { return lastKeyLevel_; }

 private:
  nlohmann::json keyMode(std::string_view a, std::optional<double> v);

  Keys& input_;
  Backlight* backlight_;
  Steps steps_;
  double lastKeyLevel_ = 50;  // percent; an estimate, never persisted
};

}  // namespace quillo
