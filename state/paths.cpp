#include "state/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace quillo::paths {
namespace fs = std::filesystem;

namespace {
fs::path fromEnv(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  // The XDG rules ignore relative paths.
  if (v && *v && fs::path(v).is_absolute()) return v;
  return fallback;
}
}  // namespace

fs::path home() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  return "/";
}

fs::path xdgConfigHome() { return fromEnv("XDG_CONFIG_HOME", home() / ".config"); }

fs::path configDir() { return xdgConfigHome() / "quillo"; }

fs::path stateDir() { return fromEnv("XDG_STATE_HOME", home() / ".local/state") / "quillo"; }

fs::path expandTilde(const std::string& path) {
  if (path == "~") return home();
  if (path.rfind("~/", 0) == 0) return home() / path.substr(2);
  return path;
}

fs::path devDir() {
  std::ifstream in(configDir() / "defaults.json");
  if (!in) return {};
  auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return {};
  auto it = j.find("devDir");
  if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return {};
  return expandTilde(it->get<std::string>());
}

}  // namespace quillo::paths

namespace quillo::paths {
std::filesystem::path resourceDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (fs::path dir :
       {exe.parent_path() / "resources", exe.parent_path() / "../share/quillo/resources"}) {
    if (fs::is_directory(dir, ec)) return fs::weakly_canonical(dir, ec);
  }
  return {};
}

std::filesystem::path executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec || exe.empty() ? fs::path("quillo") : exe;
}
}  // namespace quillo::paths
