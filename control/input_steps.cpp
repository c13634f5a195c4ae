// Paced sequences of PosterInput: each event is posted from a timer on the input queue at its
// time, so the queue keeps serving everything else (other phones, the motion tick) in between.
// While one sequence holds a key or button down, the others wait: another phone's letters typed
// inside a Cmd chord would become shortcuts.
#include <algorithm>

#include "control/poster_input.hpp"

namespace quillo {

struct PosterInput::Run {
  Steps steps;
  size_t next = 0;
  int held = 0;
  bool parked = false;
  Task done;
  std::optional<SteadyTime> due;
  TimerPtr timer;
};

PosterInput::PosterInput(Executor& q, EventPoster& poster) : q_(q), poster_(poster) {
  refreshLayout();
  poster_.watchLayout([this] { refreshLayout(); });
}

PosterInput::~PosterInput() {
  poster_.watchLayout({});
  // Whatever a cut sequence still held (a modifier, the key of a chord) is let go, in order.
  // Presses and releases nest, so each release belongs to the latest press still open.
  for (auto& r : runs_) {
    r->timer.reset();
    std::vector<size_t> open;
    for (size_t i = 0; i < r->steps.size(); ++i) {
      if (r->steps[i].holds > 0) {
        open.push_back(i);
      } else if (r->steps[i].holds < 0 && !open.empty()) {
        const size_t pressed = open.back();
        open.pop_back();
        if (pressed < r->next && i >= r->next) r->steps[i].post();
      }
    }
  }
  runs_.clear();
  releaseButtons();
}

void PosterInput::start(Steps steps, Task done) {
  if (steps.empty()) {
    if (done) done();
    return;
  }
  auto run = std::make_unique<Run>();
  run->steps = std::move(steps);
  run->done = std::move(done);
  Run& r = *runs_.emplace_back(std::move(run));
  advance(r);
}

void PosterInput::advance(Run& r) {
  r.timer.reset();
  while (r.next < r.steps.size()) {
    if (holding_ && holding_ != &r) {
      r.parked = true;
      return;
    }
    Step& s = r.steps[r.next];
    if (!s.character.empty()) {
      const Duration wait = poster_.textWait(s.character);
      if (wait > Duration::zero()) {
        r.timer = q_.after(wait, [this, &r] { advance(r); });
        return;
      }
    }
    s.post();
    ++r.next;
    r.held += s.holds;
    if (r.held > 0) {
      holding_ = &r;
    } else if (holding_ == &r) {
      holding_ = nullptr;
      letOthersOn();
    }
    if (s.after <= Duration::zero()) continue;
    // Each wait ends one step after the previous one was due, so the time spent posting and
    // firing late is not added to every event of a long text; never less than half a step, and
    // a sequence that fell a whole step behind starts again from now.
    const SteadyTime now = q_.now();
    SteadyTime due = now + s.after;
    if (r.due && now - *r.due < s.after) due = std::max(*r.due + s.after, now + s.after / 2);
    r.due = due;
    r.timer = q_.after(due - now, [this, &r] { advance(r); });
    return;
  }
  finish(r);
}

void PosterInput::letOthersOn() {
  // The sequences that waited go on, in the order they started.
  for (auto& p : runs_)
    if (p->parked) {
      p->parked = false;
      Run* w = p.get();
      p->timer = q_.after(Duration::zero(), [this, w] { advance(*w); });
    }
}

void PosterInput::finish(Run& r) {
  Task done = std::move(r.done);
  if (holding_ == &r) {
    holding_ = nullptr;
    letOthersOn();
  }
  runs_.remove_if([&](const std::unique_ptr<Run>& p) { return p.get() == &r; });
  if (done) done();
}

}  // namespace quillo
