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
