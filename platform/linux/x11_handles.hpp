#pragma once
// Owners for the X11, xcb and xkbcommon handles this process opens, so that every path lets go of
// them, and the process-wide X error handling that keeps a protocol error (a window that vanished
// between two requests) or a lost server from ending the process.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct _XDisplay;

namespace quillo {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
// xcb_connect returns a connection object even when it fails: check xcb_connection_has_error.
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct XkbContextUnref {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
using XkbContext = std::unique_ptr<xkb_context, XkbContextUnref>;

struct XkbKeymapUnref {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using XkbKeymap = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;

struct XkbStateUnref {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using XkbState = std::unique_ptr<xkb_state, XkbStateUnref>;

// An Xlib display of this process. A protocol error on it is logged once per kind and the request
// is simply lost; losing the server calls onLost (from inside Xlib, any thread that was using the
// display) instead of ending the process.
class X11Display {
 public:
  // name empty: $DISPLAY. Check get() for success.
  explicit X11Display(const std::string& name, std::function<void()> onLost = {});
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  _XDisplay* get() const { return dpy_; }
  explicit operator bool() const { return dpy_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  static void lost(_XDisplay* dpy, void* self);
  std::string name_;
  _XDisplay* dpy_ = nullptr;
  std::function<void()> onLost_;
  std::atomic<bool> lost_{false};
};

}  // namespace quillo
