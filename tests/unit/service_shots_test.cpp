// The phones' screenshot commands through a real session, against the recording FakeShots.
#include "tests/unit/service_fixture.hpp"

namespace quillo::test {
using json = nlohmann::json;
using Names = std::vector<std::string>;

class ShotCommandsTest : public ServiceTest {
 protected:
  ShotCommandsTest() {
    admit(1, devId('a'));
    clearSent();
  }
};

TEST_F(ShotCommandsTest, FieldsFallBackOrEndTheCommand) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"t", "get"}, {"kind", "raw"}, {"name", "a.png"}}, "file thumb a.png"},
      {{{"t", "get"}, {"kind", 3}}, "file thumb "},
      {{{"t", "get"}, {"kind", "view"}, {"name", "a.png"}}, "file view a.png"},
      {{{"t", "get"}, {"kind", "shot"}, {"name", "a.png"}}, "file shot a.png"},
      {{{"t", "del"}}, "trash "},
      {{{"t", "hide"}, {"name", "a.png"}}, "hide a.png"},
      {{{"t", "hideall"}}, "hideAll"},
      {{{"t", "unhide"}}, "unhideAll"},
      {{{"t", "reveal"}}, "reveal"},
      {{{"t", "shot"}}, "take"},
  };
  for (const auto& [msg, call] : cases) {
    platform.shots.calls.clear();
    say(1, msg);
    EXPECT_EQ(platform.shots.calls, Names{call}) << msg;
  }
  platform.shots.calls.clear();
  say(1, {{"t", "hide"}});  // required name missing
  say(1, {{"t", "hide"}, {"name", 5}});
  EXPECT_TRUE(platform.shots.calls.empty());
}

TEST_F(ShotCommandsTest, RepliesComeBackOnTheServerQueue) {
  say(1, {{"t", "get"}, {"name", "a.png"}});
  say(1, {{"t", "get"}, {"rid", 7}, {"name", "b.png"}});
  say(1, {{"t", "del"}});
  say(1, {{"t", "shot"}});
  say(1, {{"t", "shot"}});
  say(1, {{"t", "shot"}});
  ASSERT_EQ(platform.shots.files.size(), 2u);
  platform.shots.files[0](ShotsSource::Bytes{'j'}, "image/jpeg");
  platform.shots.files[1](std::nullopt, "");
  platform.shots.trashes[0](false);
  platform.shots.takes[0](Names{"x.png"}, "");
  platform.shots.takes[1](std::nullopt, "no file landed");
  platform.shots.takes[2](std::nullopt, "");
  EXPECT_TRUE(sentTo(1).empty());  // nothing is sent from the screenshot queues
  q.drain();
  const auto sent = sentTo(1);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0]["rid"], 0);
  EXPECT_EQ(sent[0]["ok"], true);
  EXPECT_EQ(sent[0]["mime"], "image/jpeg");
  EXPECT_EQ(sent[1], (json{{"t", "blob"}, {"rid", 7}, {"ok", false}}));
  EXPECT_EQ(sent[2], (json{{"t", "deleted"}, {"name", ""}, {"ok", false}}));
  EXPECT_EQ(sent[3], (json{{"t", "shot"}, {"ok", true}, {"files", {"x.png"}}}));
  EXPECT_EQ(sent[4], (json{{"t", "shot"}, {"ok", false}, {"error", "no file landed"}}));
  EXPECT_EQ(sent[5], (json{{"t", "shot"}, {"ok", false}, {"error", "no idea why"}}));
  EXPECT_EQ(app().lastEvent, "SNAP FROM PIXEL");
}

TEST_F(ShotCommandsTest, AReplyAfterThePhoneLeftIsNotSent) {
  say(1, {{"t", "del"}, {"name", "a.png"}});
  say(1, {{"t", "list"}});
  relay->onPhone(1, false);
  q.drain();
  clearSent();
  platform.shots.trashes[0](true);
  q.drain();
  EXPECT_TRUE(sentTo(1).empty());
}

TEST_F(ShotCommandsTest, NotAdmittedPhonesCannotReachTheShots) {
  hello(2, devId('b'));  // asks to be let in
  say(2, {{"t", "del"}, {"name", "a.png"}});
  say(2, {{"t", "shot"}});
  EXPECT_TRUE(platform.shots.calls.empty());
}

}  // namespace quillo::test
