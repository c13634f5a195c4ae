// The media remote drives players on a private session bus and names what plays.
#include <gtest/gtest.h>

#include "control/fake/fake_keys.hpp"
#include "control/media.hpp"
#include "platform/fake/fake_desk.hpp"
#include "platform/linux/mpris_players.hpp"
#include "tests/linux/private_bus.hpp"

namespace quillo::test {
namespace {

TEST(MprisPlayers, TheRemoteDrivesThePlayingPlayerAndNamesWhatPlays) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  MprisPlayers players(bus.address());
  FakeFrontWindow front;
  front.now = {"Firefox", "Music"};
  FakeKeys input;
  Media media(front, input, &players);

  // Nobody on the bus: the system keys.
  media.act("play", "auto");
  media.skip("next");
  EXPECT_EQ(input.events, (std::vector<std::string>{"media play", "media next"}));
  input.events.clear();

  auto idle =
      bus.run("fake_mpris.py", {"idle", "Stopped", "", "Nothing"}, "DBUS_SESSION_BUS_ADDRESS");
  auto song =
      bus.run("fake_mpris.py", {"song", "Playing", "Artist", "Song"}, "DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(idle && song) << "fake players did not start";

  EXPECT_EQ(media.appInfo()["playing"], "Artist – Song");
  media.act("play", "auto");  // pauses the song
  EXPECT_EQ(song->line(), "PlayPause song");
  EXPECT_FALSE(media.appInfo().contains("playing"));
  // Paused now, it is still the one that played last.
  media.skip("next");
  media.skip("prev");
  media.act("play", "auto");
  EXPECT_EQ(song->line(), "Next song");
  EXPECT_EQ(song->line(), "Previous song");
  EXPECT_EQ(song->line(), "PlayPause song");
  EXPECT_TRUE(input.events.empty());
}

}  // namespace
}  // namespace quillo::test
