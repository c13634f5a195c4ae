#include "app/app_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/asio_executor.hpp"
#include "base/fake/manual_executor.hpp"
#include "state/log.hpp"

namespace fs = std::filesystem;
using namespace quillo;

namespace {
struct FailingLogin final : LoginItem {
  bool set(bool, std::string& error) override {
    error = "registration refused";
    return false;
  }
  bool enabled() const override { return false; }
};
}  // namespace

TEST(AppModel, InitialValuesAndObservedChangesOnlyOnRealChange) {
  ManualExecutor main;
  FailingLogin login;
  AppModel m(main, login);
  EXPECT_EQ(m.state().cloud, "STARTING");
  EXPECT_EQ(m.state().lastEvent, "BOOT OK");
  EXPECT_EQ(m.state().docsStatus, "?");
  EXPECT_TRUE(m.state().phones.empty());

  int calls = 0;
  m.observe([&](const AppState& before, const AppState& after) {
    ++calls;
    EXPECT_NE(before, after);
  });
  m.write([](AppState& s) { s.cloud = "CONNECTING"; });
  m.write([](AppState& s) { s.cloud = "CONNECTING"; });  // no change, no notification
  EXPECT_EQ(calls, 1);
}

TEST(AppModel, EventFromAnotherThreadIsUpperCasedOnTheMainQueue) {
  AsioExecutor main("test.main");
  FailingLogin login;
  AppModel m(main, login);
  bool onMain = false;
  main.sync(
      [&] { m.observe([&](const AppState&, const AppState&) { onMain = main.isCurrent(); }); });
  m.event("pixel linked \u00e9");
  std::string shown;
  main.sync([&] { shown = m.state().lastEvent; });
  EXPECT_EQ(shown, "PIXEL LINKED \u00c9");
  EXPECT_TRUE(onMain);
}

TEST(AppModel, FailedLoginRegistrationLogsAndShowsTheRealStatus) {
  ManualExecutor main;
  FailingLogin login;
  AppModel m(main, login);
  std::vector<std::string> lines;
  setLogTap([&](const std::string& l) { lines.push_back(l); });
  m.setLogin(true);
  setLogTap(nullptr);
  EXPECT_FALSE(m.state().startAtLogin);
  EXPECT_EQ(lines, std::vector<std::string>{"login item: registration refused"});
}
