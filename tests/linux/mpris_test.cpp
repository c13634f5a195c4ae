// The media remote drives players on a private session bus and names what plays.
#include <gtest/gtest.h>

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
  Media media(front, &players);

  // Nobody on the bus: the system keys.
  EXPECT_EQ(media.act("play", "auto").key, Keystroke::system("play"));
  EXPECT_EQ(media.skip("next"), Keystroke::system("next"));

  auto idle =
      bus.run("fake_mpris.py", {"idle", "Stopped", "", "Nothing"}, "DBUS_SESSION_BUS_ADDRESS");
  auto song =
      bus.run("fake_mpris.py", {"song", "Playing", "Artist", "Song"}, "DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(idle && song) << "fake players did not start";

  EXPECT_EQ(media.appInfo()["playing"], "Artist – Song");
  EXPECT_EQ(media.act("play", "auto").key, std::nullopt);  // pauses the song
  EXPECT_EQ(song->line(), "PlayPause song");
  EXPECT_FALSE(media.appInfo().contains("playing"));
  // Paused now, it is still the one that played last.
  EXPECT_EQ(media.skip("next"), std::nullopt);
  EXPECT_EQ(media.skip("prev"), std::nullopt);
  EXPECT_EQ(media.act("play", "auto").key, std::nullopt);
  EXPECT_EQ(song->line(), "Next song");
  EXPECT_EQ(song->line(), "Previous song");
  EXPECT_EQ(song->line(), "PlayPause song");
}

}  // namespace
}  // namespace quillo::test
