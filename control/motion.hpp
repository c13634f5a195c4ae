#pragma once
// Per-session pointer smoother: timestamped deltas from the phone are played out on an 8 ms
// timer on the owner's queue through Input.
#include <optional>

#include "control/input.hpp"
#include "platform/executor.hpp"

namespace quillo {

class Motion {
 public:
  Motion(Executor& q, Input& input);
  ~Motion();
  Motion(const Motion&) = delete;
  Motion& operator=(const Motion&) = delete;

  // Queues a relative move (or scroll) with the phone's own time stamp in ms, if it sent one.
  void add(double x, double y, std::optional<double> ts, bool scroll);
  // Posts everything queued at once (before a button event).
  void flush();
  // Forgets everything queued and stops the timer (session end, phone removed).
  void reset();

 private:
  [[maybe_unused]] Executor& q_;
  [[maybe_unused]] Input& input_;
};

}  // namespace quillo
