#pragma once
// The names desktop entries give applications ("Jellyfin Media Player" for the window class
// "jellyfinmediaplayer"): nicer for people, and what the media modes are matched against. The
// entries are read once, when this is made; safe from any thread after that.
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillo {

class DesktopNames {
 public:
  // dirs empty: the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, in that order
  // (an entry found earlier wins, as desktops do).
  explicit DesktopNames(std::vector<std::filesystem::path> dirs = {});
  // The entry's Name for a window class (matched against StartupWMClass, then the entry's file
  // name and its last dotted part, ignoring case); the class itself when none matches.
  std::string name(const std::string& windowClass) const;

 private:
  std::unordered_map<std::string, std::string> byClass_, byFile_;
};

}  // namespace quillo
