#include "platform/linux/login_item.hpp"

#include <cstring>
#include <fstream>

namespace quillo {
namespace fs = std::filesystem;

std::string desktopExec(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    if (!out.empty()) out += ' ';
    const bool plain =
        !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos;
    if (plain) {
      out += arg;
      continue;
    }
    // Inside quotes ", `, $ and \ take a backslash; the value's own escaping then doubles every
    // backslash, and a literal % is written %%.
    std::string quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
      if (c == '\\') quoted += "\\\\\\";
      if (c == '%') quoted += '%';
      if (c == '\n') {
        quoted += "\\n";
        continue;
      }
      quoted += c;
    }
    out += quoted + "\"";
  }
  return out;
}

AutostartLoginItem::AutostartLoginItem(fs::path autostartDir, const std::vector<std::string>& argv)
    : file_(std::move(autostartDir) / "quillo.desktop"), exec_(desktopExec(argv)) {}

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
