#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/login_item.hpp"

namespace quillo {

// An XDG autostart entry: $XDG_CONFIG_HOME/autostart/quillo.desktop.
class AutostartLoginItem final : public LoginItem {
 public:
  // argv: the program (by its full path, so no PATH is needed at login) and its arguments.
  AutostartLoginItem(std::filesystem::path autostartDir, const std::vector<std::string>& argv);
  bool set(bool on, std::string& error) override;
  bool enabled() const override;

 private:
  std::filesystem::path file_;
  std::string exec_;
};

// argv as the Exec value of a desktop entry: arguments with reserved characters are quoted and
// escaped by the entry format's two levels of rules.
std::string desktopExec(const std::vector<std::string>& argv);

}  // namespace quillo
