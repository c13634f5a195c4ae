#pragma once
// Keeps a current X11Keymap: reads it at start and again, on its own thread, whenever another
// program changes the keyboard mapping (setxkbmap, xmodmap, a new keyboard). Changes to the
// keycodes this process borrows for typing are its own and are not news.
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/fd_watcher.hpp"
#include "platform/linux/x11_handles.hpp"
#include "platform/linux/x11_keymap.hpp"

namespace quillo {

class X11KeymapWatch {
 public:
  // Connects to the display; ok() is false when that or the first reading failed.
  explicit X11KeymapWatch(const std::string& display);
  ~X11KeymapWatch();
  X11KeymapWatch(const X11KeymapWatch&) = delete;
  X11KeymapWatch& operator=(const X11KeymapWatch&) = delete;

  bool ok() const { return current() != nullptr; }
  std::shared_ptr<const X11Keymap> current() const;
  // Called on the watch thread after each new reading; empty stops it (and waits for a call
  // that is running).
  void onChange(std::function<void()> fn);
  // Marks a keycode as borrowed by this process: mapping changes of it alone are ignored, and
  // every later reading counts it as spare, bound or not.
  void borrow(uint32_t keycode) { ours_[keycode & 0xff].store(true); }

 private:
  std::optional<int> events();
  void reread();

  XcbConnection keys_;    // XKB set up: reads the map
  XcbConnection events_;  // plain: only XKB-unaware clients get core MappingNotify
  XkbContext ctx_;
  mutable std::mutex mapMutex_;
  std::shared_ptr<const X11Keymap> map_;
  std::mutex fnMutex_;
  std::function<void()> fn_;
  std::array<std::atomic<bool>, 256> ours_{};
  FdWatcher watcher_;  // last: stops before what it reads goes
};

}  // namespace quillo
