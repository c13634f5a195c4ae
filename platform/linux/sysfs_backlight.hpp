#pragma once
// Backlights of the kernel's backlight class (/sys/class/backlight, or $QUILLO_BACKLIGHT_DIR).
// A level is brightness / max_brightness. Setting goes through logind's SetBrightness on the
// caller's session (no root needed), else a direct write when the file lets us. Used from one
// thread at a time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/backlight.hpp"
#include "platform/linux/dbus_connection.hpp"

namespace quillo {

class SysfsBacklight final : public Backlight {
 public:
  // dir empty: $QUILLO_BACKLIGHT_DIR, else /sys/class/backlight. systemBus empty: the system bus.
  explicit SysfsBacklight(std::filesystem::path dir = {}, std::string systemBus = {});

  std::vector<uint32_t> displays() override;
  bool canChange(uint32_t id) override;
  bool builtIn(uint32_t id) override;
  std::optional<double> get(uint32_t id) override;
  void set(uint32_t id, double level) override;

 private:
  const std::string* device(uint32_t id) const;
  bool viaLogind(const std::string& name, uint32_t value);

  std::filesystem::path dir_;
  std::string busAddress_;
  DBusConnection bus_;
  std::vector<std::string> devices_;  // as last listed; ids are positions + 1
};

}  // namespace quillo
