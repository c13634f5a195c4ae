#pragma once
// Per-session pointer smoother: a jitter buffer for the phone's deltas. Each delta is played out
// over the span in which the phone produced it, moved onto the local clock and pushed into the
// future by a playout delay that follows the 95th percentile of how late samples arrive. An 8 ms
// tick on the owner's queue posts what has become due through Input.
#include <deque>
#include <optional>
#include <vector>

#include "base/executor.hpp"
#include "control/input.hpp"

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

  // The current playout delay in ms.
  double delay() const { return delay_; }

 private:
  struct Seg {
    double a, b;  // local ms
    double dx, dy;
    bool scroll;
    double done = 0;  // fraction already posted
  };
  struct Offset {
    double t, o;  // local arrival time, local time - phone time
  };
  double nowMs() const;
  void run();
  void tick();

  Executor& q_;
  Input& input_;
  std::vector<Seg> segs_;
  std::optional<double> lastTs_[2];  // by kind: moves and scrolls chain separately
  std::deque<Offset> offs_;
  std::deque<double> late_;
  double delay_ = 30.0;
  TimerPtr timer_;
  int idle_ = 0;
};

}  // namespace quillo
