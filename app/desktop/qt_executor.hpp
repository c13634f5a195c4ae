#pragma once
// The Qt event loop as the app's main queue: the model is written there and its timers run there.
#include <memory>

#include "base/executor.hpp"

class QObject;

namespace quillo {

class QtExecutor final : public Executor {
 public:
  // Create on the thread that runs the Qt event loop, after the application object.
  QtExecutor();
  ~QtExecutor() override;
  void post(Task fn) override;
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  TimerPtr after(Duration delay, Task fn) override;
  TimerPtr every(Duration first, Duration period, Task fn) override;
  bool isCurrent() const override;
  void pause(Duration d) override;

 private:
  std::unique_ptr<QObject> context_;  // posted tasks die with it
};

}  // namespace quillo
