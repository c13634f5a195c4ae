#pragma once
// Tells when the computer has woken from sleep.
#include <functional>

namespace quillo {

class WakeObserver {
 public:
  virtual ~WakeObserver() = default;
  // onWake may be called on any thread. A system that cannot report wake-ups never calls it.
  virtual void start(std::function<void()> onWake) = 0;
};

}  // namespace quillo
