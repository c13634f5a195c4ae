#pragma once
// A window manager on a private X display, for what needs one (the active window).
// Include it after gtest: Xlib's macros (None, Bool) trip gtest up.
#include <X11/Xatom.h>

#include <cstring>

#include "x11_xserver.hpp"

namespace quillo::test {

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
  // openbox takes a moment to manage the root.
  bool waitForWM() {
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    return waitUntil([&] {
      int n = 0;
      Atom* props = XListProperties(d, DefaultRootWindow(d), &n);
      const bool found = props && std::find(props, props + n, check) != props + n;
      if (props) XFree(props);
      return found;
    });
  }
  Display* d;
};

}  // namespace quillo::test
