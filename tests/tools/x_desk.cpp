// Looks at and pokes the X display in $DISPLAY the way a user would, for the desktop app's tests:
//   x_desk shot FILE.png      the whole screen as a PNG
//   x_desk windows            one JSON line per mapped window: id, depth below the root, position
//                             on the screen, size, WM_CLASS class, window type atom names
//   x_desk click X Y [BUTTON] moves the pointer there and clicks (XTest)
//   x_desk pointer            {"x":..,"y":..}
//   x_desk raw X Y W H        the pixels of that rectangle as bytes, R G B, row by row
//   x_desk wait-map CLASS MS  prints "mapped" with the window id as soon as a top-level window
//                             of that WM_CLASS class is mapped (after "ready"); fails after MS
//   x_desk close ID           asks the window to close, as a title bar's close button does
#include <sys/select.h>
#include <sys/time.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>

// Xlib last: its macros (Status, None...) break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

int shot(Display* d, const char* file) {
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 1;
  QImage out(a.width, a.height, QImage::Format_RGB32);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) out.setPixel(x, y, XGetPixel(img, x, y) | 0xff000000u);
  XDestroyImage(img);
  return out.save(file, "PNG") ? 0 : 1;
}

std::string types(Display* d, Window w) {
  const Atom prop = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, prop, 0, 16, False, XA_ATOM, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      out += std::string(out.empty() ? "" : ",") + "\"" + (name ? name : "") + "\"";
      XFree(name);
    }
    XFree(data);
  }
  return out;
}

std::string classOf(Display* d, Window w) {
  XClassHint hint{};
  std::string cls;
  if (XGetClassHint(d, w, &hint)) {
    cls = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return cls;
}

void windows(Display* d, Window w, int depth) {
  Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, kids[i], root, 0, 0, &x, &y, &child);
    const std::string cls = classOf(d, kids[i]);
    std::printf(
        "{\"id\":%lu,\"depth\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"class\":\"%s\",\"types\":[%"
        "s]}"
        "\n",
        kids[i], depth, x, y, a.width, a.height, cls.c_str(), types(d, kids[i]).c_str());
    windows(d, kids[i], depth + 1);
  }
  if (kids) XFree(kids);
}

int waitMap(Display* d, const std::string& cls, int ms) {
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  const int fd = ConnectionNumber(d);
  timeval end;
  gettimeofday(&end, nullptr);
  end.tv_sec += ms / 1000;
  end.tv_usec += (ms % 1000) * 1000;
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && classOf(d, e.xmap.window) == cls) {
        std::printf("mapped %lu\n", e.xmap.window);
        return 0;
      }
    }
    timeval now, left;
    gettimeofday(&now, nullptr);
    timersub(&end, &now, &left);
    if (left.tv_sec < 0) return 1;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    select(fd + 1, &fds, nullptr, nullptr, &left);
  }
}

void closeWindow(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x_desk: no display\n");
    return 1;
  }
  int status = 0;
  if (cmd == "shot" && argc == 3) {
    status = shot(d, argv[2]);
  } else if (cmd == "windows") {
    windows(d, DefaultRootWindow(d), 1);
  } else if (cmd == "click" && argc >= 4) {
    const unsigned button = argc > 4 ? std::atoi(argv[4]) : 1;
    XTestFakeMotionEvent(d, -1, std::atoi(argv[2]), std::atoi(argv[3]), CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, 20);
    XSync(d, False);
  } else if (cmd == "raw" && argc == 6) {
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    if (!img) {
      status = 1;
    } else {
      std::string out;
      out.reserve(size_t(w) * h * 3);
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
          const unsigned long p = XGetPixel(img, i, j);
          out += char((p >> 16) & 0xff);
          out += char((p >> 8) & 0xff);
          out += char(p & 0xff);
        }
      XDestroyImage(img);
      std::fwrite(out.data(), 1, out.size(), stdout);
    }
  } else if (cmd == "wait-map" && argc == 4) {
    status = waitMap(d, argv[2], std::atoi(argv[3]));
  } else if (cmd == "close" && argc == 3) {
    closeWindow(d, std::strtoul(argv[2], nullptr, 10));
  } else if (cmd == "pointer") {
    Window root, child;
    int x = 0, y = 0, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    std::printf("{\"x\":%d,\"y\":%d}\n", x, y);
  } else {
    std::fprintf(
        stderr,
        "usage: x_desk shot FILE.png | windows | click X Y [BUTTON] | pointer | raw X Y W H |\n"
        "       wait-map CLASS MS | close ID\n");
    status = 2;
  }
  XCloseDisplay(d);
  return status;
}
