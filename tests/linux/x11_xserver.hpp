#pragma once
// A private X server for the input tests: Xvfb on a free display (it picks one and tells us
// through -displayfd), split into two monitors of different heights, and a window that records
// every pointer and key event it receives. Shared by the tests and the input benchmarks.
// Include it after gtest: Xlib's macros (None, Bool) trip gtest up.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillo::test {

// Waits for cond, checking every few ms, up to limit.
inline bool waitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Xvfb {
 public:
  // 3200x1080: a 1920x1080 monitor with a 1280x720 one on its right (screen: another size).
  explicit Xvfb(const char* screen = "3200x1080x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In this order, whichever numbers the pipe got: Xvfb writes its display number to fd 3.
    if (fds[0] != 3) posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    if (fds[1] != 3) posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3",   "-screen",  "0",
                          screen, "-nolisten",  "tcp", "-noreset", nullptr};
    const int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (!num.empty()) name_ = ":" + num;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }  // empty when it did not start

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Xvfb forgets a monitor when the client that made it disconnects: this one stays.
class Monitors {
 public:
  explicit Monitors(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    // LEFT takes over Xvfb's one output, so the automatic monitor of that output goes away.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, DefaultRootWindow(dpy_));
    RROutput* output = res && res->noutput > 0 ? &res->outputs[0] : nullptr;
    add("LEFT", 0, 0, 1920, 1080, true, output);
    add("RIGHT", 1920, 0, 1280, 720, false, nullptr);
    if (res) XRRFreeScreenResources(res);
    XSync(dpy_, False);
  }
  ~Monitors() {
    if (dpy_) XCloseDisplay(dpy_);
  }

 private:
  void add(const char* name, int x, int y, int w, int h, bool primary, RROutput* output) {
    XRRMonitorInfo m{};
    m.noutput = output ? 1 : 0;
    m.outputs = output;
    m.name = XInternAtom(dpy_, name, False);
    m.primary = primary;
    m.x = x, m.y = y, m.width = w, m.height = h, m.mwidth = w / 4, m.mheight = h / 4;
    XRRSetMonitor(dpy_, DefaultRootWindow(dpy_), &m);
  }
  Display* dpy_;
};

struct Received {
  int type;              // KeyPress, ButtonRelease, MotionNotify...
  unsigned long keysym;  // key events: with the event's modifiers applied
  unsigned long plain;   // key events: without modifiers
  unsigned state;        // modifiers and buttons held
  unsigned button;
  int x, y;            // root coordinates
  unsigned long time;  // server ms
};

// A full-screen window with the keyboard focus, recording on its own thread.
class Recorder {
 public:
  explicit Recorder(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_ || pipe2(stop_, O_CLOEXEC) != 0) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 3200, 1080, 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    // Load Xlib's XKB state now, as toolkits do at start: Xlib otherwise loads it at the first key
    // lookup and misses keyboard map changes announced before that.
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    XkbUseExtension(dpy_, &major, &minor);
    XkbKeycodeToKeysym(dpy_, 38, 0, 0);
    XMapRaised(dpy_, win_);
    XEvent e;
    do XNextEvent(dpy_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~Recorder() {
    if (thread_.joinable()) {
      [[maybe_unused]] auto n = write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) close(fd);
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return thread_.joinable(); }

  std::vector<Received> events() {
    std::lock_guard lk(m_);
    return got_;
  }
  std::vector<Received> take() {
    std::lock_guard lk(m_);
    return std::exchange(got_, {});
  }
  size_t count(int type) {
    std::lock_guard lk(m_);
    return static_cast<size_t>(
        std::count_if(got_.begin(), got_.end(), [&](const Received& r) { return r.type == type; }));
  }
  // What the key presses so far typed: each press's keysym as text, Return as a line feed;
  // keys that type nothing (modifiers) are left out.
  std::string typed() {
    std::string s;
    for (const auto& r : events()) {
      if (r.type != KeyPress) continue;
      if (r.keysym == XK_Return) {
        s += '\n';
        continue;
      }
      char buf[8];
      const int n = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(r.keysym), buf, sizeof buf);
      if (n > 1) s.append(buf, static_cast<size_t>(n - 1));
    }
    return s;
  }

 private:
  void run() {
    pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        record(e);
      }
      poll(p, 2, -1);
      if (p[1].revents) return;
    }
  }
  void record(XEvent& e) {
    Received r{e.type, 0, 0, 0, 0, 0, 0, 0};
    switch (e.type) {
      case MappingNotify:
        XRefreshKeyboardMapping(&e.xmapping);
        return;
      case KeyPress:
      case KeyRelease: {
        KeySym sym = 0;
        char buf[16];
        XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
        r.keysym = sym;
        r.plain = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
        r.state = e.xkey.state, r.x = e.xkey.x_root, r.y = e.xkey.y_root, r.time = e.xkey.time;
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        r.button = e.xbutton.button, r.state = e.xbutton.state;
        r.x = e.xbutton.x_root, r.y = e.xbutton.y_root, r.time = e.xbutton.time;
        break;
      case MotionNotify:
        r.state = e.xmotion.state, r.x = e.xmotion.x_root, r.y = e.xmotion.y_root,
        r.time = e.xmotion.time;
        break;
      default:
        return;
    }
    std::lock_guard lk(m_);
    got_.push_back(r);
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex m_;
  std::vector<Received> got_;
};

// The whole core keyboard map, to see that typing left it as it was.
inline std::vector<KeySym> keyboardMap(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  int lo, hi, per;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  std::vector<KeySym> out;
  // Trailing NoSymbol columns depend on the widest key; compare what each key really has.
  for (int k = 0; k <= hi - lo; ++k) {
    int n = per;
    while (n > 0 && syms[k * per + n - 1] == NoSymbol) --n;
    out.push_back(static_cast<KeySym>(k + lo) << 32 | static_cast<KeySym>(n));
    for (int i = 0; i < n; ++i) out.push_back(syms[k * per + i]);
  }
  XFree(syms);
  XCloseDisplay(d);
  return out;
}

}  // namespace quillo::test
