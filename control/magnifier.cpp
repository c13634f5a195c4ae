#include "control/magnifier.hpp"

#include <cstdint>
#include <vector>

namespace quillo {

namespace {
// Logical key codes of the magnifier shortcuts (alt + cmd + key).
constexpr uint16_t kZoomIn = 24;      // =
constexpr uint16_t kZoomOut = 27;     // -
constexpr uint16_t kZoomToggle = 28;  // 8
constexpr uint16_t kCmdKey = 55;

bool names(std::string_view desktops, std::string_view want) {
  size_t from = 0;
  while (from <= desktops.size()) {
    size_t colon = desktops.find(':', from);
    if (colon == std::string_view::npos) colon = desktops.size();
    if (desktops.substr(from, colon - from) == want) return true;
    from = colon + 1;
  }
  return false;
}
}  // namespace

bool zoomOK(std::string_view a, bool before, bool after) {
  if (after != before) return true;
  if (a == "in") return after;
  // Zooming out of an unmagnified screen changes nothing and is fine.
  if (a == "out") return !before;
  return false;
}

Magnifier::Magnifier(Keys& input, ZoomSetting* setting, Executor& check, Report& report)
    : input_(input), setting_(setting), check_(check), report_(report) {}

bool Magnifier::on() { return setting_ && setting_->enabled(); }

void Magnifier::run(std::string_view a, std::function<void(bool on, bool ok)> done) {
  const bool before = on();
  const uint16_t code = a == "in" ? kZoomIn : a == "out" ? kZoomOut : kZoomToggle;
  input_.press(code, {"alt", "cmd"}, false, false);
  check_.later(kZoomSettle, [this, a = std::string(a), before, done = std::move(done)] {
    const bool after = on();
    const bool ok = zoomOK(a, before, after);
    report_.zoomWorked(ok);
    if (done) done(after, ok);
  });
}

void Magnifier::openSettings() {
  if (setting_) setting_->openSettings();
}

void AllWindows::run(std::string_view a) {
  if (a == "hide") return input_.key("escape", {});
  if (names(desktop_, "KDE")) return input_.key("w", {"cmd"});
  // GNOME's overview is on the Super key; on other desktops it is the nearest thing to one.
  input_.press(kCmdKey, {}, false, false);
}

}  // namespace quillo
