#pragma once
// Whether this process runs in a Wayland session (XDG_SESSION_TYPE=wayland with WAYLAND_DISPLAY
// set): there the X display, if any, is XWayland and sees only the X11 programs.
#include <cstdlib>
#include <string_view>

namespace quillo {

inline bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return type && std::string_view(type) == "wayland" && display && *display;
}

}  // namespace quillo
