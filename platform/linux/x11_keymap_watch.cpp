#include "platform/linux/x11_keymap_watch.hpp"

#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>

namespace quillo {

X11KeymapWatch::X11KeymapWatch(const std::string& display) {
  const char* name = display.empty() ? nullptr : display.c_str();
  keys_.reset(xcb_connect(name, nullptr));
  events_.reset(xcb_connect(name, nullptr));
  ctx_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (xcb_connection_has_error(keys_.get()) || xcb_connection_has_error(events_.get()) || !ctx_ ||
      !xkb_x11_setup_xkb_extension(
          keys_.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return;
  map_ = X11Keymap::read(ctx_.get(), keys_.get(),
                         [this](uint32_t kc) { return ours_[kc & 0xff].load(); });
  if (!map_) return;
  // A round trip, so the server knows this client before the watch starts waiting.
  free(xcb_get_input_focus_reply(events_.get(), xcb_get_input_focus(events_.get()), nullptr));
  if (!watcher_.start(
          xcb_get_file_descriptor(events_.get()), "ql.keymap", [this](bool) { return events(); },
          0))
    map_.reset();
}

X11KeymapWatch::~X11KeymapWatch() { watcher_.stop(); }

std::shared_ptr<const X11Keymap> X11KeymapWatch::current() const {
  std::lock_guard lk(mapMutex_);
  return map_;
}

void X11KeymapWatch::onChange(std::function<void()> fn) {
  std::lock_guard lk(fnMutex_);
  fn_ = std::move(fn);
}

void X11KeymapWatch::reread() {
  auto map = X11Keymap::read(ctx_.get(), keys_.get(),
                             [this](uint32_t kc) { return ours_[kc & 0xff].load(); });
  if (!map) return;
  {
    std::lock_guard lk(mapMutex_);
    map_ = std::move(map);
  }
  std::lock_guard lk(fnMutex_);
  if (fn_) fn_();
}

std::optional<int> X11KeymapWatch::events() {
  bool changed = false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(events_.get())) {
    if ((e->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
      auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
      const bool ours =
          m->request == XCB_MAPPING_KEYBOARD && m->count == 1 && ours_[m->first_keycode].load();
      if (m->request != XCB_MAPPING_POINTER && !ours) changed = true;
    }
    free(e);
  }
  if (xcb_connection_has_error(events_.get())) return std::nullopt;  // the display went away
  if (changed) reread();
  return -1;
}

}  // namespace quillo
