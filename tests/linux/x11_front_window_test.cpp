// The front application and its title as the window manager reports them, and as the focus does
// without one.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

// clang-format off
#include "control/media.hpp"
#include "platform/linux/x11_front_window.hpp"
#include "tests/unit/temp_dir.hpp"
#include "x11_openbox.hpp"
#include <X11/Xatom.h>
// clang-format on

namespace quillo::test {
namespace {

TEST(X11FrontWindow, NamesTheActiveWindowsClassAndTitle) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  Openbox wm(xvfb.name());
  ASSERT_TRUE(wm.ok());
  X11FrontWindow front(xvfb.name());
  Client c(xvfb.name());
  ASSERT_TRUE(c.d);
  ASSERT_TRUE(c.waitForWM());
  struct Case {
    const char* cls;
    const char* title;
    bool utf8;
  } cases[] = {
      {"vlc", "film.mkv – VLC", true},
      {"Google-chrome", "Lecture 3 - YouTube", false},
      {"mpv", "Ünïcode ✓", true},
  };
  std::vector<Window> windows;
  for (const auto& k : cases) windows.push_back(c.open(k.cls, k.title, k.utf8));
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < windows.size(); ++i) {
      FrontApp got;
      EXPECT_TRUE(waitUntil([&] {
        c.activate(windows[i]);  // again, in case the window was not managed yet
        got = front.front();
        return got.app == cases[i].cls;
      })) << cases[i].cls
          << " got " << got.app;
      EXPECT_EQ(got.title, cases[i].title);
    }
  // In a Wayland session $DISPLAY is XWayland, whose focus is not the desktop's: no name.
  const char* display = std::getenv("DISPLAY");
  const std::string displayBefore = display ? display : "";
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  X11FrontWindow onWayland("");
  EXPECT_EQ(onWayland.front().app, "");
  EXPECT_EQ(front.front().app, cases[2].cls);  // the last one activated
  if (display)
    setenv("DISPLAY", displayBefore.c_str(), 1);
  else
    unsetenv("DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  unsetenv("WAYLAND_DISPLAY");
}

TEST(X11FrontWindow, WithoutAWindowManagerUsesTheFocusAndSurvivesVanishingWindows) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  X11FrontWindow front(xvfb.name());
  EXPECT_EQ(front.front().app, "");  // PointerRoot: nobody in front

  Client c(xvfb.name());
  Window w = c.open("Firefox", "Netflix", false);
  XSetInputFocus(c.d, w, RevertToPointerRoot, CurrentTime);
  XSync(c.d, False);
  EXPECT_EQ(front.front().app, "Firefox");
  EXPECT_EQ(front.front().title, "Netflix");

  // Windows come and go while they are read: answers may be empty, the process goes on.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    Client k(xvfb.name());
    while (!stop) {
      Window v = k.open("Churn", "gone soon", true);
      XSetInputFocus(k.d, v, RevertToPointerRoot, CurrentTime);
      XDestroyWindow(k.d, v);
      XSync(k.d, False);
    }
  });
  for (int i = 0; i < 300; ++i) {
    const FrontApp f = front.front();
    EXPECT_TRUE(f.app.empty() || f.app == "Churn" || f.app == "Firefox") << f.app;
  }
  stop = true;
  churn.join();
}

TEST(DesktopNames, WindowClassesBecomeTheEntriesNames) {
  TempDir user("quillo-apps"), system("quillo-apps");
  auto entry = [](const std::filesystem::path& dir, const std::string& file,
                  const std::string& body) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / file) << "[Desktop Entry]\nType=Application\n" << body;
  };
  entry(user.path, "com.github.iwalton3.jellyfin-media-player.desktop",
        "Name=Jellyfin Media Player\nStartupWMClass=jellyfinmediaplayer\n");
  entry(user.path, "org.videolan.vlc.desktop", "Name=VLC media player (mine)\n");
  entry(system.path, "org.videolan.vlc.desktop", "Name=VLC media player\n");
  entry(system.path / "kde", "mpv.desktop", "Name=mpv Media Player\n");
  entry(system.path, "broken.desktop", "Exec=nothing\n");  // no name: not used
  DesktopNames names({user.path, system.path, "/nonexistent"});
  struct Case {
    const char* cls;
    const char* name;
  } cases[] = {
      {"jellyfinmediaplayer", "Jellyfin Media Player"},
      {"vlc", "VLC media player (mine)"},  // the user's own entry wins
      {"MPV", "mpv Media Player"},
      {"broken", "broken"},
      {"Unknown-app", "Unknown-app"},
  };
  for (const auto& c : cases) EXPECT_EQ(names.name(c.cls), c.name) << c.cls;
  EXPECT_EQ(resolveMode(names.name("jellyfinmediaplayer"), ""), "plex");
}

}  // namespace
}  // namespace quillo::test
