// The volume slider's actions against a fake output: what is set, which keys stand in when the
// device cannot do it, and the state answered.
#include <gtest/gtest.h>

#include "control/audio.hpp"
#include "platform/fake/fake_audio_output.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;
using Strings = std::vector<std::string>;
using Device = FakeAudioOutput::Device;

json vol(json v, bool muted, const std::string& dev = "Speakers") {
  return {{"t", "vol"}, {"muted", muted}, {"dev", dev}, {"v", std::move(v)}};
}

TEST(Audio, ActionsSetTheDeviceOrFallBackToKeys) {
  const Device plain{"Speakers", 0.4, true, false};
  const Device mutedAt40{"Speakers", 0.4, true, true};
  const Device fixedAt40{"Speakers", 0.4, false, false};  // readable, not settable
  const Device noVolume{"Speakers", std::nullopt, false, false};
  const Device noMute{"Speakers", 0.4, true, std::nullopt};
  struct Case {
    const char* what;
    Device dev;
    std::string a;
    std::optional<double> v;
    Strings calls;
    Strings keys;
    json reply;
  } cases[] = {
      {"set 0 mutes", plain, "set", 0, {"level spk 0.0000", "mute spk"}, {}, vol(0, true)},
      {"set 50 unmutes",
       mutedAt40,
       "set",
       50,
       {"level spk 0.5000", "unmute spk"},
       {},
       vol(50, false)},
      {"set 150 clamps",
       plain,
       "set",
       150,
       {"level spk 1.0000", "unmute spk"},
       {},
       vol(100, false)},
      {"set -5 clamps", plain, "set", -5, {"level spk 0.0000", "mute spk"}, {}, vol(0, true)},
      {"set without v is 0",
       plain,
       "set",
       std::nullopt,
       {"level spk 0.0000", "mute spk"},
       {},
       vol(0, true)},
      {"set rounds", plain, "set", 33.3, {"level spk 0.3330", "unmute spk"}, {}, vol(33, false)},
      {"up at 0.95 clamps, unmutes",
       {"Speakers", 0.95, true, true},
       "up",
       std::nullopt,
       {"level spk 1.0000", "unmute spk"},
       {},
       vol(100, false)},
      {"down a sixteenth",
       plain,
       "down",
       std::nullopt,
       {"level spk 0.3375", "unmute spk"},
       {},
       vol(34, false)},
      {"down at 0.03 clamps",
       {"Speakers", 0.03, true, false},
       "down",
       std::nullopt,
       {"level spk 0.0000", "unmute spk"},
       {},
       vol(0, false)},
      {"up without volume: key", noVolume, "up", std::nullopt, {}, {"volup"}, vol(nullptr, false)},
      {"down not settable: key",
       fixedAt40,
       "down",
       std::nullopt,
       {"level spk 0.3375"},
       {"voldown"},
       vol(40, false)},
      {"set above the level: up key",
       fixedAt40,
       "set",
       70,
       {"level spk 0.7000"},
       {"volup"},
       vol(40, false)},
      {"set below the level: down key",
       fixedAt40,
       "set",
       20,
       {"level spk 0.2000"},
       {"voldown"},
       vol(40, false)},
      {"set, unreadable, above half",
       noVolume,
       "set",
       60,
       {"level spk 0.6000"},
       {"volup"},
       vol(nullptr, false)},
      {"set, unreadable, half or less",
       noVolume,
       "set",
       50,
       {"level spk 0.5000"},
       {"voldown"},
       vol(nullptr, false)},
      {"mute toggles on", plain, "mute", std::nullopt, {"mute spk"}, {}, vol(40, true)},
      {"mute toggles off", mutedAt40, "mute", std::nullopt, {"unmute spk"}, {}, vol(40, false)},
      {"mute without a mute: key",
       noMute,
       "mute",
       std::nullopt,
       {"mute spk"},
       {"mute"},
       vol(40, false)},
      {"get changes nothing", plain, "get", 80, {}, {}, vol(40, false)},
      {"unknown changes nothing", plain, "louder", 80, {}, {}, vol(40, false)},
  };
  for (const auto& c : cases) {
    FakeAudioOutput out;
    out.devices = {{"spk", c.dev}};
    Strings keys;
    Audio audio(out, [&keys](const std::string& k) { keys.push_back(k); });
    EXPECT_EQ(audio.handle(c.a, c.v), c.reply) << c.what;
    EXPECT_EQ(out.calls, c.calls) << c.what;
    EXPECT_EQ(keys, c.keys) << c.what;
  }
}

TEST(Audio, WithoutASoundServerTheKeysStandInAndTheLevelIsUnknown) {
  FakeAudioOutput out;
  out.devices.clear();
  out.current = "";
  Strings keys;
  Audio audio(out, [&keys](const std::string& k) { keys.push_back(k); });
  const json none = vol(nullptr, false, "");
  EXPECT_EQ(audio.state(), none);
  for (const char* a : {"up", "down", "mute"}) EXPECT_EQ(audio.handle(a, std::nullopt), none);
  EXPECT_EQ(audio.handle("set", 90), none);
  EXPECT_EQ(keys, (Strings{"volup", "voldown", "mute", "volup"}));
}

TEST(Audio, StateReadsTheCurrentDefaultOutputEachTime) {
  FakeAudioOutput out;
  out.devices["hp"] = {"Headphones", 0.125, true, true};
  Audio audio(out, [](const std::string&) {});
  EXPECT_EQ(audio.state(), vol(40, false));
  out.current = "hp";
  EXPECT_EQ(audio.state(), vol(13, true, "Headphones"));  // 12.5 rounds away from zero
  out.devices["hp"].level = 1.3;                          // a boosted output reads as full
  EXPECT_EQ(audio.state()["v"], 100);
}

}  // namespace
}  // namespace quillo::test
