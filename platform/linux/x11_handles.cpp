#include "platform/linux/x11_handles.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "state/log.hpp"

namespace quillo {
namespace {

// Xlib's default handlers end the process. The process-wide ones let this process's own displays
// through (their errors are logged, a lost server goes to the display's own handler) and leave
// every other display (a toolkit's) to the handler that was there before.
std::mutex gMutex;
// Our displays, each with the (error code, request code) pairs it has logged already.
std::map<_XDisplay*, std::set<std::pair<int, int>>> gOurs;
XErrorHandler gPreviousError = nullptr;
XIOErrorHandler gPreviousIO = nullptr;

bool ours(Display* dpy) {
  std::lock_guard lk(gMutex);
  return gOurs.count(dpy) > 0;
}

int onError(Display* dpy, XErrorEvent* e) {
  bool mine = false, first = false;
  {
    std::lock_guard lk(gMutex);
    if (auto it = gOurs.find(dpy); it != gOurs.end()) {
      mine = true;
      first = it->second.emplace(e->error_code, e->request_code).second;
    }
  }
  if (!mine) return gPreviousError ? gPreviousError(dpy, e) : 0;
  if (first) {
    char text[128] = "";
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    log("x11: " + std::string(text) + " (request " + std::to_string(e->request_code) + "." +
        std::to_string(e->minor_code) + "), ignored");
  }
  return 0;
}

int onIOError(Display* dpy) {
  if (ours(dpy)) return 0;  // the display's own exit handler runs next
  return gPreviousIO ? gPreviousIO(dpy) : 0;
}

void adopt(Display* dpy) {
  static std::once_flag once;
  std::call_once(once, [] {
    gPreviousError = XSetErrorHandler(onError);
    gPreviousIO = XSetIOErrorHandler(onIOError);
  });
  std::lock_guard lk(gMutex);
  gOurs[dpy];
}

void release(Display* dpy) {
  std::lock_guard lk(gMutex);
  gOurs.erase(dpy);
}

}  // namespace

X11Display::X11Display(const std::string& name, std::function<void()> onLost)
    : onLost_(std::move(onLost)) {
  const char* env = std::getenv("DISPLAY");
  name_ = name.empty() ? (env ? env : "") : name;
  dpy_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  if (!dpy_) return;
  adopt(dpy_);
  XSetIOErrorExitHandler(dpy_, &X11Display::lost, this);
}

X11Display::~X11Display() {
  if (!dpy_) return;
  if (!lost_) {
    XCloseDisplay(dpy_);
    release(dpy_);
    return;
  }
  release(dpy_);
  // After its server went away Xlib may block for good on the connection, even to close it: it
  // is set aside instead, still reachable, until the process ends.
  static std::mutex abandonedLock;
  static auto* abandoned = new std::vector<Display*>;  // never destroyed: stays reachable
  std::lock_guard lk(abandonedLock);
  abandoned->push_back(dpy_);
}

void X11Display::lost(_XDisplay*, void* self) {
  auto* d = static_cast<X11Display*>(self);
  d->lost_ = true;
  if (d->onLost_) d->onLost_();
}

}  // namespace quillo
