#include "platform/linux/x11_event_poster.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/linux/x11_handles.hpp"
#include "state/log.hpp"

namespace quillo {
namespace {

// X keysyms of the system key types.
uint32_t mediaKeysym(int type) {
  switch (type) {
    case 0:
      return XF86XK_AudioRaiseVolume;
    case 1:
      return XF86XK_AudioLowerVolume;
    case 2:
      return XF86XK_MonBrightnessUp;
    case 3:
      return XF86XK_MonBrightnessDown;
    case 7:
      return XF86XK_AudioMute;
    case 16:
      return XF86XK_AudioPlay;
    case 17:
      return XF86XK_AudioNext;
    case 18:
      return XF86XK_AudioPrev;
    case 19:
      return XF86XK_AudioForward;
    case 20:
      return XF86XK_AudioRewind;
    default:
      return 0;
  }
}

int coordinate(double v) { return static_cast<int>(std::clamp(std::lround(v), -32768L, 32767L)); }

}  // namespace

X11EventPoster::X11EventPoster(Executor& q, const std::string& display) : q_(q) {
  // Xlib's default would end the process when the server goes away: here only the input goes.
  auto owned = std::make_unique<X11Display>(display, [this] {
    if (!lost_.exchange(true))
      log("input: lost X display \"" + name_ + "\": pointer and keys are off");
  });
  const std::string name = owned->name();
  Display* dpy = owned->get();
  if (!dpy) {
    log("input: cannot open X display \"" + name + "\": pointer and keys are off");
    return;
  }
  int ev, err, major, minor;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    log("input: X display \"" + name + "\" has no XTest: pointer and keys are off");
    return;
  }
  auto watch = std::make_unique<X11KeymapWatch>(name);
  if (!watch->ok()) {
    log("input: cannot read the keyboard map of X display \"" + name +
        "\": pointer and keys are off");
    return;
  }
  // Synthetic events must not wait for a grab another client holds on the server.
  XTestGrabControl(dpy, True);
  int xkbOp, xkbEv, xkbErr, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (XkbQueryExtension(dpy, &xkbOp, &xkbEv, &xkbErr, &xkbMajor, &xkbMinor)) {
    const unsigned numLock = XkbKeysymToModifiers(dpy, XK_Num_Lock);
    locks_ = LockMask | (numLock ? numLock : Mod2Mask);
  }
  name_ = name;
  display_ = std::move(owned);
  dpy_ = dpy;
  watch_ = std::move(watch);
  spares_ = std::make_unique<X11SpareKeys>(
      dpy_, q_, [w = watch_.get()](uint32_t kc) { w->borrow(kc); }, [this] { return live(); });
  keymap();
}

X11EventPoster::~X11EventPoster() {
  watch_.reset();  // no more layout news while the rest goes
  spares_.reset();
}

std::shared_ptr<const X11Keymap> X11EventPoster::keymap() {
  auto now = watch_->current();
  if (now != map_) {
    map_ = now;
    spares_->setSpares(map_->spares);
  }
  return map_;
}

void X11EventPoster::drain() {
  // Mapping changes are announced to this connection too; nothing here reads them.
  while (live() && XPending(dpy_)) {
    XEvent e;
    XNextEvent(dpy_, &e);
  }
}

std::optional<Point> X11EventPoster::pointer() {
  if (!live()) return std::nullopt;
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  const bool same =
      XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  drain();
  if (!same) return std::nullopt;
  return Point{static_cast<double>(rx), static_cast<double>(ry)};
}

std::vector<Rect> X11EventPoster::displays() {
  std::vector<Rect> out;
  if (!live()) return out;
  int ev, err, n = 0;
  if (XRRQueryExtension(dpy_, &ev, &err)) {
    if (XRRMonitorInfo* m = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &n)) {
      for (int i = 0; i < n; ++i)
        out.push_back({double(m[i].x), double(m[i].y), double(m[i].width), double(m[i].height)});
      XRRFreeMonitors(m);
    }
  }
  if (out.empty()) {  // no RandR: the screen is the display
    const int s = DefaultScreen(dpy_);
    out.push_back({0, 0, double(DisplayWidth(dpy_, s)), double(DisplayHeight(dpy_, s))});
  }
  return out;
}

void X11EventPoster::move(Point to, int64_t, int64_t, MoveKind) {
  // A move with a button held is a drag to X clients: nothing else to say.
  if (!live()) return;
  XTestFakeMotionEvent(dpy_, -1, coordinate(to.x), coordinate(to.y), CurrentTime);
  XFlush(dpy_);
}

void X11EventPoster::button(Button b, bool down, Point, int) {
  // X clients count their own clicks from the timing of presses.
  if (!live()) return;
  XTestFakeButtonEvent(dpy_, b == Button::right ? 3 : 1, down, CurrentTime);
  XFlush(dpy_);
}

void X11EventPoster::wheel(int64_t& rest, int32_t pixels, unsigned positive, unsigned negative) {
  // Bounded: a flood of scrolling is not played out for minutes afterwards.
  constexpr int64_t kMaxRest = 100 * kPixelsPerClick;
  rest = std::clamp<int64_t>(rest + pixels, -kMaxRest, kMaxRest);
  const int64_t clicks = rest / kPixelsPerClick;  // toward zero: the remainder keeps its sign
  rest -= clicks * kPixelsPerClick;
  for (int64_t i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(dpy_, clicks > 0 ? positive : negative, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, clicks > 0 ? positive : negative, False, CurrentTime);
  }
}

void X11EventPoster::scroll(int32_t vertical, int32_t horizontal) {
  if (!live()) return;
  wheel(restV_, vertical, 4, 5);    // up, down
  wheel(restH_, horizontal, 6, 7);  // left, right
  XFlush(dpy_);
}

void X11EventPoster::key(uint16_t code, bool down, uint64_t) {
  // Modifiers are real key events around the key: the server keeps their state, not flags.
  if (!live() || code >= 128) return;
  const uint32_t kc = keymap()->byCode[code];
  if (!kc) return;
  XTestFakeKeyEvent(dpy_, kc, down, CurrentTime);
  XFlush(dpy_);
}

void X11EventPoster::tap(uint32_t keycode, bool shift) {
  const uint32_t shiftKey = map_->byCode[56];
  if (shift && shiftKey) XTestFakeKeyEvent(dpy_, shiftKey, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, keycode, False, CurrentTime);
  if (shift && shiftKey) XTestFakeKeyEvent(dpy_, shiftKey, False, CurrentTime);
}

void X11EventPoster::text(uint16_t, uint64_t, std::string_view character) {
  // The character itself decides the key: the layout's key (with Shift if that is how it types
  // it), else a borrowed one. A character of several code points goes as its code points.
  if (!live()) return;
  auto map = keymap();
  // The map says which level types a character with no lock on. Caps Lock or Num Lock would pick
  // another level (inverting case, or the keypad's other meaning), so they are off while the
  // text goes and back on afterwards.
  unsigned held = 0;
  if (locks_) {
    XkbStateRec state{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &state) == 0) held = state.locked_mods & locks_;
    if (held) XkbLockModifiers(dpy_, XkbUseCoreKbd, held, 0);
  }
  for (uint32_t cp : utf8CodePoints(character)) {
    const xkb_keysym_t sym = xkb_utf32_to_keysym(cp);
    if (sym == XKB_KEY_NoSymbol) continue;
    if (auto at = map->find(sym)) {
      tap(at->keycode, at->shift);
    } else if (auto kc = spares_->bind(sym)) {
      tap(*kc, false);
    }
  }
  if (held) XkbLockModifiers(dpy_, XkbUseCoreKbd, held, held);
  XFlush(dpy_);
  drain();
}

Duration X11EventPoster::textWait(std::string_view character) {
  if (!live()) return Duration::zero();
  auto map = keymap();
  std::vector<uint32_t> missing;
  for (uint32_t cp : utf8CodePoints(character)) {
    const xkb_keysym_t sym = xkb_utf32_to_keysym(cp);
    if (sym != XKB_KEY_NoSymbol && !map->find(sym)) missing.push_back(sym);
  }
  return spares_->wait(missing);
}

void X11EventPoster::media(int type, bool down) {
  if (!live() || type < 0 || type >= 32) return;
  uint32_t& kc = mediaHeld_[type];
  if (down) {
    const uint32_t sym = mediaKeysym(type);
    if (!sym) return;
    if (auto at = keymap()->find(sym); at && !at->shift)
      kc = at->keycode;
    else
      kc = spares_->bind(sym).value_or(0);
    if (kc) XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
  } else if (kc) {
    XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    kc = 0;
  }
  XFlush(dpy_);
  drain();
}

std::vector<std::pair<uint16_t, std::string>> X11EventPoster::layoutKeys() {
  // May be called from the watch thread: reads the current map, touches nothing else.
  if (!watch_) return {};
  auto map = watch_->current();
  return map ? map->layout : std::vector<std::pair<uint16_t, std::string>>{};
}

void X11EventPoster::watchLayout(std::function<void()> changed) {
  if (watch_) watch_->onChange(std::move(changed));
}

}  // namespace quillo
