#pragma once
// Media players that can be driven without keys (on Linux: MPRIS players on the session bus).
#include <optional>
#include <string>

namespace quillo {

enum class PlayerCall { playPause, next, previous };

class MediaPlayers {
 public:
  virtual ~MediaPlayers() = default;
  // Sends call to the player that is playing, else the one that played last. False when no
  // player took it (none on the bus, or the call failed): the caller posts the key instead.
  virtual bool call(PlayerCall c) = 0;
  // "Artist – Title" of the player that is playing now; nothing when none is.
  virtual std::optional<std::string> playing() = 0;
};

}  // namespace quillo
