#include "platform/linux/x11_keymap_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <cerrno>
#include <cstdlib>

namespace quillo {

X11KeymapWatch::X11KeymapWatch(const std::string& display) {
  const char* name = display.empty() ? nullptr : display.c_str();
  keys_ = xcb_connect(name, nullptr);
  events_ = xcb_connect(name, nullptr);
  ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (xcb_connection_has_error(keys_) || xcb_connection_has_error(events_) || !ctx_ ||
      !xkb_x11_setup_xkb_extension(
          keys_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return;
  map_ = X11Keymap::read(ctx_, keys_, [this](uint32_t kc) { return ours_[kc & 0xff].load(); });
  if (!map_ || pipe2(stop_, O_CLOEXEC) != 0) {
    map_.reset();
    return;
  }
  // A round trip, so the server knows this client before the thread starts waiting.
  free(xcb_get_input_focus_reply(events_, xcb_get_input_focus(events_), nullptr));
  thread_ = std::thread([this] { run(); });
}

X11KeymapWatch::~X11KeymapWatch() {
  if (thread_.joinable()) {
    const char b = 0;
    [[maybe_unused]] auto n = write(stop_[1], &b, 1);
    thread_.join();
  }
  for (int fd : stop_)
    if (fd >= 0) close(fd);
  if (ctx_) xkb_context_unref(ctx_);
  if (keys_) xcb_disconnect(keys_);
  if (events_) xcb_disconnect(events_);
}

std::shared_ptr<const X11Keymap> X11KeymapWatch::current() const {
  std::lock_guard lk(mapMutex_);
  return map_;
}

void X11KeymapWatch::onChange(std::function<void()> fn) {
  std::lock_guard lk(fnMutex_);
  fn_ = std::move(fn);
}

void X11KeymapWatch::reread() {
  auto map = X11Keymap::read(ctx_, keys_, [this](uint32_t kc) { return ours_[kc & 0xff].load(); });
  if (!map) return;
  {
    std::lock_guard lk(mapMutex_);
    map_ = std::move(map);
  }
  std::lock_guard lk(fnMutex_);
  if (fn_) fn_();
}

void X11KeymapWatch::run() {
  pollfd fds[2] = {{xcb_get_file_descriptor(events_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
  for (;;) {
    bool changed = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(events_)) {
      if ((e->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
        auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
        const bool ours =
            m->request == XCB_MAPPING_KEYBOARD && m->count == 1 && ours_[m->first_keycode].load();
        if (m->request != XCB_MAPPING_POINTER && !ours) changed = true;
      }
      free(e);
    }
    if (xcb_connection_has_error(events_)) return;  // the display went away
    if (changed) reread();
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
  }
}

}  // namespace quillo
