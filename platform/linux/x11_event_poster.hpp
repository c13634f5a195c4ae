#pragma once
// EventPoster on an X display through XTest. Pointer motion goes to absolute positions (relative
// XTest motion wraps beyond 16 bits); pixel scrolling becomes wheel clicks with the remainder
// kept; logical key codes become this keyboard's keycodes (by key position, so a non-US layout
// types what its own keys say); text goes through the key that types each character, with
// Shift where needed, or through a borrowed keycode (X11SpareKeys).
#include <atomic>
#include <memory>
#include <string>

#include "base/executor.hpp"
#include "platform/event_poster.hpp"
#include "platform/linux/x11_handles.hpp"
#include "platform/linux/x11_keymap_watch.hpp"
#include "platform/linux/x11_spare_keys.hpp"

// Xlib's display, without Xlib's macros (None, Bool, Status...) in every includer.
struct _XDisplay;

namespace quillo {

class X11EventPoster final : public EventPoster {
 public:
  // display: an X display name; empty means $DISPLAY. q is the queue that posts; it also runs
  // the timer that gives borrowed keycodes back. When the display cannot be used, nothing is
  // posted and one line says why in the log.
  X11EventPoster(Executor& q, const std::string& display);
  ~X11EventPoster() override;

  bool available() const override { return live(); }
  // The display's name once it is in use.
  const std::string& displayName() const { return name_; }
  std::optional<Point> pointer() override;
  std::vector<Rect> displays() override;
  void move(Point to, int64_t dx, int64_t dy, MoveKind kind) override;
  void button(Button b, bool down, Point at, int clicks) override;
  void scroll(int32_t vertical, int32_t horizontal) override;
  void key(uint16_t code, bool down, uint64_t flags) override;
  void text(uint16_t code, uint64_t flags, std::string_view character) override;
  Duration textWait(std::string_view character) override;
  void media(int type, bool down) override;
  std::vector<std::pair<uint16_t, std::string>> layoutKeys() override;
  void watchLayout(std::function<void()> changed) override;

  // Pixels of scrolling per wheel click: about what one click scrolls in common toolkits, so a
  // swipe moves the page as far as the finger went.
  static constexpr int kPixelsPerClick = 40;

 private:
  bool live() const { return dpy_ && !lost_.load(); }
  std::shared_ptr<const X11Keymap> keymap();
  void tap(uint32_t keycode, bool shift);
  void wheel(int64_t& rest, int32_t pixels, unsigned positive, unsigned negative);
  void drain();

  Executor& q_;
  std::unique_ptr<X11Display> display_;
  _XDisplay* dpy_ = nullptr;  // display_'s, while it is usable
  std::string name_;
  std::atomic<bool> lost_{false};  // the server went away: the connection is dead
  std::unique_ptr<X11KeymapWatch> watch_;
  std::unique_ptr<X11SpareKeys> spares_;
  std::shared_ptr<const X11Keymap> map_;  // the reading the spares were taken from
  int64_t restV_ = 0, restH_ = 0;
  uint32_t mediaHeld_[32] = {};  // keycode of each system key type while it is down
  unsigned locks_ = 0;           // Caps Lock and Num Lock modifier bits (0: no XKB)
};

}  // namespace quillo
