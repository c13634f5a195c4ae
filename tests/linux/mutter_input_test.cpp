// PosterInput through GNOME's remote-desktop session into a real headless compositor, checked by
// what a full-screen GTK window on it receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "base/asio_executor.hpp"
#include "control/poster_input.hpp"
#include "platform/linux/mutter_remote_desktop.hpp"
#include "private_bus.hpp"

namespace quillo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Every line the clients printed, for the failure messages.
std::string seen;

// The first line the client prints that starts with want, within a few seconds; "" if none.
std::string awaitLine(Child& c, const std::string& want) {
  const auto end = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < end) {
    const std::string l = c.line();
    if (l.empty()) return "";
    seen += l + "\n";
    if (l.rfind(want, 0) == 0) return l;
  }
  return "";
}

class MutterInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/mutter", X_OK) != 0) GTEST_SKIP() << "mutter is not installed";
    ASSERT_FALSE(bus.address().empty());
    const auto home = dir.path / "home", run = dir.path / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(run);
    chmod(run.c_str(), 0700);
    env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "HOME=" + home.string(),
           "XDG_RUNTIME_DIR=" + run.string(), "GSETTINGS_BACKEND=memory"};
    mutter = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/mutter", "--headless", "--wayland", "--no-x11",
                                 "--virtual-monitor", "1280x800", "--wayland-display=ql-wl"},
        env);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(run / "ql-wl") && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(run / "ql-wl")) << "mutter did not start";
    auto clientEnv = env;
    clientEnv.push_back("WAYLAND_DISPLAY=ql-wl");
    clientEnv.push_back("GDK_BACKEND=wayland");
    client = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(QUILLO_TEST_LINUX_DIR) + "/wayland_client.py"},
        clientEnv);
    ASSERT_EQ(awaitLine(*client, "ready"), "ready");

    // This process talks to the compositor over the same bus.
    if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) busBefore = was;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    q.sync([&] {
      std::string why;
      std::unique_ptr<MutterRemoteDesktop> session;
      for (auto until = Clock::now() + std::chrono::seconds(5); !session && Clock::now() < until;)
        session = MutterRemoteDesktop::start(why);
      ASSERT_TRUE(session) << why;
      poster = std::make_unique<WaylandEventPoster>(std::move(session), gnomeSessionKeymap());
      input = std::make_unique<PosterInput>(q, *poster);
    });
    ASSERT_TRUE(input);
    // The seat gets its pointer and keyboard when the session starts, and events posted before
    // the client has taken them go nowhere: probe until each arrives, then let stragglers pass.
    const auto until = Clock::now() + std::chrono::seconds(5);
    bool pointer = false, keyboard = false;
    for (int i = 0; !(pointer && keyboard) && Clock::now() < until; ++i) {
      onQ([&](PosterInput& in) {
        if (!pointer) in.move(i % 2 ? -1 : 1, 0);
        if (!keyboard) in.key("escape", {}, {});
      });
      for (std::string l; !(l = client->line(100)).empty();) {
        seen += l + "\n";
        pointer = pointer || l.rfind("motion", 0) == 0;
        keyboard = keyboard || l == "key Escape";
      }
    }
    ASSERT_TRUE(pointer && keyboard) << "pointer " << pointer << " keyboard " << keyboard;
    while (!client->line(300).empty()) {
    }
    // A probe may have been lost on the way: the corner puts both back in step.
    onQ([](PosterInput& in) {
      in.move(-5000, -5000);
      in.move(10, 10);
    });
    ASSERT_EQ(awaitLine(*client, "motion 10 10"), "motion 10 10");
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "the client saw:\n" << seen;
    seen.clear();
    q.sync([&] {
      input.reset();
      poster.reset();
    });
    if (busBefore)
      setenv("DBUS_SESSION_BUS_ADDRESS", busBefore->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("GSETTINGS_BACKEND");
  }
  void onQ(std::function<void(PosterInput&)> f) {
    q.sync([&] { f(*input); });
  }

  TempDir dir;
  PrivateBus bus;
  std::vector<std::string> env;
  std::optional<std::string> busBefore;
  std::unique_ptr<Child> mutter, client;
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
  EXPECT_EQ(awaitLine(*client, "motion 300 200"), "motion 300 200");
  onQ([](PosterInput& in) { in.move(-1000, 37); });
  EXPECT_EQ(awaitLine(*client, "motion 0 237"), "motion 0 237");
  onQ([](PosterInput& in) { in.move(5000, 5000); });
  EXPECT_EQ(awaitLine(*client, "motion 1279 799"), "motion 1279 799");
  onQ([](PosterInput& in) { EXPECT_EQ(in.position(), (Point{1279, 799})); });
}

TEST_F(MutterInput, ClicksAndSmoothScroll) {
  onQ([](PosterInput& in) {
    in.move(630, 390);
    in.click(Button::left, seconds(0.02), {});
  });
  EXPECT_EQ(awaitLine(*client, "press"), "press 1 640 400");
  EXPECT_EQ(awaitLine(*client, "release"), "release 1 640 400");
  onQ([](PosterInput& in) { in.click(Button::right, seconds(0.02), {}); });
  EXPECT_EQ(awaitLine(*client, "press"), "press 3 640 400");
  onQ([](PosterInput& in) { in.scroll(0, 30); });
  const std::string s = awaitLine(*client, "scroll");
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
    std::string l = awaitLine(*client, "key ");
    if (l == "key Shift_L") l = awaitLine(*client, "key ");  // modifiers arrive as keys too
    keys.push_back(l);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"key A", "key Return", "key H", "key i", "key comma",
                                            "key space", "key 5", "key exclam"}));
}

}  // namespace
}  // namespace quillo::test
