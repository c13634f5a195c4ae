// Saves the root window of the X display in $DISPLAY as a PNG: x_shot FILE.png
// (the tray and window tests look at what the user would see).
#include <QImage>
#include <cstdio>

// Xlib last: its macros (Status, None...) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x_shot FILE.png\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x_shot: no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) {
    std::fprintf(stderr, "x_shot: no image\n");
    return 1;
  }
  QImage out(a.width, a.height, QImage::Format_RGB32);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) out.setPixel(x, y, XGetPixel(img, x, y) | 0xff000000u);
  XDestroyImage(img);
  XCloseDisplay(d);
  return out.save(argv[1], "PNG") ? 0 : 1;
}
