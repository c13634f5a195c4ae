#pragma once
// A queue and clock driven by the test: nothing runs until the test says so, and time moves only
// when the test advances it. Timers fire in deadline order, each at its exact deadline.
#include <deque>
#include <map>
#include <memory>

#include "base/executor.hpp"

namespace quillo {

class ManualExecutor final : public Executor {
 public:
  ManualExecutor();

  void post(Task fn) override;
  SteadyTime now() const override { return now_; }
  WallTime wallNow() const override;
  TimerPtr after(Duration delay, Task fn) override;
  TimerPtr every(Duration first, Duration period, Task fn) override;
  bool isCurrent() const override { return true; }
  void pause(Duration d) override { now_ += d; }  // a blocking pause moves the clock, fires nothing

  // Runs posted tasks (and what they post) until the queue is empty. Returns how many ran.
  int drain();
  // Moves the clock forward by d, firing every timer that falls due on the way, in order, with the
  // clock set to each deadline; posted tasks run after each step.
  void advance(Duration d);
  void advance(double secs) { advance(seconds(secs)); }
  // Number of live timers (a leak check for owners that should have cancelled theirs).
  size_t timers() const;

  // Calendar time that corresponds to the start of the manual clock.
  WallTime wallStart = WallTime(std::chrono::seconds(1'780'000'000));

 private:
  struct Entry;
  SteadyTime now_;
  SteadyTime start_;
  std::deque<Task> tasks_;
  std::multimap<SteadyTime, std::shared_ptr<Entry>> due_;
};

}  // namespace quillo
