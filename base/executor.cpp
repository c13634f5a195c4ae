#include "base/executor.hpp"

#include <mutex>
#include <vector>

namespace quillo {

void Executor::later(Duration delay, Task fn) {
  // The timer keeps itself alive until it has fired once.
  auto holder = std::make_shared<TimerPtr>();
  auto task = [holder, fn = std::move(fn)]() mutable {
    fn();
    holder->reset();
  };
  *holder = after(delay, std::move(task));
}

SteadyTime nextDeadline(SteadyTime last, Duration period, SteadyTime now) {
  SteadyTime next = last + period;
  if (next <= now) next += ((now - next) / period + 1) * period;
  return next;
}

}  // namespace quillo

#include <boost/asio/post.hpp>

#include "base/work_pool.hpp"

namespace quillo {
void WorkPool::post(Task fn) { boost::asio::post(pool_, std::move(fn)); }
}  // namespace quillo
