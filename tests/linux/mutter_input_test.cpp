// PosterInput through GNOME's remote-desktop session into a real headless compositor, checked by
// what a full-screen GTK window on it receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "base/asio_executor.hpp"
#include "mutter_desktop.hpp"
#include "state/log.hpp"

namespace quillo::test {
namespace {

class MutterInput : public ::testing::Test {
 protected:
  void SetUp() override {
    desk = std::make_unique<MutterDesktop>();
    if (desk->error == "mutter is not installed") GTEST_SKIP() << desk->error;
    ASSERT_EQ(desk->error, "");
    std::string why;
    q.sync([&] {
      poster = desk->poster(why);
      if (poster) input = std::make_unique<PosterInput>(q, *poster);
    });
    ASSERT_TRUE(input) << why;
    ASSERT_TRUE(desk->settle(q, *input)) << desk->seen;
  }
  void TearDown() override {
    if (HasFailure() && desk) std::cerr << "the window saw:\n" << desk->seen;
    q.sync([&] {
      input.reset();
      poster.reset();
    });
    desk.reset();
  }
  void onQ(std::function<void(PosterInput&)> f) {
    q.sync([&] { f(*input); });
  }
  std::string awaitLine(const std::string& want) { return desk->awaitLine(want); }

  std::unique_ptr<MutterDesktop> desk;
  AsioExecutor q{"ql.input"};
  std::unique_ptr<WaylandEventPoster> poster;
  std::unique_ptr<PosterInput> input;
};

TEST_F(MutterInput, PointerLandsExactlyAndStopsAtTheEdges) {
  onQ([](PosterInput& in) {
    EXPECT_TRUE(in.trusted());
    EXPECT_EQ(in.position(), (Point{10, 10}));
    in.move(290, 190);
  });
  EXPECT_EQ(awaitLine("motion 300 200"), "motion 300 200");
  onQ([](PosterInput& in) { in.move(-1000, 37); });
  EXPECT_EQ(awaitLine("motion 0 237"), "motion 0 237");
  onQ([](PosterInput& in) { in.move(5000, 5000); });
  EXPECT_EQ(awaitLine("motion 1279 799"), "motion 1279 799");
  onQ([](PosterInput& in) { EXPECT_EQ(in.position(), (Point{1279, 799})); });
}

TEST_F(MutterInput, ClicksAndSmoothScroll) {
  onQ([](PosterInput& in) {
    in.move(630, 390);
    in.click(Button::left, seconds(0.02), {});
  });
  EXPECT_EQ(awaitLine("press"), "press 1 640 400");
  EXPECT_EQ(awaitLine("release"), "release 1 640 400");
  onQ([](PosterInput& in) { in.click(Button::right, seconds(0.02), {}); });
  EXPECT_EQ(awaitLine("press"), "press 3 640 400");
  onQ([](PosterInput& in) { in.scroll(0, 30); });
  const std::string s = awaitLine("scroll");
  ASSERT_FALSE(s.empty());
  // Smooth deltas, not wheel clicks; the content follows the finger: up.
  double dx = 1, dy = 0;
  ASSERT_EQ(std::sscanf(s.c_str(), "scroll %lf %lf", &dx, &dy), 2) << s;
  EXPECT_EQ(dx, 0);
  EXPECT_LT(dy, 0);
}

TEST_F(MutterInput, KeysAndText) {
  onQ([](PosterInput& in) {
    in.move(10, 10);
    in.key("a", {"shift"}, {});
    in.key("return", {}, {});
    in.text("Hi, 5!", {});
  });
  std::vector<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    std::string l = awaitLine("key ");
    if (l == "key Shift_L") l = awaitLine("key ");  // modifiers arrive as keys too
    keys.push_back(l);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"key A", "key Return", "key H", "key i", "key comma",
                                            "key space", "key 5", "key exclam"}));
}

// What the layout has no key for goes through the session's clipboard, whole characters in order
// with the typed ones around them.
TEST_F(MutterInput, TextTheLayoutLacksIsPasted) {
  onQ([](PosterInput& in) { in.text("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 e\xCC\x81!", {}); });
  const std::string want = "text \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 e\xCC\x81!";
  EXPECT_EQ(awaitLine(want), want);
}

// When the session ends under it, input goes off (the phones are told) and the log says so
// once, instead of posting into nothing.
TEST_F(MutterInput, OffWhenTheSessionEnds) {
  std::vector<std::string> logs;
  setLogTap([&](std::string_view line) { logs.emplace_back(line); });
  desk->stopCompositor();
  bool trusted = true;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       trusted && std::chrono::steady_clock::now() < until;) {
    onQ([&](PosterInput& in) {
      in.move(1, 0);
      trusted = in.trusted();
    });
  }
  onQ([](PosterInput& in) { in.key("a", {"ctrl"}, {}); });
  setLogTap(nullptr);
  EXPECT_FALSE(trusted);
  EXPECT_EQ(logs, std::vector<std::string>{
                      "input: the GNOME remote-desktop session ended: pointer and keys are off"});
}

// The platform's poster picks the compositor on a Wayland session, and says so; with no
// remote-desktop service there, input is off with one line that says why.
TEST_F(MutterInput, WaylandSessionChoosesTheCompositor) {
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("WAYLAND_DISPLAY", "ql-wl", 1);
  std::vector<std::string> logs;
  setLogTap([&](std::string_view line) { logs.emplace_back(line); });
  q.sync([&] {
    auto p = createEventPoster(q);
    EXPECT_TRUE(p->available());
    EXPECT_EQ(p->displays(), std::vector<Rect>{(Rect{0, 0, 1280, 800})});
  });
  desk->stopCompositor();
  q.sync([&] { EXPECT_FALSE(createEventPoster(q)->available()); });
  setLogTap(nullptr);
  unsetenv("XDG_SESSION_TYPE");
  unsetenv("WAYLAND_DISPLAY");
  // (The fixture's own session says that it ended too.)
  auto has = [&](const std::string& line) {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  };
  EXPECT_TRUE(has("input: GNOME remote desktop"));
  EXPECT_TRUE(
      has("input: Wayland session without a remote-desktop service (the compositor offers no "
          "remote-desktop session): pointer and keys are off"));
}

}  // namespace
}  // namespace quillo::test
