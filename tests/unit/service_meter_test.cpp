// The volume command through the service and the live level meter: when a meter exists, what the
// phones are sent, device switches and the back-off after a failure.
#include <cmath>

#include "service/meter.hpp"
#include "service_fixture.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;
using Meter = ServiceTest;

TEST(MeterLevel, MapsMinus60To0dBFSOntoZeroToOne) {
  struct Case {
    float peak;
    double level;
  } cases[] = {{1.0f, 1.0},    {0.1f, 0.667},   {0.01f, 0.333}, {0.001f, 0.0},
               {0.0005f, 0.0}, {0.0f, 0.0},     {2.0f, 1.0},    {0.5f, 0.9},
               {NAN, 0.0},     {INFINITY, 1.0}, {-0.5f, 0.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(meterLevel(c.peak), c.level) << c.peak;
}

// The "lvl" values phone id was sent since the last clearSent().
std::vector<double> levels(const std::vector<json>& sent) {
  std::vector<double> out;
  for (const auto& m : sent)
    if (m["t"] == "lvl") out.push_back(m["v"].get<double>());
  return out;
}

TEST_F(Meter, VolumeRepliesAtOnceAndKeepsStatusPushesFromThatPhoneForAWhile) {
  admit(1, devId('a'));
  admit(2, devId('b'));
  q.advance(1);
  clearSent();
  say(1, {{"t", "vol"}, {"a", "set"}, {"v", "70"}});
  const json set70 = {{"t", "vol"}, {"muted", false}, {"dev", "Speakers"}, {"v", 70}};
  EXPECT_EQ(sentTo(1), std::vector<json>{set70});
  q.advance(1);  // the poll sees the change: only the other phone is told
  EXPECT_EQ(sentTypes(1), std::vector<std::string>{"vol"});
  EXPECT_EQ(sentTypes(2), std::vector<std::string>{"vol"});

  clearSent();
  q.advance(1);
  say(1, {{"t", "vol"}});  // "get": answered, no quiet time
  platform.audio.devices["spk"].muted = true;
  q.advance(1);
  EXPECT_EQ(sentTypes(1), (std::vector<std::string>{"vol", "vol"}));
  EXPECT_EQ(platform.audio.calls.size(), 2u);  // only the "set" wrote anything
}

TEST_F(Meter, RunsOnlyWhileAPhoneWantsLevelsAndSomethingPlays) {
  admit(1, devId('a'));
  admit(2, devId('b'));
  auto& spk = platform.audio.devices["spk"];
  spk.running = true;
  q.advance(1);
  EXPECT_TRUE(platform.audio.meters.empty());  // nobody wants levels

  spk.running = false;
  say(1, {{"t", "meter"}, {"on", true}});
  clearSent();
  q.advance(1);
  EXPECT_TRUE(platform.audio.meters.empty());  // nothing plays: no meter, no messages
  EXPECT_TRUE(levels(sentTo(1)).empty());

  spk.running = true;
  q.advance(0.6);  // seen by the next device check
  ASSERT_EQ(platform.audio.meters, std::vector<std::string>{"spk"});
  clearSent();
  platform.audio.live().peak = 0.1f;
  q.advance(LevelMeter::kPeriod);
  platform.audio.live().peak = 1.0f;
  q.advance(LevelMeter::kPeriod);
  q.advance(LevelMeter::kPeriod);
  EXPECT_EQ(levels(sentTo(1)), (std::vector<double>{0.667, 1.0, 0.0}));
  EXPECT_TRUE(sentTo(2).empty());  // did not ask

  spk.running = false;  // playback ends: the meter goes within the next check
  q.advance(0.6);
  EXPECT_FALSE(platform.audio.live().alive);
  clearSent();
  q.advance(1);
  EXPECT_TRUE(sentTo(1).empty());

  spk.running = true;
  q.advance(0.6);
  EXPECT_TRUE(platform.audio.live().alive);
  say(1, {{"t", "meter"}, {"on", "yes"}});  // not a Bool: off
  q.advance(LevelMeter::kPeriod);
  EXPECT_FALSE(platform.audio.live().alive);
  EXPECT_EQ(platform.audio.meters.size(), 2u);
}

TEST_F(Meter, ASwitchOfTheDefaultOutputRebuildsTheMeterForTheNewDevice) {
  admit(1, devId('a'));
  say(1, {{"t", "meter"}, {"on", true}});
  platform.audio.devices["spk"].running = true;
  platform.audio.devices["hp"] = {"Headphones", 0.5, true, false, true};
  q.advance(0.2);
  ASSERT_EQ(platform.audio.meters, std::vector<std::string>{"spk"});
  auto old = platform.audio.last;
  platform.audio.current = "hp";
  q.advance(0.5);
  EXPECT_FALSE(old->alive);
  EXPECT_EQ(platform.audio.meters, (std::vector<std::string>{"spk", "hp"}));
  EXPECT_TRUE(platform.audio.live().alive);
}

TEST_F(Meter, WithoutAMeterPhonesAreToldAboutThreeTimesASecondAndStartsAreRetriedAfter5s) {
  admit(1, devId('a'));
  say(1, {{"t", "meter"}, {"on", true}});
  platform.audio.devices["spk"].running = true;
  platform.audio.failMeters = true;
  clearSent();
  q.advance(3);
  const auto sent = levels(sentTo(1));
  EXPECT_GE(sent.size(), 8u);
  EXPECT_LE(sent.size(), 10u);
  for (double v : sent) EXPECT_EQ(v, -1);
  EXPECT_EQ(platform.audio.meters.size(), 1u);
  EXPECT_EQ(logCount("level meter: couldn't start"), 1);
  q.advance(2.2);  // 5 s after the first attempt
  EXPECT_EQ(platform.audio.meters.size(), 2u);
  EXPECT_EQ(logCount("level meter: couldn't start"), 2);

  platform.audio.failMeters = false;  // a meter whose device goes away waits the same
  q.advance(5);
  ASSERT_EQ(platform.audio.meters.size(), 3u);
  platform.audio.live().broken = true;
  q.advance(4.8);
  EXPECT_EQ(platform.audio.meters.size(), 3u);
  EXPECT_EQ(logCount("level meter: stopped"), 1);
  q.advance(0.4);
  EXPECT_EQ(platform.audio.meters.size(), 4u);
}

TEST_F(Meter, NoLevelsAllowedMeansNoMeterAndTheMinusOneNotice) {
  admit(1, devId('a'));
  say(1, {{"t", "meter"}, {"on", true}});
  platform.audio.devices["spk"].running = true;
  platform.audio.allowed = false;
  clearSent();
  q.advance(1);
  EXPECT_TRUE(platform.audio.meters.empty());
  EXPECT_FALSE(levels(sentTo(1)).empty());
}

}  // namespace
}  // namespace quillo::test
