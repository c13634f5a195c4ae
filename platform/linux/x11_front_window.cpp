#include "platform/linux/x11_front_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>

#include "platform/linux/session_type.hpp"

namespace quillo {

namespace {

// One property of w as bytes; empty when it is missing, of another type, or w is gone (the
// display's error handler swallows BadWindow).
std::string property(Display* d, Window w, Atom prop, Atom type, int format,
                     unsigned long* items = nullptr) {
  Atom gotType = 0;
  int gotFormat = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &gotType, &gotFormat, &n,
                                    &after, &data);
  std::string out;
  if (rc == Success && data && gotType == type && gotFormat == format) {
    // Xlib hands 32-bit items back as longs.
    const size_t unit = format == 32 ? sizeof(long) : format / 8;
    out.assign(reinterpret_cast<char*>(data), n * unit);
    if (items) *items = n;
  }
  if (data) XFree(data);
  return out;
}

unsigned long cardinal(Display* d, Window w, Atom prop, Atom type) {
  unsigned long n = 0;
  const std::string v = property(d, w, prop, type, 32, &n);
  if (n < 1) return 0;
  return *reinterpret_cast<const unsigned long*>(v.data());
}

}  // namespace

X11FrontWindow::X11FrontWindow(const std::string& display, const DesktopNames* names)
    : dpy_(display, [this] { lost_ = true; }),
      names_(names),
      // XWayland's focus says nothing of the native windows in front of it: better no name
      // than a wrong one.
      xwayland_(display.empty() && waylandSession()) {
  if (!dpy_) return;
  Display* d = dpy_.get();
  active_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  wmPid_ = XInternAtom(d, "_NET_WM_PID", False);
  netName_ = XInternAtom(d, "_NET_WM_NAME", False);
  utf8_ = XInternAtom(d, "UTF8_STRING", False);
}

unsigned long X11FrontWindow::window() {
  Display* d = dpy_.get();
  const Window root = DefaultRootWindow(d);
  // While the window manager switches windows the active window reads 0 for a moment: the input
  // focus has already moved by then.
  if (Window w = cardinal(d, root, active_, XA_WINDOW)) return w;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) return 0;
  return focus;
}

std::string X11FrontWindow::appOf(unsigned long w) {
  Display* d = dpy_.get();
  // The focus may sit on a child of the application's top-level window: walk up to the window
  // that carries the class.
  for (int depth = 0; w && depth < 8; ++depth) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
      std::string cls = hint.res_class ? hint.res_class : "";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (!cls.empty()) return cls;
    }
    if (unsigned long pid = cardinal(d, w, wmPid_, XA_CARDINAL)) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && !name.empty()) return name;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return "";
    if (children) XFree(children);
    if (parent == root) return "";
    w = parent;
  }
  return "";
}

std::string X11FrontWindow::titleOf(unsigned long w) {
  Display* d = dpy_.get();
  std::string title = property(d, w, netName_, utf8_, 8);
  if (!title.empty()) return title;
  XTextProperty text{};
  if (!XGetWMName(d, w, &text) || !text.value) return "";
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list && count > 0)
    title = list[0];
  if (list) XFreeStringList(list);
  XFree(text.value);
  return title;
}

FrontApp X11FrontWindow::front() {
  if (!dpy_ || lost_ || xwayland_) return {};
  const Window w = window();
  if (!w) return {};
  // A window of no application (the window manager's own) names nothing.
  std::string app = appOf(w);
  if (app.empty()) return {};
  if (names_) app = names_->name(app);
  return {std::move(app), titleOf(w)};
}

}  // namespace quillo
