#pragma once
#include <functional>
#include <thread>

#include "platform/wake_observer.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace quillo {

// Hears logind's PrepareForSleep(false) on the system bus, on its own GLib main loop thread.
// Without a system bus (containers, minimal systems) it reports nothing and says nothing.
class LogindWakeObserver final : public WakeObserver {
 public:
  LogindWakeObserver() = default;
  ~LogindWakeObserver() override;  // stops and joins the thread
  void start(std::function<void()> onWake) override;

 private:
  void run();
  std::function<void()> onWake_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace quillo
