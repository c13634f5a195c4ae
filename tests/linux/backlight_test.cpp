// Direct brightness on a fake backlight folder: levels read from the files, set through a fake
// logind on a private system bus, else written directly.
#include <gtest/gtest.h>

#include <fstream>

#include "control/brightness.hpp"
#include "control/fake/fake_keys.hpp"
#include "platform/linux/sysfs_backlight.hpp"
#include "tests/linux/private_bus.hpp"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

void device(const fs::path& root, const std::string& name, const std::string& type, long max,
            long now) {
  fs::create_directories(root / name);
  std::ofstream(root / name / "type") << type << "\n";
  std::ofstream(root / name / "max_brightness") << max << "\n";
  std::ofstream(root / name / "brightness") << now << "\n";
}

long fileValue(const fs::path& f) {
  std::ifstream in(f);
  long v = -1;
  in >> v;
  return v;
}

struct BacklightRig {
  explicit BacklightRig(const std::string& bus) : backlight(dir.path, bus) {
    // A raw device listed first, then the panel: the panel's level is the one reported.
    device(dir.path, "acpi_video0", "raw", 15, 3);
    device(dir.path, "intel_backlight", "firmware", 1000, 600);
    fs::create_directories(dir.path / "broken");  // no files: not a device
  }
  TempDir dir{"quillo-backlight"};
  SysfsBacklight backlight;
  FakeKeys input;
  Brightness brightness{input, &backlight, [](std::string_view, int, Duration) {}};
};

TEST(SysfsBacklight, SetsThroughLogindOnTheUsersSession) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  BacklightRig r(bus.address());
  auto logind = bus.run("fake_login1.py", {r.dir.path.string()}, "DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(logind) << "fake logind did not start";

  EXPECT_EQ(r.brightness.handle("get", std::nullopt),
            (nlohmann::json{{"t", "bri"}, {"v", 60}, {"keys", false}}));
  EXPECT_EQ(r.brightness.handle("set", 33),
            (nlohmann::json{{"t", "bri"}, {"v", 33}, {"keys", false}}));
  EXPECT_EQ(logind->line(), "SetBrightness backlight acpi_video0 5");
  EXPECT_EQ(logind->line(), "SetBrightness backlight intel_backlight 330");
  EXPECT_EQ(fileValue(r.dir.path / "intel_backlight" / "brightness"), 330);
  EXPECT_TRUE(r.input.events.empty());
}

TEST(SysfsBacklight, WritesDirectlyWithoutLogindAndFallsBackToKeysWithoutDevices) {
  PrivateBus bus;  // a bus with nobody on it
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  BacklightRig r(bus.address());
  EXPECT_EQ(r.brightness.handle("up", std::nullopt),
            (nlohmann::json{{"t", "bri"}, {"v", 66}, {"keys", false}}));  // 0.6 + 0.0625
  EXPECT_EQ(fileValue(r.dir.path / "intel_backlight" / "brightness"), 663);

  fs::remove_all(r.dir.path / "acpi_video0");
  fs::remove_all(r.dir.path / "intel_backlight");
  EXPECT_EQ(r.brightness.handle("up", std::nullopt),
            (nlohmann::json{{"t", "bri"}, {"v", 56}, {"keys", true}}));
  EXPECT_EQ(r.input.events, std::vector<std::string>{"media briup"});
}

}  // namespace
}  // namespace quillo::test
