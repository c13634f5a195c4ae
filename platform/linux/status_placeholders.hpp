#pragma once
// Volume and brightness states until the audio and backlight backends exist: they report what is
// known, and nothing invented. The volume is unknown; the brightness is the key-mode estimate
// that starts at 50 and is marked as such.
#include "platform/status_sources.hpp"

namespace quillo {

class UnknownAudioState final : public AudioState {
 public:
  nlohmann::json state() override {
    return {{"t", "vol"}, {"muted", false}, {"dev", ""}, {"v", nullptr}};
  }
};

class KeyModeBrightnessState final : public BrightnessState {
 public:
  nlohmann::json state() override { return {{"t", "bri"}, {"v", 50}, {"keys", true}}; }
};

}  // namespace quillo
