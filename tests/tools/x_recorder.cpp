// A program on the X display for the end-to-end tests: a window over the whole screen that holds
// the keyboard focus and reports, one JSON line on stdout per event, what it receives.
//
//   DISPLAY=:N x_recorder
//
// stdout: {"ready":true,"w":..,"h":..,"x":..,"y":..} once mapped and focused (x, y: the pointer),
//   {"ev":"motion","x":..,"y":..,"time":..},
//   {"ev":"press"|"release","button":..,"x":..,"y":..,"time":..},
//   {"ev":"key","keysym":"a","text":"a","state":..,"time":..} for key presses.
// It ends when its input closes or the display goes away.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <string>

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void emit(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string at(int x, int y, Time time) {
  return ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
         ",\"time\":" + std::to_string(time) + "}";
}

void report(XEvent& e) {
  switch (e.type) {
    case MappingNotify:
      XRefreshKeyboardMapping(&e.xmapping);
      break;
    case MotionNotify:
      emit("{\"ev\":\"motion\"" + at(e.xmotion.x_root, e.xmotion.y_root, e.xmotion.time));
      break;
    case ButtonPress:
    case ButtonRelease:
      emit(std::string("{\"ev\":\"") + (e.type == ButtonPress ? "press" : "release") +
           "\",\"button\":" + std::to_string(e.xbutton.button) +
           at(e.xbutton.x_root, e.xbutton.y_root, e.xbutton.time));
      break;
    case KeyPress: {
      // The keysym with the event's modifiers applied, turned into text the way toolkits do.
      KeySym sym = NoSymbol;
      char latin1[16];
      XLookupString(&e.xkey, latin1, sizeof latin1, &sym, nullptr);
      char utf8[8] = "";
      xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), utf8, sizeof utf8);
      const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
      emit("{\"ev\":\"key\",\"keysym\":" + quoted(name ? name : "") + ",\"text\":" + quoted(utf8) +
           ",\"state\":" + std::to_string(e.xkey.state) +
           ",\"time\":" + std::to_string(e.xkey.time) + "}");
      break;
    }
    default:
      break;
  }
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x_recorder: cannot open the display\n");
    return 1;
  }
  const int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.event_mask =
      KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
  // Named like an application, so that the front-window readers have something to report.
  XClassHint hint{const_cast<char*>("x_recorder"), const_cast<char*>("Recorder")};
  XSetClassHint(dpy, win, &hint);
  XStoreName(dpy, win, "Recorded events");
  // Load Xlib's XKB state now, as toolkits do at start: Xlib otherwise loads it at the first key
  // lookup and misses keyboard map changes announced before that (borrowed keycodes).
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  XkbUseExtension(dpy, &major, &minor);
  XkbKeycodeToKeysym(dpy, 38, 0, 0);
  XMapRaised(dpy, win);
  XEvent e;
  do XNextEvent(dpy, &e);
  while (e.type != MapNotify);
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(dpy, win, &root, &child, &x, &y, &wx, &wy, &mask);
  XSync(dpy, False);
  emit("{\"ready\":true,\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) +
       ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}");

  pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {  // exits the process when the display goes away
      XNextEvent(dpy, &e);
      report(e);
    }
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
