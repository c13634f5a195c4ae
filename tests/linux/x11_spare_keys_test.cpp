// How long a character must wait for a borrowed keycode: the caller waits on a timer for exactly
// that long instead of blocking its queue.
#include <gtest/gtest.h>

#include "base/fake/manual_executor.hpp"
// Xlib's macros (None, Bool) trip up the headers above, so these come last.
// clang-format off
#include "platform/linux/x11_handles.hpp"
#include "platform/linux/x11_spare_keys.hpp"
#include "x11_xserver.hpp"
// clang-format on

namespace quillo::test {
namespace {

TEST(X11SpareKeys, WaitIsTheGraceLeftOnTheKeycodesABindWouldTake) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  X11Display display(xvfb.name());
  ASSERT_TRUE(display);
  ManualExecutor q;
  X11SpareKeys spares(display.get(), q, [](uint32_t) {});
  spares.setSpares({250, 251});
  const uint32_t a = 0x1004E00, b = 0x1004E01, c = 0x1004E02, d = 0x1004E03;
  EXPECT_EQ(spares.wait({a, b, c}), Duration::zero());  // never used: free now
  spares.bind(a);
  q.advance(0.050);
  spares.bind(b);
  using std::chrono::milliseconds;
  struct Case {
    std::vector<uint32_t> syms;
    Duration want;
  } cases[] = {
      {{a}, Duration::zero()},  // still bound
      {{a, b}, Duration::zero()},
      {{c}, milliseconds(150)},  // takes a's keycode, used 50 ms ago
      {{c, c}, milliseconds(150)},
      {{c, d}, milliseconds(200)},  // both keycodes: b's was used just now
      {{}, Duration::zero()},
  };
  for (const auto& k : cases) EXPECT_EQ(spares.wait(k.syms), k.want) << k.syms.size();
  q.advance(0.150);
  EXPECT_EQ(spares.wait({c}), Duration::zero());
}

}  // namespace
}  // namespace quillo::test
