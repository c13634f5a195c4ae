#pragma once
// The front application on X: the window manager's active window (EWMH), else the input focus.
// Its WM_CLASS class names the application; its title is _NET_WM_NAME, else WM_NAME. Uses a
// display connection of its own, from one thread at a time.
#include <string>

#include "platform/front_window.hpp"
#include "platform/linux/desktop_names.hpp"
#include "platform/linux/x11_handles.hpp"

namespace quillo {

class X11FrontWindow final : public FrontWindow {
 public:
  // display empty: $DISPLAY, unless this is a Wayland session. Without a display every answer
  // is empty. names, when given, turns
  // window classes into the applications' own names.
  explicit X11FrontWindow(const std::string& display = "", const DesktopNames* names = nullptr);
  FrontApp front() override;

 private:
  unsigned long window();
  std::string appOf(unsigned long w);
  std::string titleOf(unsigned long w);

  X11Display dpy_;
  const DesktopNames* names_;
  bool lost_ = false;
  bool xwayland_ = false;
  unsigned long active_ = 0, wmPid_ = 0, netName_ = 0, utf8_ = 0;
};

}  // namespace quillo
