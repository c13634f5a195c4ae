// The front application and its title as the window manager reports them, and as the focus does
// without one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// clang-format off
#include "platform/linux/x11_front_window.hpp"
#include "x11_xserver.hpp"
#include <X11/Xatom.h>
// clang-format on

namespace quillo::test {
namespace {

// openbox on the display, until destroyed.
class Openbox {
 public:
  explicit Openbox(const std::string& display) {
    std::string env = "DISPLAY=" + display;
    char* envp[] = {env.data(), nullptr};
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openbox", &fa, nullptr, const_cast<char**>(argv), envp) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Openbox() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A client with top-level windows of given classes and titles.
class Client {
 public:
  explicit Client(const std::string& display) : d(XOpenDisplay(display.c_str())) {}
  ~Client() {
    if (d) XCloseDisplay(d);
  }
  Window open(const char* cls, const char* title, bool utf8Title) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>("inst"), const_cast<char*>(cls)};
    XSetClassHint(d, w, &hint);
    if (utf8Title)
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                      XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title),
                      static_cast<int>(strlen(title)));
    else
      XStoreName(d, w, title);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  }
  // Asks the window manager to activate w, as a pager would.
  void activate(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XSync(d, False);
  }
  Display* d;
};

TEST(X11FrontWindow, NamesTheActiveWindowsClassAndTitle) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  Openbox wm(xvfb.name());
  ASSERT_TRUE(wm.ok());
  X11FrontWindow front(xvfb.name());
  Client c(xvfb.name());
  ASSERT_TRUE(c.d);
  // openbox takes a moment to manage the root.
  const Atom check = XInternAtom(c.d, "_NET_SUPPORTING_WM_CHECK", False);
  ASSERT_TRUE(waitUntil([&] {
    int n = 0;
    Atom* props = XListProperties(c.d, DefaultRootWindow(c.d), &n);
    const bool found = props && std::find(props, props + n, check) != props + n;
    if (props) XFree(props);
    return found;
  }));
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

}  // namespace
}  // namespace quillo::test
