// The process's own X displays survive protocol errors and a lost server.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "state/log.hpp"
// Xlib's macros (None, Bool) trip up the headers above, so these come last.
// clang-format off
#include "platform/linux/x11_handles.hpp"
#include "x11_xserver.hpp"
#include <X11/Xutil.h>
// clang-format on

namespace quillo::test {
namespace {

TEST(X11Display, AProtocolErrorIsLoggedOnceAndTheDisplayKeepsWorking) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  std::mutex m;
  std::vector<std::string> lines;
  setLogTap([&](const std::string& line) {
    std::lock_guard lk(m);
    if (line.rfind("x11: ", 0) == 0) lines.push_back(line);
  });
  {
    X11Display display(xvfb.name());
    ASSERT_TRUE(display);
    // A window that does not exist, as when one vanishes between two requests.
    for (int i = 0; i < 3; ++i) {
      XClassHint hint{};
      XGetClassHint(display.get(), 0x3fffff, &hint);
    }
    XSync(display.get(), False);
    EXPECT_GT(XDisplayWidth(display.get(), 0), 0);  // still answering
  }
  setLogTap(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("BadWindow"), std::string::npos) << lines[0];
}

TEST(X11Display, LosingTheServerCallsOnLostInsteadOfEndingTheProcess) {
  auto xvfb = std::make_unique<Xvfb>();
  ASSERT_FALSE(xvfb->name().empty()) << "Xvfb did not start";
  bool lost = false;
  X11Display display(xvfb->name(), [&] { lost = true; });
  ASSERT_TRUE(display);
  xvfb.reset();
  XSync(display.get(), False);
  EXPECT_TRUE(lost);
}

}  // namespace
}  // namespace quillo::test
