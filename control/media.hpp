#pragma once
// The media remote: names what the phone is controlling (the front application and its window
// title pick one of a fixed set of control modes) and turns each button into that mode's key or
// into the system play/pause. Runs on the server queue.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "control/keys_out.hpp"
#include "platform/front_window.hpp"
#include "platform/media_players.hpp"

namespace quillo {

// One control mode. A binding is "@play" (the system play/pause) or key names joined by "+",
// modifiers first ("cmd+alt+left").
struct MediaMode {
  std::string_view label, play, back, fwd, fs;
};

// The mode of that key, or nothing for an unknown key.
const MediaMode* mediaMode(std::string_view key);
// The mode key for an application name and window title; always a known key.
std::string resolveMode(std::string_view app, std::string_view title);

class Media {
 public:
  // players may be null: the system keys are then the only way to reach a player.
  Media(FrontWindow& front, Keys& input, MediaPlayers* players = nullptr);

  // {"t":"app","app","mode","label"} and "playing" while a player plays something.
  nlohmann::json appInfo();
  // Performs button a ("play", "back", "fwd", "fs") with play preference pp ("auto", "space",
  // "media"); returns appInfo() as it was before the button.
  nlohmann::json act(std::string_view a, std::string_view pp);
  // "next" or "prev" of the phone's media command: the player's own call, else the system key.
  void skip(std::string_view k);

 private:
  void perform(std::string_view binding);
  void playPause();

  FrontWindow& front_;
  Keys& input_;
  MediaPlayers* players_;
};

}  // namespace quillo
