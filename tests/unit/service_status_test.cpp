// The once-a-second status poll: pushes on change, the quiet time, silent phones.
#include "service_fixture.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;
using Status = ServiceTest;

struct Output {
  std::optional<double> level;
  bool muted;
  std::string dev;
};

TEST_F(Status, PushesVolumeAndBrightnessOnlyWhenTheirKeysChange) {
  admit(1, devId('a'));
  say(2, {{"t", "hello"}});  // not admitted: never pushed to
  clearSent();
  q.advance(1);  // the first tick always counts as a change
  EXPECT_EQ(sentTypes(1), (std::vector<std::string>{"vol", "bri"}));
  EXPECT_EQ(app().volume, 40);
  EXPECT_EQ(app().outputName, "Speakers");
  EXPECT_EQ(app().brightness, 70);

  struct Step {
    Output vol;
    int bri;
    std::vector<std::string> pushed;
  } steps[] = {
      {{0.4, false, "Speakers"}, 70, {}},
      {{0.4, false, "Headphones"}, 70, {"vol"}},  // same level, other device
      {{0.4, true, "Headphones"}, 70, {"vol"}},
      {{std::nullopt, true, "Headphones"}, 70, {"vol"}},
      {{std::nullopt, true, "Headphones"}, 71, {"bri"}},
      {{std::nullopt, true, "Headphones"}, 71, {}},
  };
  for (const auto& s : steps) {
    clearSent();
    platform.audio.devices = {{s.vol.dev, {s.vol.dev, s.vol.level, true, s.vol.muted}}};
    platform.audio.current = s.vol.dev;
    platform.brightness.value["v"] = s.bri;
    say(1, {{"t", "x"}});
    say(2, {{"t", "x"}});
    q.advance(1);
    EXPECT_EQ(sentTypes(1), s.pushed) << s.vol.dev << " " << s.bri;
    EXPECT_TRUE(sentTypes(2).empty());
  }
  EXPECT_EQ(app().volume, std::nullopt);  // a level that cannot be read shows as none
  EXPECT_TRUE(app().muted);
  EXPECT_EQ(app().outputName, "Headphones");
  EXPECT_EQ(app().brightness, 71);
}

TEST_F(Status, APhoneMovingTheSliderIsNotToldAboutItsOwnChangeFor1Point5Seconds) {
  admit(1, devId('a'));
  admit(2, devId('b'));
  q.advance(1);
  clearSent();
  session(1)->setQuietUntil(q.now() + seconds(1.5));
  platform.audio.devices["spk"].level = 0.55;
  q.advance(1);  // inside the quiet time: only the other phone hears of it
  EXPECT_TRUE(sentTypes(1).empty());
  EXPECT_EQ(sentTypes(2), std::vector<std::string>{"vol"});
  q.advance(1);  // the change is not sent late either
  EXPECT_TRUE(sentTypes(1).empty());
  platform.audio.devices["spk"].level = 0.56;
  q.advance(1);
  EXPECT_EQ(sentTypes(1), std::vector<std::string>{"vol"});
}

TEST_F(Status, ASilentPhoneIsEndedAfter30SecondsAdmittedOrNot) {
  admit(1, devId('a'));
  say(2, {{"t", "hello"}});
  say(3, {{"t", "hello"}});
  q.advance(20);
  say(3, {{"t", "anything"}});  // any accepted message counts
  q.advance(10);                // 30 s exactly: not yet
  EXPECT_EQ(server->sessions().size(), 3u);
  q.advance(1);
  EXPECT_EQ(session(1), nullptr);
  EXPECT_EQ(session(2), nullptr);
  EXPECT_NE(session(3), nullptr);
  EXPECT_EQ(logCount("phone left: PIXEL #1 after 31s (silent 30s)"), 1);
  // Frames that are no message do not count.
  for (int i = 0; i < 20; ++i) {
    relay->onMessage(3, Bytes{0x00, '[', ']'});
    say(3, {{"t", 1}});
    q.advance(1);
  }
  EXPECT_EQ(session(3), nullptr);
}

TEST_F(Status, EndingTheLastAdmittedPhoneClearsThePhoneRoundTrip) {
  admit(1, devId('a'));
  admit(2, devId('b'), "other");
  model.write([](AppState& m) { m.rtt = 42; });
  session(1)->end("gone");
  EXPECT_EQ(app().rtt, 42);
  EXPECT_EQ(app().phones, std::vector<std::string>{"OTHER"});
  session(2)->end("gone");
  EXPECT_EQ(app().rtt, std::nullopt);
  EXPECT_TRUE(app().phones.empty());
}

TEST_F(Status, LinkedPhonesAreListedOldestFirst) {
  q.advance(0.5);
  say(9, {{"t", "hello"}});  // the oldest session, admitted last
  q.advance(0.2);
  admit(1, devId('a'), "one");
  allowInStore(devId('n'), "nine");
  say(9, {{"t", "hello"}, {"dev", devId('n')}, {"name", "nine"}});
  EXPECT_EQ(app().phones, (std::vector<std::string>{"NINE", "ONE"}));
}

}  // namespace
}  // namespace quillo::test
