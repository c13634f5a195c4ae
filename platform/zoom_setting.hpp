#pragma once
// The desktop's screen magnifier: whether it is on, and where the user switches its shortcuts on.
#include <optional>

namespace quillo {

class ZoomSetting {
 public:
  virtual ~ZoomSetting() = default;
  // False when the desktop has no magnifier setting to read.
  virtual bool enabled() = 0;
  // Whether the magnifier's keyboard shortcuts are known to be on; nothing when unknown.
  virtual std::optional<bool> shortcutsOn() = 0;
  // Opens the desktop's accessibility settings, when it has them.
  virtual void openSettings() = 0;
};

}  // namespace quillo
