#include "base/fake/manual_executor.hpp"

#include <algorithm>

namespace quillo {

struct ManualExecutor::Entry {
  Task fn;
  Duration period{};
  bool cancelled = false;
};

namespace {
class ManualTimer final : public Timer {
 public:
  explicit ManualTimer(std::weak_ptr<void> e, bool* flag) : e_(std::move(e)), flag_(flag) {}
  ~ManualTimer() override { cancel(); }
  void cancel() override {
    if (auto alive = e_.lock()) *flag_ = true;
  }

 private:
  std::weak_ptr<void> e_;
  bool* flag_;
};
}  // namespace

ManualExecutor::ManualExecutor() : now_(SteadyTime(std::chrono::hours(1000))), start_(now_) {}

WallTime ManualExecutor::wallNow() const {
  return wallStart + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

void ManualExecutor::post(Task fn) { tasks_.push_back(std::move(fn)); }

TimerPtr ManualExecutor::after(Duration delay, Task fn) {
  return every(delay, Duration{}, std::move(fn));
}

TimerPtr ManualExecutor::every(Duration first, Duration period, Task fn) {
  auto e = std::make_shared<Entry>();
  e->fn = std::move(fn);
  e->period = period;
  due_.emplace(now_ + first, e);
  return std::make_unique<ManualTimer>(e, &e->cancelled);
}

int ManualExecutor::drain() {
  int n = 0;
  while (!tasks_.empty()) {
    Task t = std::move(tasks_.front());
    tasks_.pop_front();
    t();
    ++n;
  }
  return n;
}

void ManualExecutor::advance(Duration d) {
  const SteadyTime end = now_ + d;
  drain();
  while (!due_.empty() && due_.begin()->first <= end) {
    auto it = due_.begin();
    SteadyTime at = it->first;
    std::shared_ptr<Entry> e = it->second;
    due_.erase(it);
    if (e->cancelled) continue;
    if (at > now_) now_ = at;
    if (e->period.count() > 0) due_.emplace(nextDeadline(at, e->period, now_), e);
    e->fn();
    drain();
  }
  // A blocking pause inside a handler may already have moved the clock past end.
  now_ = std::max(now_, end);
}

size_t ManualExecutor::timers() const {
  size_t n = 0;
  for (const auto& [at, e] : due_) n += e->cancelled ? 0 : 1;
  return n;
}

}  // namespace quillo
