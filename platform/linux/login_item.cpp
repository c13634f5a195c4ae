#include "platform/linux/login_item.hpp"

#include <cstring>
#include <fstream>

namespace quillo {
namespace fs = std::filesystem;

AutostartLoginItem::AutostartLoginItem(fs::path autostartDir, std::string exec)
    : file_(std::move(autostartDir) / "quillo.desktop"), exec_(std::move(exec)) {}

bool AutostartLoginItem::set(bool on, std::string& error) {
  std::error_code ec;
  if (!on) {
    if (fs::remove(file_, ec) || !ec) return true;
    error = ec.message();
    return false;
  }
  fs::create_directories(file_.parent_path(), ec);
  std::ofstream out(file_, std::ios::trunc);
  out << "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillo\n"
         "Comment=Phone remote control for this computer\n"
         "Exec="
      << exec_
      << "\n"
         "X-GNOME-Autostart-enabled=true\n";
  out.close();
  if (!out) {
    error = std::string("cannot write ") + file_.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool AutostartLoginItem::enabled() const {
  std::error_code ec;
  return fs::is_regular_file(file_, ec);
}

}  // namespace quillo
