#include "platform/linux/sysfs_backlight.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quillo {
namespace fs = std::filesystem;

namespace {

std::optional<long> number(const fs::path& file) {
  std::ifstream in(file);
  long v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

std::string word(const fs::path& file) {
  std::ifstream in(file);
  std::string w;
  in >> w;
  return w;
}

}  // namespace

SysfsBacklight::SysfsBacklight(fs::path dir, std::string systemBus)
    : dir_(std::move(dir)), busAddress_(std::move(systemBus)) {
  if (dir_.empty()) {
    const char* env = std::getenv("QUILLO_BACKLIGHT_DIR");
    dir_ = env && *env ? env : "/sys/class/backlight";
  }
}

std::vector<uint32_t> SysfsBacklight::displays() {
  devices_.clear();
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    const auto max = number(p / "max_brightness");
    if (max && *max > 0 && number(p / "brightness")) devices_.push_back(p.filename().string());
  }
  // The kernel lists them in no particular order: sorted names keep the ids steady.
  std::sort(devices_.begin(), devices_.end());
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < devices_.size(); ++i) ids.push_back(static_cast<uint32_t>(i + 1));
  return ids;
}

const std::string* SysfsBacklight::device(uint32_t id) const {
  if (id < 1 || id > devices_.size()) return nullptr;
  return &devices_[id - 1];
}

// Every listed device can be set: logind does it for the user's session, root writes directly.
bool SysfsBacklight::canChange(uint32_t id) { return device(id) != nullptr; }

bool SysfsBacklight::builtIn(uint32_t id) {
  const std::string* name = device(id);
  if (!name) return false;
  const std::string type = word(dir_ / *name / "type");
  return type == "firmware" || type == "platform";
}

std::optional<double> SysfsBacklight::get(uint32_t id) {
  const std::string* name = device(id);
  if (!name) return std::nullopt;
  const auto max = number(dir_ / *name / "max_brightness");
  const auto cur = number(dir_ / *name / "brightness");
  if (!max || !cur || *max <= 0) return std::nullopt;
  return std::clamp(static_cast<double>(*cur) / static_cast<double>(*max), 0.0, 1.0);
}

void SysfsBacklight::set(uint32_t id, double level) {
  const std::string* name = device(id);
  if (!name || !std::isfinite(level)) return;
  const auto max = number(dir_ / *name / "max_brightness");
  if (!max || *max <= 0) return;
  const auto value =
      static_cast<uint32_t>(std::lround(std::clamp(level, 0.0, 1.0) * static_cast<double>(*max)));
  if (viaLogind(*name, value)) return;
  std::ofstream out(dir_ / *name / "brightness");
  out << value;
}

bool SysfsBacklight::viaLogind(const std::string& name, uint32_t value) {
  if (!bus_ || g_dbus_connection_is_closed(bus_.get()))
    bus_ = connectDBus(G_BUS_TYPE_SYSTEM, busAddress_);
  if (!bus_) return false;
  return callDBus(bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                  "org.freedesktop.login1.Session", "SetBrightness",
                  g_variant_new("(ssu)", "backlight", name.c_str(), value), nullptr) != nullptr;
}

}  // namespace quillo
