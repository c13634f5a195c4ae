#include "control/motion.hpp"

#include <algorithm>
#include <cmath>

namespace quillo {
namespace {
constexpr double kJump = 1500;    // ms: a phone clock that moved this far restarts the estimate
constexpr double kWindow = 3000;  // ms of clock samples kept...
constexpr size_t kMinOffs = 8;    // ...once there are more than this many
constexpr size_t kLateKept = 150;
constexpr size_t kLateNeeded = 8;  // lateness values before the delay adapts
constexpr double kMargin = 8, kMinDelay = 12, kMaxDelay = 120, kFall = 0.25;
constexpr double kSpan = 16;    // ms: a lone sample is spread over this
constexpr double kMaxGap = 60;  // ms: samples further apart do not chain
constexpr Duration kTick = std::chrono::milliseconds(8);
constexpr int kIdleTicks = 126;  // about a second with nothing to play
}  // namespace

Motion::Motion(Executor& q, Input& input) : q_(q), input_(input) {}

Motion::~Motion() = default;  // the timer handle cancels the tick

double Motion::nowMs() const {
  return std::chrono::duration<double, std::milli>(q_.now().time_since_epoch()).count();
}

void Motion::add(double x, double y, std::optional<double> ts, bool scroll) {
  if (!ts || !std::isfinite(*ts)) {
    scroll ? input_.scroll(x, y) : input_.move(x, y);
    return;
  }
  const double now = nowMs();
  const double off = now - *ts;
  auto smallest = [&] {
    return std::min_element(offs_.begin(), offs_.end(),
                            [](const Offset& a, const Offset& b) { return a.o < b.o; })
        ->o;
  };
  if (!offs_.empty() && std::abs(off - smallest()) > kJump) {
    // The page was reloaded or the phone slept: its clock is a new one.
    offs_.clear();
    late_.clear();
    lastTs_[0] = lastTs_[1] = std::nullopt;
    flush();
  }
  offs_.push_back({now, off});
  if (offs_.size() > kMinOffs && now - offs_.front().t > kWindow)
    std::erase_if(offs_, [&](const Offset& s) { return now - s.t > kWindow; });
  const double base = smallest();

  late_.push_back(off - base);
  if (late_.size() > kLateKept) late_.pop_front();
  if (late_.size() >= kLateNeeded) {
    std::vector<double> sorted(late_.begin(), late_.end());
    std::sort(sorted.begin(), sorted.end());
    const double p = sorted[static_cast<size_t>(static_cast<double>(sorted.size() - 1) * 0.95)];
    const double target = std::clamp(p + kMargin, kMinDelay, kMaxDelay);
    // Rises are taken at once; falls are gentle, so one quiet stretch does not undo the margin.
    delay_ = target > delay_ - kFall ? target : delay_ - kFall;
  }

  std::optional<double>& prev = lastTs_[scroll ? 1 : 0];
  const double start = prev && *prev < *ts && *ts - *prev < kMaxGap ? *prev : *ts - kSpan;
  prev = *ts;
  segs_.push_back({base + start + delay_, base + *ts + delay_, x, y, scroll});
  run();
}

void Motion::run() {
  idle_ = 0;
  // The handle cancels the timer when this Motion goes: a tick never outlives it.
  if (!timer_) timer_ = q_.every(Duration::zero(), kTick, [this] { tick(); });
}

void Motion::tick() {
  const double now = nowMs();
  double mx = 0, my = 0, sx = 0, sy = 0;
  auto post = [&](const Seg& s, double part) {
    if (part <= 0) return;
    (s.scroll ? sx : mx) += s.dx * part;
    (s.scroll ? sy : my) += s.dy * part;
  };
  std::erase_if(segs_, [&](Seg& s) {
    const bool timed = s.b > s.a;
    const double f = timed ? (now - s.a) / (s.b - s.a) : 0;
    if (timed ? f < 0 : now < s.a) return false;  // not started
    if (timed && f < 1) {
      post(s, f - s.done);
      s.done = std::max(s.done, f);
      return false;
    }
    post(s, 1 - s.done);
    return true;
  });
  // At most one move and one scroll per tick, however many segments played.
  if (mx != 0 || my != 0) input_.move(mx, my);
  if (sx != 0 || sy != 0) input_.scroll(sx, sy);
  if (!segs_.empty()) {
    idle_ = 0;
  } else if (++idle_ >= kIdleTicks) {
    timer_.reset();
  }
}

void Motion::flush() {
  double mx = 0, my = 0, sx = 0, sy = 0;
  for (const Seg& s : segs_) {
    const double rest = 1 - s.done;
    (s.scroll ? sx : mx) += s.dx * rest;
    (s.scroll ? sy : my) += s.dy * rest;
  }
  segs_.clear();
  if (mx != 0 || my != 0) input_.move(mx, my);
  if (sx != 0 || sy != 0) input_.scroll(sx, sy);
}

void Motion::reset() {
  segs_.clear();
  timer_.reset();
  idle_ = 0;
}

}  // namespace quillo
