#include <cmath>

#include "control/motion.hpp"
#include "control_fixture.hpp"

namespace quillo::test {
namespace {

// A smoother on a fixture input with no displays, the pointer at 0,0. The clock starts at the
// arrival of the first sample: event times are ms after it.
struct MotionTest : ::testing::Test {
  InputRig r;
  Motion motion{r.q, r.input};

  void at(double ms) {
    r.q.advance(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms)) -
        (r.q.now() - start));
  }
  void add(double dx, double ts, bool scroll = false) {
    motion.add(scroll ? 0 : dx, scroll ? dx : 0, ts, scroll);
  }
  // Where each posted move went (x), with its time.
  std::vector<std::pair<double, double>> moves() {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < r.poster.events.size(); ++i) {
      const std::string& e = r.poster.events[i];
      if (e.rfind("move ", 0) == 0) out.emplace_back(r.poster.times[i], std::stod(e.substr(5)));
    }
    r.poster.take();
    return out;
  }
  using Moves = std::vector<std::pair<double, double>>;
  const SteadyTime start = r.q.now();
};

TEST_F(MotionTest, WithoutTimeStampPostsAtOnce) {
  motion.add(3, 4, std::nullopt, false);
  motion.add(0, 2.5, std::nullopt, true);
  motion.add(1, 0, NAN, false);
  EXPECT_EQ(r.poster.take(), (Events{"move 3,4 +3,+4", "scroll v=2 h=0", "move 4,4 +1,+0"}));
  EXPECT_EQ(r.q.timers(), 0u);
}

TEST_F(MotionTest, FirstSampleEndsOneDelayAfterArrivalSpreadOver16ms) {
  add(16, 1000);
  at(40);
  // Played over [14, 30]: ticks at 16, 24, 32.
  EXPECT_EQ(moves(), (Moves{{16, 2}, {24, 10}, {32, 16}}));
}

TEST_F(MotionTest, ChainsOnThePhonesOwnSpacing) {
  // Arriving in step with the phone's clock: the second plays right after the first, over 10 ms.
  add(16, 1000);
  at(10);
  add(10, 1010);
  at(48);
  EXPECT_EQ(moves(), (Moves{{16, 2}, {24, 10}, {32, 18}, {40, 26}}));
}

TEST_F(MotionTest, BurstSharesTicksOneMovePerTick) {
  // Both at once: the second has the smaller offset, so it ends with the first, 10 ms long.
  add(16, 1000);
  add(10, 1010);
  at(40);
  EXPECT_EQ(moves(), (Moves{{16, 2}, {24, 14}, {32, 26}}));
}

TEST_F(MotionTest, GapsAndOutOfOrderSamplesGetTheDefaultSpan) {
  add(16, 1000);
  at(80);
  add(16, 1080);  // 80 ms after the previous one: not chained
  at(100);
  add(16, 1070);  // earlier than the previous one
  at(140);
  // The second over [94, 110]; the third, due over [84, 100], all at the first tick after.
  EXPECT_EQ(moves(), (Moves{{16, 2}, {24, 10}, {32, 16}, {96, 18}, {104, 42}, {112, 48}}));
}

TEST_F(MotionTest, MovesAndScrollsChainSeparately) {
  add(16, 1000);
  at(5);
  add(16, 1005, true);  // the scroll's own first sample: 16 ms, not 5
  at(40);
  // The scroll plays over [19, 35]; chained to the move it would be [30, 35].
  EXPECT_EQ(r.poster.take(), (Events{"move 2,0 +2,+0", "move 10,0 +8,+0", "scroll v=5 h=0",
                                     "move 16,0 +6,+0", "scroll v=8 h=0", "scroll v=3 h=0"}));
}

TEST_F(MotionTest, DelayAdaptsOnceEightLatenessValuesExist) {
  struct Case {
    double late;  // of samples 2 to 8 (the first defines the base)
    double delay;
  } cases[] = {
      {40, 48},                   // p95 + 8, a rise taken at once
      {21.9, 29.9},               // a fall of less than 0.25 ms is taken directly
      {21.7, 29.75},              // a larger fall: 0.25 ms per sample
      {0, 29.75},    {200, 120},  // capped
  };
  for (const auto& c : cases) {
    InputRig rig;
    Motion m(rig.q, rig.input);
    const SteadyTime t0 = rig.q.now();
    for (int i = 0; i < 8; ++i) {
      const double ms = 10 * i + (i > 0 ? c.late : 0);
      rig.q.advance(
          std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms)) -
          (rig.q.now() - t0));
      m.add(0, 0, 1000 + 10 * i, false);
      if (i == 6) {
        EXPECT_EQ(m.delay(), 30) << "seven values";
      }
    }
    EXPECT_NEAR(m.delay(), c.delay, 1e-6) << c.late;
  }
}

TEST_F(MotionTest, DelayFallsToItsFloorAndOneLateSampleDoesNotRaiseIt) {
  for (int i = 0; i < 78; ++i) {
    at(10 * i);
    add(0, 1000 + 10 * i);
  }
  EXPECT_EQ(motion.delay(), 12.25);
  at(780);
  add(0, 1780);
  EXPECT_EQ(motion.delay(), 12);
  at(790);
  add(0, 1790);
  EXPECT_EQ(motion.delay(), 12);
  at(1000);
  add(0, 1800);  // 200 ms late, once: below the 95th percentile
  EXPECT_EQ(motion.delay(), 12);
}

TEST_F(MotionTest, ALateBurstRaisesTheDelayAtOnce) {
  for (int i = 0; i < 8; ++i) {
    at(10 * i);
    add(0, 1000 + 10 * i);
  }
  at(280);
  add(0, 1080);
  EXPECT_EQ(motion.delay(), 29.5);
  at(290);
  add(0, 1090);
  EXPECT_EQ(motion.delay(), 120);
}

TEST_F(MotionTest, ClockJumpFlushesAndRestartsTheEstimate) {
  for (int i = 0; i < 8; ++i) {
    at(i);
    add(1, 1000 + i);
  }
  EXPECT_EQ(motion.delay(), 29.75);
  r.poster.take();
  at(10);
  add(16, -990);                                         // the phone's clock went back 2000 ms
  EXPECT_EQ(r.poster.take(), Events{"move 8,0 +8,+0"});  // everything pending, at once
  at(60);
  // A lone first sample again, with the delay it had: played over [23.75, 39.75].
  EXPECT_EQ(moves(), (Moves{{24, 8.25}, {32, 16.25}, {40, 24}}));
  for (int i = 1; i < 7; ++i) {
    at(60 + i);
    add(0, -990 + i);
  }
  EXPECT_EQ(motion.delay(), 29.75);  // seven new lateness values do not adapt it
}

TEST_F(MotionTest, FlushPostsWhatIsLeftAsOneMove) {
  add(16, 1000);
  add(0, 1001, true);
  motion.flush();
  EXPECT_EQ(r.poster.take(), Events{"move 16,0 +16,+0"});
  at(100);
  add(16, 2000);  // played over [114, 130]
  at(124);
  motion.flush();
  at(160);
  EXPECT_EQ(moves(), (Moves{{120, 22}, {124, 32}}));
}

TEST_F(MotionTest, TimerStopsAfter126IdleTicksAndRestarts) {
  add(16, 1000);
  at(32);  // the last segment ends on this tick: the first empty one
  EXPECT_EQ(r.q.timers(), 1u);
  at(32 + 124 * 8);
  EXPECT_EQ(r.q.timers(), 1u);
  at(32 + 125 * 8);  // the 126th
  EXPECT_EQ(r.q.timers(), 0u);
  r.poster.take();
  add(16, 2040);
  at(32 + 125 * 8 + 40);
  EXPECT_EQ(r.poster.events.size(), 3u);
  EXPECT_EQ(r.q.timers(), 1u);
}

TEST_F(MotionTest, ResetDropsPendingMotionAndTheTimerButKeepsTheClock) {
  for (int i = 0; i < 8; ++i) {
    at(i);
    add(1, 1000 + i);
  }
  motion.reset();
  at(100);
  EXPECT_TRUE(r.poster.events.empty());
  EXPECT_EQ(r.q.timers(), 0u);
  EXPECT_EQ(motion.delay(), 29.75);
}

}  // namespace
}  // namespace quillo::test
