#pragma once
// The output volume and display brightness as the phones see them: the "vol" and "bri" messages.
// Read once a second on the server queue, so a read must not block for long.
#include <nlohmann/json.hpp>

namespace quillo {

class AudioState {
 public:
  virtual ~AudioState() = default;
  // {"t":"vol","muted":Bool,"dev":String,"v":0..100 or null}
  virtual nlohmann::json state() = 0;
};

class BrightnessState {
 public:
  virtual ~BrightnessState() = default;
  // {"t":"bri","v":0..100,"keys":Bool}
  virtual nlohmann::json state() = 0;
};

}  // namespace quillo
