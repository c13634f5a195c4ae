#include "platform/linux/login_item.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_model.hpp"
#include "base/fake/manual_executor.hpp"
#include "tests/unit/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillo;

TEST(AutostartLoginItem, EntryIsWrittenAndRemovedThroughTheModel) {
  test::TempDir tmp("quillo-auto");
  const fs::path& dir = tmp.path;
  ManualExecutor main;
  AutostartLoginItem login(dir / "autostart", {"/usr/bin/quillo", "--headless"});
  AppModel m(main, login);
  m.setLogin(true);
  EXPECT_TRUE(m.state().startAtLogin);
  std::stringstream entry;
  entry << std::ifstream(dir / "autostart/quillo.desktop").rdbuf();
  EXPECT_NE(entry.str().find("\nExec=/usr/bin/quillo --headless\n"), std::string::npos);
  m.setLogin(false);
  EXPECT_FALSE(m.state().startAtLogin);
  EXPECT_FALSE(fs::exists(dir / "autostart/quillo.desktop"));
}

TEST(AutostartLoginItem, ExecQuotesWhatTheEntryFormatReserves) {
  struct Case {
    std::vector<std::string> argv;
    std::string exec;
  } cases[] = {
      {{"/usr/bin/quillo"}, "/usr/bin/quillo"},
      {{"/opt/my apps/quillo", "--headless"}, "\"/opt/my apps/quillo\" --headless"},
      {{"/home/a$b/quillo"}, "\"/home/a\\\\$b/quillo\""},
      {{"/home/a\\b/quillo"}, "\"/home/a\\\\\\\\b/quillo\""},
      {{"/home/100%/quillo"}, "\"/home/100%%/quillo\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopExec(c.argv), c.exec) << c.argv[0];
}
