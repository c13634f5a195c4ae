#include "platform/linux/desktop_screenshot_settings.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include "state/paths.hpp"

namespace quillo {
namespace fs = std::filesystem;

namespace {
// Spectacle has named its key differently over the years.
constexpr const char* kKeys[] = {
    "imageSaveLocation=", "defaultSaveLocation=", "default-save-location="};

fs::path spectaclerc() { return paths::xdgConfigHome() / "spectaclerc"; }

std::string fromUrl(std::string v) {
  if (v.rfind("file://", 0) == 0) v = v.substr(7);
  return v;
}
}  // namespace

std::optional<fs::path> DesktopScreenshotSettings::spectacleFolder(const fs::path& rc) {
  std::ifstream in(rc);
  std::string line;
  while (std::getline(in, line))
    for (const char* k : kKeys)
      if (line.rfind(k, 0) == 0) {
        std::string v = fromUrl(line.substr(std::strlen(k)));
        if (!v.empty()) return paths::expandTilde(v);
      }
  return std::nullopt;
}

bool DesktopScreenshotSettings::setSpectacleFolder(const fs::path& rc, const fs::path& dir) {
  std::ifstream in(rc);
  if (!in) return false;
  std::ostringstream out;
  std::string line;
  bool changed = false;
  while (std::getline(in, line)) {
    for (const char* k : kKeys)
      if (line.rfind(k, 0) == 0) {
        line = std::string(k) + "file://" + dir.string();
        changed = true;
        break;
      }
    out << line << "\n";
  }
  in.close();
  if (!changed) return false;
  const fs::path tmp = rc.string() + ".quillo-tmp";
  {
    std::ofstream o(tmp, std::ios::trunc);
    o << out.str();
    if (!(o << std::flush)) return false;
  }
  std::error_code ec;
  fs::rename(tmp, rc, ec);
  return !ec;
}

std::optional<fs::path> DesktopScreenshotSettings::systemLocation() {
  if (auto kde = spectacleFolder(spectaclerc())) return kde;
  return paths::picturesDir() / "Screenshots";
}

bool DesktopScreenshotSettings::pointAt(const fs::path& dir) {
  // GNOME's folder is fixed; only a Spectacle that was set up with a folder can be moved.
  return setSpectacleFolder(spectaclerc(), dir);
}

const ScreenshotSettings::Texts& DesktopScreenshotSettings::texts() const {
  static const Texts t{
      "Quillo cannot reach the screen (no X display)",
      "Screenshots go to the clipboard. Set the screenshot tool to save to a folder",
      "The desktop saves screenshots to ",
      "No file landed. Check that the screenshot folder can be written",
  };
  return t;
}

}  // namespace quillo
