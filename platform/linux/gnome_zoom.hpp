#pragma once
// The desktop's screen magnifier as GNOME keeps it in GSettings. A schema that is not installed
// means "no magnifier" (opening a missing schema would abort the process, so it is looked up
// first). Safe from any thread.
#include <gio/gio.h>

#include <string>

#include "platform/zoom_setting.hpp"

namespace quillo {

class GnomeZoom final : public ZoomSetting {
 public:
  // backend null: the desktop's settings. The schema ids are overridable for tests.
  explicit GnomeZoom(GSettingsBackend* backend = nullptr,
                     std::string schema = "org.gnome.desktop.a11y.applications",
                     std::string keysSchema = "org.gnome.settings-daemon.plugins.media-keys");
  ~GnomeZoom() override;
  GnomeZoom(const GnomeZoom&) = delete;
  GnomeZoom& operator=(const GnomeZoom&) = delete;

  bool enabled() override;
  std::optional<bool> shortcutsOn() override;
  void openSettings() override;

 private:
  GSettings* open(const std::string& id, const char* key);

  GSettingsBackend* backend_;
  std::string schema_, keysSchema_;
};

}  // namespace quillo
