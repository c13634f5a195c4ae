#pragma once
// A serial queue on its own thread: one io_context run by one thread.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>

#include "base/executor.hpp"

namespace quillo {

class AsioExecutor final : public Executor {
 public:
  // name labels the thread (visible in top/gdb), like "ql.net".
  explicit AsioExecutor(std::string name);
  ~AsioExecutor() override;  // drains nothing: stops the loop and joins the thread

  void post(Task fn) override;
  SteadyTime now() const override;
  WallTime wallNow() const override;
  TimerPtr after(Duration delay, Task fn) override;
  TimerPtr every(Duration first, Duration period, Task fn) override;
  bool isCurrent() const override;
  void pause(Duration d) override;

  // Runs fn on the queue and waits for it (start-up and shut-down paths only).
  void sync(const Task& fn);
  // Stops taking work and joins the thread. Idempotent.
  void stop();

  boost::asio::io_context& context() { return io_; }

 private:
  std::string name_;
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace quillo
