#pragma once
// Serial queues and timers. Every object in the service belongs to one Executor and is only
// touched from it; other threads hop on with post(). Time comes from the executor too, so tests
// can drive it with ManualExecutor and never sleep.
#include <chrono>
#include <functional>
#include <memory>

namespace quillo {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using Task = std::function<void()>;

// Seconds as a Duration: the intervals of the service are written in seconds.
constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
constexpr double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// A scheduled timer. Destroying the handle cancels it, so a timer never outlives its owner.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};
using TimerPtr = std::unique_ptr<Timer>;

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs fn later on this queue, in posting order. Safe from any thread.
  virtual void post(Task fn) = 0;
  // Monotonic time of this queue's clock.
  virtual SteadyTime now() const = 0;
  // Calendar time of this queue's clock (time stamps, "added" dates).
  virtual WallTime wallNow() const = 0;
  // One-shot timer. Create and cancel timers on this queue.
  virtual TimerPtr after(Duration delay, Task fn) = 0;
  // Repeating timer with a fixed schedule: fires at first, first + period, ... (it does not drift
  // when a handler runs late). After a stall it fires once, late, and then keeps to the schedule:
  // the deadlines it missed are skipped, not fired back to back.
  virtual TimerPtr every(Duration first, Duration period, Task fn) = 0;
  // True on the queue's own thread.
  virtual bool isCurrent() const = 0;
  // Blocks the queue for d (a short pause between synthetic events). A manual clock just moves on.
  virtual void pause(Duration d) = 0;

  // Fire-and-forget delay: the task runs even though nobody keeps a handle.
  void later(Duration delay, Task fn);
};

// The deadline after `last` on a schedule of `period`: the next one still ahead of now (never
// now itself), so a repeating timer that fell behind does not burst to catch up.
SteadyTime nextDeadline(SteadyTime last, Duration period, SteadyTime now);

// Wraps fn so that it runs only while owner is alive: callbacks and timer handlers never keep
// their owner alive, and do nothing once it is gone.
template <class T, class F>
auto weakly(const std::shared_ptr<T>& owner, F fn) {
  return [w = std::weak_ptr<T>(owner), fn = std::move(fn)](auto&&... args) mutable {
    if (auto self = w.lock()) fn(*self, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace quillo
