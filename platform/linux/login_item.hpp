#pragma once
#include <filesystem>

#include "platform/login_item.hpp"

namespace quillo {

// An XDG autostart entry: $XDG_CONFIG_HOME/autostart/quillo.desktop.
class AutostartLoginItem final : public LoginItem {
 public:
  // exec: the command line the entry starts.
  AutostartLoginItem(std::filesystem::path autostartDir, std::string exec);
  bool set(bool on, std::string& error) override;
  bool enabled() const override;

 private:
  std::filesystem::path file_;
  std::string exec_;
};

}  // namespace quillo
