#pragma once
// The phone's volume slider: reads and sets the default output's volume and mute, falling back to
// the system's volume keys where the device has no settable volume or mute, so the phone's
// controls always do something. Keeps no state: every call reads the current default output.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/audio_output.hpp"
#include "platform/status_sources.hpp"

namespace quillo {

class Audio final : public AudioState {
 public:
  // Posts one system key ("volup", "voldown", "mute"); the input lives on its own queue.
  using SystemKey = std::function<void(const std::string&)>;
  Audio(AudioOutput& out, SystemKey key) : out_(out), key_(std::move(key)) {}

  // {"t":"vol","muted":Bool,"dev":String,"v":0..100 or null}
  nlohmann::json state() override;
  // Performs "up", "down", "set" (to v percent) or "mute" (a toggle); anything else only reads.
  // Answers the state afterwards.
  nlohmann::json handle(const std::string& a, std::optional<double> v);

  AudioOutput& output() { return out_; }

 private:
  AudioOutput& out_;
  SystemKey key_;
};

}  // namespace quillo
