#pragma once
// A headless GNOME compositor (mutter, one 1280x800 virtual monitor) on a private session bus,
// with a full-screen GTK window on it that prints what it receives (wayland_client.py). For the
// Wayland input tests and benchmarks; this process joins the same bus while it lives.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/asio_executor.hpp"
#include "control/poster_input.hpp"
#include "platform/linux/mutter_remote_desktop.hpp"
#include "private_bus.hpp"

namespace quillo::test {

class MutterDesktop {
 public:
  using Clock = std::chrono::steady_clock;

  MutterDesktop() {
    if (access("/usr/bin/mutter", X_OK) != 0) {
      error = "mutter is not installed";
      return;
    }
    if (bus_.address().empty()) {
      error = "dbus-daemon did not start";
      return;
    }
    const auto home = dir_.path / "home", run = dir_.path / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(run);
    chmod(run.c_str(), 0700);
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                                    "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
                                    "GSETTINGS_BACKEND=memory"};
    mutter_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/mutter", "--headless", "--wayland", "--no-x11",
                                 "--virtual-monitor", "1280x800", "--wayland-display=ql-wl"},
        env);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(run / "ql-wl") && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!std::filesystem::exists(run / "ql-wl")) {
      error = "mutter did not start";
      return;
    }
    env.push_back("WAYLAND_DISPLAY=ql-wl");
    env.push_back("GDK_BACKEND=wayland");
    client = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(QUILLO_TEST_LINUX_DIR) + "/wayland_client.py"},
        env);
    if (awaitLine("ready") != "ready") {
      error = "the GTK window did not come up";
      return;
    }
    if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) busBefore_ = was;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    joined_ = true;
  }
  ~MutterDesktop() {
    if (!joined_) return;
    if (busBefore_)
      setenv("DBUS_SESSION_BUS_ADDRESS", busBefore_->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("GSETTINGS_BACKEND");
  }

  // A poster on a new remote-desktop session (run it on the input queue); null with why set.
  std::unique_ptr<WaylandEventPoster> poster(std::string& why) {
    std::unique_ptr<MutterRemoteDesktop> session;
    for (auto until = Clock::now() + std::chrono::seconds(5); !session && Clock::now() < until;)
      session = MutterRemoteDesktop::start(why);
    if (!session) return nullptr;
    return std::make_unique<WaylandEventPoster>(std::move(session), gnomeSessionKeymap());
  }

  // The seat gets its pointer and keyboard when the session starts, and events posted before the
  // window has taken them go nowhere: probes until each arrives, lets stragglers pass, and puts
  // the pointer at (10, 10) in step with in. False when the window got no pointer or keyboard.
  bool settle(AsioExecutor& q, PosterInput& in) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    bool pointer = false, keyboard = false;
    for (int i = 0; !(pointer && keyboard) && Clock::now() < until; ++i) {
      q.sync([&] {
        if (!pointer) in.move(i % 2 ? -1 : 1, 0);
        if (!keyboard) in.key("escape", {}, {});
      });
      for (std::string l; !(l = client->line(100)).empty();) {
        seen += l + "\n";
        pointer = pointer || l.rfind("motion", 0) == 0;
        keyboard = keyboard || l == "key Escape";
      }
    }
    if (!pointer || !keyboard) return false;
    while (!client->line(300).empty()) {
    }
    // A probe may have been lost on the way: the corner puts both back in step.
    q.sync([&] {
      in.move(-5000, -5000);
      in.move(10, 10);
    });
    return awaitLine("motion 10 10") == "motion 10 10";
  }

  // Ends the compositor (and with it the session); the bus stays.
  void stopCompositor() { mutter_.reset(); }

  // The first line the window prints that starts with want, within a few seconds; "" if none.
  std::string awaitLine(const std::string& want) {
    const auto end = Clock::now() + std::chrono::seconds(8);
    while (Clock::now() < end) {
      const std::string l = client->line();
      if (l.empty()) return "";
      seen += l + "\n";
      if (l.rfind(want, 0) == 0) return l;
    }
    return "";
  }

  std::string error;  // empty when it all came up
  std::string seen;   // every line the window printed, for failure messages
  std::unique_ptr<Child> client;

 private:
  TempDir dir_;
  PrivateBus bus_;
  std::unique_ptr<Child> mutter_;
  std::optional<std::string> busBefore_;
  bool joined_ = false;
};

}  // namespace quillo::test
