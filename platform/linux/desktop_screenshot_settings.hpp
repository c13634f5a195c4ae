#pragma once
// Where the desktop's screenshot tool saves: KDE's Spectacle when it is configured with a folder,
// else GNOME's place, the pictures folder's "Screenshots". Screenshots are always files here and
// no floating preview holds them back.
#include "platform/shots_platform.hpp"

namespace quillo {

class DesktopScreenshotSettings final : public ScreenshotSettings {
 public:
  std::optional<std::filesystem::path> systemLocation() override;
  std::string systemTarget() override { return "file"; }
  bool thumbnailOn() override { return false; }
  void setThumbnail(bool) override {}
  bool pointAt(const std::filesystem::path& dir) override;
  const Texts& texts() const override;

  // Spectacle's save folder in its configuration file, if it names one.
  static std::optional<std::filesystem::path> spectacleFolder(const std::filesystem::path& rc);
  // Rewrites that folder; false when the file names none.
  static bool setSpectacleFolder(const std::filesystem::path& rc, const std::filesystem::path& dir);
};

}  // namespace quillo
