#pragma once
// Zoom and all windows: desktop features without a programming interface, driven through their
// own keyboard shortcuts. The magnifier then checks whether its shortcut had an effect, so that
// the user can be told to switch the shortcuts on.
#include <functional>
#include <string>
#include <string_view>

#include "base/executor.hpp"
#include "control/keys_out.hpp"
#include "control/report.hpp"
#include "platform/zoom_setting.hpp"

namespace quillo {

// How long a magnifier shortcut takes to show in the setting.
inline constexpr Duration kZoomSettle = std::chrono::milliseconds(450);

// Whether a magnifier shortcut worked, from the magnifier's state before and after it.
bool zoomOK(std::string_view a, bool before, bool after);

class Magnifier {
 public:
  // Posts through input on the calling queue; checks the result on check, a queue that may wait.
  // setting may be null: the magnifier then counts as off.
  Magnifier(Keys& input, ZoomSetting* setting, Executor& check, Report& report);

  // Posts the shortcut for a ("in", "out", anything else toggles) and, kZoomSettle later, calls
  // done(on, ok) on the check queue.
  void run(std::string_view a, std::function<void(bool on, bool ok)> done);
  void openSettings();

 private:
  bool on();

  Keys& input_;
  ZoomSetting* setting_;
  Executor& check_;
  Report& report_;
};

class AllWindows {
 public:
  // desktop: the session's desktop names as XDG_CURRENT_DESKTOP gives them ("ubuntu:GNOME").
  AllWindows(Keys& input, std::string desktop) : input_(input), desktop_(std::move(desktop)) {}
  // "hide" closes the overview; anything else shows it.
  void run(std::string_view a);

 private:
  Keys& input_;
  std::string desktop_;
};

}  // namespace quillo
