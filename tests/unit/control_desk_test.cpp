#include <gtest/gtest.h>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "base/fake/manual_executor.hpp"
#include "control/brightness.hpp"
#include "control/fake/fake_keys.hpp"
#include "control/key_steps.hpp"
#include "control/magnifier.hpp"
#include "control/media.hpp"
#include "platform/fake/fake_desk.hpp"
#include "platform/fake/no_login_item.hpp"

namespace quillo::test {
namespace {

using json = nlohmann::json;
using Events = std::vector<std::string>;

TEST(MediaResolve, ModesFromAppAndTitle) {
  struct Case {
    const char* app;
    const char* title;
    const char* mode;
  } cases[] = {
      {"VLC", "anything", "vlc"},
      {"vlc media player", "", "vlc"},
      {"TV", "", "appletv"},
      {"TV Remote", "", "default"},
      {"Jellyfin Media Player", "", "plex"},
      {"DaVinci Resolve", "", "resolve"},
      {"Google Chrome", "Lecture 3 - YouTube", "youtube"},
      {"Safari", "Netflix", "netflix"},
      {"Safari", "Some page", "web"},
      {"Arcade", "YouTube", "default"},
      {"My Arc", "", "web"},
      {"Microsoft Edge", "", "web"},
      {"Knowledge Base", "", "default"},
      {"Firefox", "NETFLIX — Watch", "netflix"},
      {"", "YouTube", "default"},
      // Only the first occurrence counts, even when a later one stands alone.
      {"mpvx mpv", "", "default"},
      // Letters and numbers of any script bind a fragment into a word; punctuation does not.
      {"éarc", "", "default"},
      {"2vlc", "", "default"},
      {"(vlc)", "", "vlc"},
      {"Zoom-Plex", "", "plex"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolveMode(c.app, c.title), c.mode) << c.app << " / " << c.title;
}

struct MediaRig {
  FakeFrontWindow front;
  FakeKeys input;
  FakePlayers players;
  Media media{front, input, &players};
};

TEST(MediaAct, ButtonsPostTheModesBindings) {
  struct Case {
    const char* app;
    const char* title;
    const char* a;
    const char* pp;
    Events posted;
  } cases[] = {
      {"VLC", "", "fwd", "auto", {"key cmd+alt+right"}},
      {"DaVinci Resolve", "", "back", "auto", {"key shift+left"}},
      {"Google Chrome", "Lecture 3 - YouTube", "play", "auto", {"key k"}},
      {"Google Chrome", "Lecture 3 - YouTube", "back", "auto", {"key j"}},
      {"TV", "", "fs", "auto", {"key ctrl+cmd+f"}},
      {"Safari", "Other", "play", "auto", {"media play"}},
      {"VLC", "", "play", "space", {"key space"}},
      {"Google Chrome", "YouTube", "play", "media", {"media play"}},
      {"VLC", "", "stop", "auto", {}},
      {"VLC", "", "", "auto", {}},
  };
  for (const auto& c : cases) {
    MediaRig r;
    r.front.now = {c.app, c.title};
    const json info = r.media.act(c.a, c.pp);
    EXPECT_EQ(r.input.events, c.posted) << c.app << " " << c.a;
    EXPECT_EQ(info["app"], c.app);
    EXPECT_EQ(info["mode"], resolveMode(c.app, c.title));
  }
}

TEST(MediaAct, PlayGoesToAPlayerOnTheBusFirst) {
  MediaRig r;
  r.front.now = {"Firefox", "Music"};
  r.players.present = true;
  r.players.nowPlaying = "Artist – Song";
  const json info = r.media.act("play", "auto");
  r.media.skip("next");
  r.media.skip("prev");
  EXPECT_EQ(r.players.calls, (Events{"PlayPause", "Next", "Previous"}));
  EXPECT_TRUE(r.input.events.empty());
  EXPECT_EQ(info, (json{{"t", "app"},
                        {"app", "Firefox"},
                        {"mode", "web"},
                        {"label", "Browser video"},
                        {"playing", "Artist – Song"}}));

  // Keys that are not the play key stay keys; without a player the system keys serve.
  r.players.present = false;
  r.players.nowPlaying.reset();
  r.media.act("fwd", "auto");
  r.media.act("play", "auto");
  r.media.skip("next");
  EXPECT_EQ(r.input.events, (Events{"key right", "media play", "media next"}));
  EXPECT_FALSE(r.media.appInfo().contains("playing"));
}

// Describes the application that was in front before the key went out.
TEST(MediaAct, ReplyIsTheAppBeforeTheKey) {
  struct Switching final : FrontWindow {
    FrontApp front() override { return calls++ == 0 ? FrontApp{"VLC", ""} : FrontApp{"Other", ""}; }
    int calls = 0;
  } front;
  FakeKeys input;
  Media media{front, input};
  EXPECT_EQ(media.act("fwd", "auto")["app"], "VLC");
  EXPECT_EQ(media.appInfo()["app"], "Other");
}

struct BrightnessRig {
  explicit BrightnessRig(bool withBacklight = true)
      : brightness(
            input, withBacklight ? &backlight : nullptr,
            [this](std::string_view n, int count, Duration gap) { steps.post(n, count, gap); }) {}
  ManualExecutor q;
  FakeKeys input;
  FakeBacklight backlight;
  KeySteps steps{q, input};
  Brightness brightness;
};

json bri(int v, bool keys) { return {{"t", "bri"}, {"v", v}, {"keys", keys}}; }

TEST(BrightnessDirect, SetsEveryControllableDisplayAndReadsTheBuiltInOne) {
  BrightnessRig r;
  r.backlight.list = {{1, 0.97}};
  EXPECT_EQ(r.brightness.handle("up", std::nullopt), bri(100, false));
  EXPECT_EQ(r.backlight.sets, (std::vector<std::pair<uint32_t, double>>{{1, 1.0}}));

  // The second display is the panel: it is the one reported.
  r.backlight.list = {{1, 0.2}, {2, 0.6, true}, {3, 0.9, false, false}};
  r.backlight.sets.clear();
  EXPECT_EQ(r.brightness.handle("get", std::nullopt), bri(60, false));
  EXPECT_TRUE(r.backlight.sets.empty());
  EXPECT_EQ(r.brightness.handle("set", 33), bri(33, false));
  EXPECT_EQ(r.backlight.sets, (std::vector<std::pair<uint32_t, double>>{{1, 0.33}, {2, 0.33}}));

  r.backlight.sets.clear();
  EXPECT_EQ(r.brightness.handle("down", std::nullopt), bri(27, false));  // 0.33 - 0.0625
  EXPECT_EQ(r.brightness.handle("set", -20), bri(0, false));
  // Any other action writes the current level back.
  EXPECT_EQ(r.brightness.handle("wiggle", std::nullopt), bri(0, false));
  EXPECT_EQ(r.backlight.sets.size(), 6u);
  EXPECT_TRUE(r.input.events.empty());
}

TEST(BrightnessDirect, UnreadableLevelStartsFromHalfAndReportsTheEstimate) {
  BrightnessRig r;
  r.backlight.list = {{1, 0.8, true, true, false}};
  EXPECT_EQ(r.brightness.handle("up", std::nullopt), bri(50, true));
  EXPECT_EQ(r.backlight.sets, (std::vector<std::pair<uint32_t, double>>{{1, 0.5625}}));
}

TEST(BrightnessKeys, StepsThroughTheKeysWithoutBlocking) {
  struct Case {
    const char* a;
    std::optional<double> v;
    int reply;
    Events posted;
  } cases[] = {
      {"set", 80, 81, Events(5, "media briup")},
      {"set", 150, 100, Events(8, "media briup")},
      {"set", -20, 0, Events(8, "media bridown")},
      {"set", std::nullopt, 50, {}},
      {"set", 52, 50, {}},
      {"up", std::nullopt, 56, {"media briup"}},
      {"down", std::nullopt, 44, {"media bridown"}},
      {"get", std::nullopt, 50, {}},
  };
  for (const auto& c : cases) {
    BrightnessRig r(false);
    const SteadyTime start = r.q.now();
    EXPECT_EQ(r.brightness.handle(c.a, c.v), bri(c.reply, true)) << c.a;
    // The reply comes at once; only the first key went out with it.
    EXPECT_EQ(r.input.events.size(), c.posted.empty() ? 0u : 1u);
    EXPECT_EQ(r.q.now(), start);
    r.q.advance(seconds(1));
    EXPECT_EQ(r.input.events, c.posted) << c.a;
    EXPECT_EQ(r.q.timers(), 0u);
  }
}

TEST(BrightnessKeys, KeysComeFifteenMillisecondsApartAndQueueBehindEachOther) {
  BrightnessRig r;                    // no backlight device yet
  r.brightness.handle("set", 62.5);   // two up
  r.brightness.handle("set", 56.25);  // one down, after them
  EXPECT_EQ(r.input.events, Events{"media briup"});
  r.q.advance(seconds(0.014));
  EXPECT_EQ(r.input.events.size(), 1u);
  r.q.advance(seconds(0.001));
  EXPECT_EQ(r.input.events.size(), 2u);
  r.q.advance(seconds(0.015));
  EXPECT_EQ(r.input.events, (Events{"media briup", "media briup", "media bridown"}));

  // At 100 "up" still posts and the estimate stays there.
  r.brightness.handle("set", 100);
  r.q.advance(seconds(1));
  r.input.events.clear();
  EXPECT_EQ(r.brightness.handle("up", std::nullopt), bri(100, true));
  EXPECT_EQ(r.input.events, Events{"media briup"});

  // A display that appears later does not reset the estimate used without one.
  r.backlight.list = {{1, 0.4}};
  EXPECT_EQ(r.brightness.state(), bri(40, false));
  r.backlight.list.clear();
  EXPECT_EQ(r.brightness.state(), bri(100, true));
}

TEST(Zoom, ShortcutWorkedTable) {
  struct Case {
    const char* a;
    bool before, after, ok;
  } cases[] = {
      {"toggle", false, true, true}, {"toggle", false, false, false}, {"toggle", true, false, true},
      {"in", true, true, true},      {"in", false, false, false},     {"out", false, false, true},
      {"out", true, true, false},    {"out", true, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zoomOK(c.a, c.before, c.after), c.ok) << c.a << c.before << c.after;
}

struct ZoomRig {
  ManualExecutor q, check, mainQ;
  FakeKeys input;
  FakeZoomSetting setting;
  NoLoginItem login;
  AppModel model{mainQ, login};
  ModelReport report{model};
  Magnifier magnifier{input, &setting, check, report};
  std::vector<std::pair<bool, bool>> done;
  void run(const char* a, bool turnsOn) {
    const size_t before = done.size();
    magnifier.run(a, [this](bool on, bool ok) { done.push_back({on, ok}); });
    setting.on = turnsOn;
    check.advance(seconds(0.449));
    EXPECT_EQ(done.size(), before);
    check.advance(seconds(0.001));
    mainQ.drain();
  }
};

TEST(Zoom, ChecksAfterTheShortcutAndKeepsAnEarlierSuccess) {
  ZoomRig r;
  r.run("toggle", false);
  EXPECT_EQ(r.done, (std::vector<std::pair<bool, bool>>{{false, false}}));
  EXPECT_EQ(r.model.state().zoomOK, false);
  r.run("toggle", true);
  EXPECT_EQ(r.done.back(), std::make_pair(true, true));
  EXPECT_EQ(r.model.state().zoomOK, true);
  r.run("out", true);  // still magnified: did not work, but the earlier success stands
  EXPECT_EQ(r.done.back(), std::make_pair(true, false));
  EXPECT_EQ(r.model.state().zoomOK, true);
  EXPECT_EQ(r.input.events, (Events{"press 28 alt+cmd", "press 28 alt+cmd", "press 27 alt+cmd"}));

  // Without a magnifier setting the screen counts as unmagnified.
  Magnifier none{r.input, nullptr, r.check, r.report};
  std::optional<std::pair<bool, bool>> got;
  none.run("in", [&](bool on, bool ok) { got = {on, ok}; });
  r.check.advance(seconds(0.45));
  EXPECT_EQ(got, std::make_pair(false, false));
}

TEST(AllWindowsTest, OverviewKeysByDesktop) {
  struct Case {
    const char* desktop;
    const char* a;
    const char* posted;
  } cases[] = {
      {"GNOME", "toggle", "press 55"}, {"ubuntu:GNOME", "show", "press 55"},
      {"KDE", "toggle", "key cmd+w"},  {"XFCE", "toggle", "press 55"},
      {"KDE", "hide", "key escape"},   {"", "hide", "key escape"},
  };
  for (const auto& c : cases) {
    FakeKeys input;
    AllWindows(input, c.desktop).run(c.a);
    EXPECT_EQ(input.events, Events{c.posted}) << c.desktop << " " << c.a;
  }
}

}  // namespace
}  // namespace quillo::test
