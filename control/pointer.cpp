// The pointer side of PosterInput: moves kept on the displays, buttons with click counting,
// scrolling with fractions carried over.
#include <algorithm>
#include <cmath>

#include "control/poster_input.hpp"

namespace quillo {
namespace {

constexpr Duration kOwnPosition = seconds(0.35);  // trust our own last move this long
constexpr Duration kDisplaysFresh = seconds(3.0);
constexpr Duration kClickGap = seconds(0.45);
constexpr double kClickSlop = 6;  // points, each axis
// Without displays nothing clamps a move; no screen is this large, and it keeps the delta
// conversion defined.
constexpr double kFar = 1e9;
constexpr double kMax32 = 2147483647.0;

double finiteOr0(double v) { return std::isnan(v) ? 0 : v; }

}  // namespace

Point PosterInput::current() {
  if (pos_ && posT_ && q_.now() - *posT_ <= kOwnPosition) return *pos_;
  pos_ = poster_.pointer().value_or(Point{});
  return *pos_;
}

const std::vector<Rect>& PosterInput::displays() {
  const SteadyTime now = q_.now();
  if (!rects_.empty() && rectsT_ && now - *rectsT_ <= kDisplaysFresh) return rects_;
  rects_ = poster_.displays();
  rectsT_ = now;
  return rects_;
}

Point PosterInput::position() { return poster_.pointer().value_or(Point{}); }

void PosterInput::move(double dx, double dy) {
  const Point c = current();
  Point t{c.x + finiteOr0(dx), c.y + finiteOr0(dy)};
  const std::vector<Rect>& r = displays();
  if (r.empty()) {
    t = {std::clamp(finiteOr0(t.x), -kFar, kFar), std::clamp(finiteOr0(t.y), -kFar, kFar)};
  } else if (std::none_of(r.begin(), r.end(), [&](const Rect& d) { return d.contains(t); })) {
    // Stop at the edge of the display the pointer is on: never into a gap between displays.
    auto on = std::find_if(r.begin(), r.end(), [&](const Rect& d) { return d.contains(c); });
    const Rect& d = on == r.end() ? r.front() : *on;
    t.x = std::min(d.maxX() - 1, std::max(d.x, t.x));
    t.y = std::min(d.maxY() - 1, std::max(d.y, t.y));
  }
  const MoveKind kind = heldL_   ? MoveKind::leftDragged
                        : heldR_ ? MoveKind::rightDragged
                                 : MoveKind::moved;
  const double mx = std::clamp(t.x - c.x, -2 * kFar, 2 * kFar);
  const double my = std::clamp(t.y - c.y, -2 * kFar, 2 * kFar);
  poster_.move(t, std::llround(mx), std::llround(my), kind);
  pos_ = t;
  posT_ = q_.now();
}

void PosterInput::button(Button b, bool down) {
  const Point c = current();
  if (down) {
    const SteadyTime now = q_.now();
    int n = 1;
    if (click_.b == b && click_.t && now - *click_.t < kClickGap &&
        std::abs(c.x - click_.p.x) < kClickSlop && std::abs(c.y - click_.p.y) < kClickSlop)
      n = std::min(click_.n + 1, 3);
    click_ = {b, now, c, n};
  }
  // A release carries the count of the press before it.
  poster_.button(b, down, c, click_.n);
  (b == Button::right ? heldR_ : heldL_) = down;
}

void PosterInput::releaseButtons() {
  if (heldL_) button(Button::left, false);
  if (heldR_) button(Button::right, false);
}

void PosterInput::click(Button b, Duration hold, Task done) {
  start({{[this, b] { button(b, true); }, hold, {}, 1},
         {[this, b] {
            // Let go unless something else (a phone leaving) already did.
            if (b == Button::right ? heldR_ : heldL_) button(b, false);
          },
          {},
          {},
          -1}},
        std::move(done));
}

void PosterInput::scroll(double dx, double dy) {
  // Kept within 32 bits so the whole pixels always convert.
  sx_ = std::clamp(sx_ + finiteOr0(dx), -kMax32, kMax32);
  sy_ = std::clamp(sy_ + finiteOr0(dy), -kMax32, kMax32);
  const auto ix = static_cast<int32_t>(std::trunc(sx_));
  const auto iy = static_cast<int32_t>(std::trunc(sy_));
  if (ix == 0 && iy == 0) return;  // the fraction waits for the next call
  sx_ -= ix;
  sy_ -= iy;
  poster_.scroll(iy, ix);
}

}  // namespace quillo
