#pragma once
// The phone's volume slider: reads and sets the default output's volume and mute, falling back to
// the system's volume keys where the device has no settable volume or mute, so the phone's
// controls always do something. Keeps no state: every call reads the current default output.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_output.hpp"
#include "platform/status_sources.hpp"

namespace quillo {

class Audio final : public AudioState {
 public:
  // Posts a system key by name ("volup", "voldown", "mute"), after the phone's earlier commands.
  using SystemKey = std::function<void(std::string_view)>;

  explicit Audio(AudioOutput& out) : out_(out) {}

  // {"t":"vol","muted":Bool,"dev":String,"v":0..100 or null}
  nlohmann::json state() override;
  // Performs "up", "down", "set" (to v percent) or "mute" (a toggle); anything else only reads.
  // Answers the state afterwards (a key's effect shows later, when the system has handled it).
  nlohmann::json handle(const std::string& a, std::optional<double> v, const SystemKey& key);

  AudioOutput& output() { return out_; }

 private:
  AudioOutput& out_;
};

}  // namespace quillo
