#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "base/asio_executor.hpp"
#include "base/fake/manual_executor.hpp"

using namespace quillo;

TEST(ManualExecutor, TimersFireInOrderAtTheirDeadlines) {
  ManualExecutor q;
  const SteadyTime t0 = q.now();
  std::vector<std::pair<std::string, double>> fired;
  auto note = [&](std::string what) { fired.emplace_back(what, toSeconds(q.now() - t0)); };
  auto tick = q.every(seconds(1.0), seconds(1.0), [&] { note("tick"); });
  auto once = q.after(seconds(1.5), [&] { note("once"); });
  auto gone = q.after(seconds(0.5), [&] { note("never"); });
  gone.reset();  // destroying the handle cancels
  q.later(seconds(2.2), [&] { note("later"); });
  q.advance(3.0);
  std::vector<std::pair<std::string, double>> want = {
      {"tick", 1.0}, {"once", 1.5}, {"tick", 2.0}, {"later", 2.2}, {"tick", 3.0}};
  EXPECT_EQ(fired, want);
  EXPECT_EQ(q.timers(), 1u);  // only the repeating tick is left
  tick.reset();
  EXPECT_EQ(q.timers(), 0u);
}

TEST(ManualExecutor, PostedWorkRunsBetweenTimersAndPauseOnlyMovesTheClock) {
  ManualExecutor q;
  std::vector<int> order;
  auto t = q.after(seconds(0.008), [&] {
    order.push_back(2);
    q.post([&] { order.push_back(3); });
  });
  q.post([&] { order.push_back(1); });
  q.pause(seconds(0.004));
  EXPECT_TRUE(order.empty());
  q.advance(seconds(0.004));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(AsioExecutor, RunsTasksInOrderAndTimersOnItsThread) {
  AsioExecutor q("test.q");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) q.post([&seen, i] { seen.push_back(i); });
  std::promise<bool> onQueue;
  auto t = q.after(std::chrono::milliseconds(5), [&] { onQueue.set_value(q.isCurrent()); });
  EXPECT_TRUE(onQueue.get_future().get());
  q.sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(q.isCurrent());
}

TEST(AsioExecutor, CancelledRepeatingTimerStopsFiring) {
  AsioExecutor q("test.q");
  std::atomic<int> n{0};
  std::promise<void> three;
  TimerPtr t;
  q.sync([&] {
    t = q.every(std::chrono::milliseconds(1), std::chrono::milliseconds(1), [&] {
      if (++n == 3) {
        t.reset();  // cancelling from inside the handler is allowed
        three.set_value();
      }
    });
  });
  three.get_future().wait();
  q.sync([] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  q.sync([] {});
  EXPECT_EQ(n.load(), 3);
}

// A handler that stalls the queue (a blocking pause here) makes the next tick late: it fires once
// and the timer goes on at its own deadlines, without firing every missed tick back to back.
TEST(ManualExecutor, LateRepeatingTimerFiresOnceThenKeepsItsSchedule) {
  ManualExecutor q;
  const SteadyTime t0 = q.now();
  std::vector<double> at;  // ms
  auto tick = q.every(seconds(0.008), seconds(0.008), [&] {
    at.push_back(toSeconds(q.now() - t0) * 1000);
    if (at.size() == 2) q.pause(seconds(0.030));
  });
  q.advance(0.060);
  EXPECT_EQ(at, (std::vector<double>{8, 16, 46, 48, 56}));
  EXPECT_EQ(q.now() - t0, seconds(0.060));
}

TEST(AsioExecutor, LateRepeatingTimerDoesNotBurst) {
  using std::chrono::milliseconds;
  AsioExecutor q("test.q");
  std::vector<SteadyTime> at;
  std::promise<void> enough;
  TimerPtr t;
  q.sync([&] {
    t = q.every(milliseconds(1), milliseconds(5), [&] {
      at.push_back(q.now());
      if (at.size() == 1) std::this_thread::sleep_for(milliseconds(50));
      if (at.size() == 7) {
        t.reset();
        enough.set_value();
      }
    });
  });
  enough.get_future().wait();
  q.sync([] {});
  // Caught up in a burst, the 9 missed ticks would all run at once right after the stall.
  EXPECT_GE(at[6] - at[1], milliseconds(20));
}
