#pragma once
// The freedesktop trash through GIO, and the desktop's file manager: its FileManager1 service on
// the session bus when there is one, else xdg-open.
#include "platform/shots_platform.hpp"

namespace quillo {

class DesktopFiles final : public FileManager {
 public:
  bool trash(const std::filesystem::path& file, std::string& why) override;
  void reveal(const std::filesystem::path& dir) override;
};

}  // namespace quillo
