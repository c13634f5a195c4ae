#pragma once
// Media players on the session bus (MPRIS, org.mpris.MediaPlayer2.*). The one that is playing is
// driven, else the one seen playing last, else any. Calls are synchronous and bounded; used from
// one thread at a time.
#include <string>
#include <vector>

#include "platform/linux/dbus_connection.hpp"
#include "platform/media_players.hpp"

namespace quillo {

class MprisPlayers final : public MediaPlayers {
 public:
  // sessionBus empty: the session bus of the environment.
  explicit MprisPlayers(std::string sessionBus = {});

  bool call(PlayerCall c) override;
  std::optional<std::string> playing() override;

 private:
  struct Player {
    std::string name;
    std::string status;  // "Playing", "Paused", "Stopped"
  };
  GDBusConnection* bus();
  std::vector<Player> players();
  Variant property(const std::string& name, const char* prop);

  std::string address_;
  DBusConnection bus_;
  std::string lastPlaying_;
};

}  // namespace quillo
