#pragma once
// The brightness state until the backlight backend exists: it reports what is known, and nothing
// invented: the key-mode estimate that starts at 50, marked as such.
#include "platform/status_sources.hpp"

namespace quillo {

class KeyModeBrightnessState final : public BrightnessState {
 public:
  nlohmann::json state() override { return {{"t", "bri"}, {"v", 50}, {"keys", true}}; }
};

}  // namespace quillo
