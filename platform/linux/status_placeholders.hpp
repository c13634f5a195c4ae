#pragma once
// Volume and brightness states until the audio and backlight backends exist: they report what is
// known, and nothing invented. The volume is unknown; the brightness is the key-mode estimate
// that starts at 50 and is marked as such.
#include "platform/audio_output.hpp"
#include "platform/status_sources.hpp"

namespace quillo {

class NoAudioOutput final : public AudioOutput {
 public:
  std::string defaultDevice() override { return ""; }
  std::string name(const std::string&) override { return ""; }
  bool isMuted(const std::string&) override { return false; }
  std::optional<double> level(const std::string&) override { return std::nullopt; }
  bool setLevel(const std::string&, double) override { return false; }
  bool setMuted(const std::string&, bool) override { return false; }
  bool isRunning(const std::string&) override { return false; }
  bool soundLevels() override { return false; }
  std::unique_ptr<PeakMeter> meter(const std::string&) override { return nullptr; }
};

class KeyModeBrightnessState final : public BrightnessState {
 public:
  nlohmann::json state() override { return {{"t", "bri"}, {"v", 50}, {"keys", true}}; }
};

}  // namespace quillo
