#include "platform/linux/desktop_names.hpp"

#include <glib.h>

#include <cstdlib>
#include <sstream>
#include <system_error>

namespace quillo {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

std::vector<fs::path> defaultDirs() {
  std::vector<fs::path> dirs;
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome)
    dirs.push_back(fs::path(dataHome) / "applications");
  else if (home)
    dirs.push_back(fs::path(home) / ".local/share/applications");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
  for (std::string d; std::getline(list, d, ':');)
    if (!d.empty()) dirs.push_back(fs::path(d) / "applications");
  return dirs;
}

}  // namespace

DesktopNames::DesktopNames(std::vector<fs::path> dirs) {
  if (dirs.empty()) dirs = defaultDirs();
  for (const auto& dir : dirs) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() != ".desktop") continue;
      GKeyFile* kf = g_key_file_new();
      if (g_key_file_load_from_file(kf, p.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* name = g_key_file_get_locale_string(kf, "Desktop Entry", "Name", nullptr, nullptr);
        gchar* wm = g_key_file_get_string(kf, "Desktop Entry", "StartupWMClass", nullptr);
        if (name && *name) {
          if (wm && *wm) byClass_.try_emplace(lower(wm), name);
          const std::string file = lower(p.stem().string());
          byFile_.try_emplace(file, name);
          // Reverse-domain file names ("org.videolan.vlc") name the program last.
          if (auto dot = file.rfind('.'); dot != std::string::npos)
            byFile_.try_emplace(file.substr(dot + 1), name);
        }
        g_free(name);
        g_free(wm);
      }
      g_key_file_free(kf);
    }
  }
}

std::string DesktopNames::name(const std::string& windowClass) const {
  const std::string key = lower(windowClass);
  if (auto it = byClass_.find(key); it != byClass_.end()) return it->second;
  if (auto it = byFile_.find(key); it != byFile_.end()) return it->second;
  return windowClass;
}

}  // namespace quillo
