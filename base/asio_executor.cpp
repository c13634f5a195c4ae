#include "base/asio_executor.hpp"

#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>

namespace quillo {
namespace {

// Shared between the handle and the pending wait, so a handler that is already queued when the
// handle goes away still finds its state, sees the flag and does nothing.
struct TimerState {
  TimerState(boost::asio::io_context& io, Task fn) : timer(io), fn(std::move(fn)) {}
  boost::asio::steady_timer timer;
  Task fn;
  Duration period{};
  std::atomic<bool> cancelled{false};
};

void arm(const std::shared_ptr<TimerState>& s) {
  s->timer.async_wait([s](const boost::system::error_code& ec) {
    if (ec || s->cancelled.load()) return;
    if (s->period.count() > 0) {
      s->timer.expires_at(
          nextDeadline(s->timer.expiry(), s->period, std::chrono::steady_clock::now()));
      arm(s);
    }
    s->fn();
  });
}

class AsioTimer final : public Timer {
 public:
  explicit AsioTimer(std::shared_ptr<TimerState> s) : s_(std::move(s)) {}
  ~AsioTimer() override { cancel(); }
  void cancel() override {
    if (!s_ || s_->cancelled.exchange(true)) return;
    // The steady_timer itself may only be touched on its own thread.
    boost::asio::post(s_->timer.get_executor(), [s = s_] { s->timer.cancel(); });
  }

 private:
  std::shared_ptr<TimerState> s_;
};

}  // namespace

AsioExecutor::AsioExecutor(std::string name)
    : name_(std::move(name)), guard_(boost::asio::make_work_guard(io_)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    // Timers of a queue fire on time: the default 50 us slack would be added to every 8 ms tick.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    io_.run();
  });
}

AsioExecutor::~AsioExecutor() { stop(); }

void AsioExecutor::stop() {
  guard_.reset();
  io_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AsioExecutor::post(Task fn) { boost::asio::post(io_, std::move(fn)); }

SteadyTime AsioExecutor::now() const { return std::chrono::steady_clock::now(); }

WallTime AsioExecutor::wallNow() const { return std::chrono::system_clock::now(); }

TimerPtr AsioExecutor::after(Duration delay, Task fn) {
  auto s = std::make_shared<TimerState>(io_, std::move(fn));
  s->timer.expires_after(delay);
  arm(s);
  return std::make_unique<AsioTimer>(s);
}

TimerPtr AsioExecutor::every(Duration first, Duration period, Task fn) {
  auto s = std::make_shared<TimerState>(io_, std::move(fn));
  s->period = period;
  s->timer.expires_after(first);
  arm(s);
  return std::make_unique<AsioTimer>(s);
}

bool AsioExecutor::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void AsioExecutor::pause(Duration d) { std::this_thread::sleep_for(d); }

void AsioExecutor::sync(const Task& fn) {
  if (isCurrent()) return fn();
  std::promise<void> done;
  post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace quillo
