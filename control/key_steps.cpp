#include "control/key_steps.hpp"

namespace quillo {

void KeySteps::post(std::string_view name, int count, Duration gap) {
  for (int i = 0; i < count; ++i) pending_.push_back({std::string(name), gap});
  if (!timer_) pump();
}

void KeySteps::pump() {
  timer_.reset();
  if (pending_.empty()) return;
  const SteadyTime now = q_.now();
  if (now < readyAt_) {
    timer_ = q_.after(readyAt_ - now, [this] { pump(); });
    return;
  }
  const Step step = std::move(pending_.front());
  pending_.pop_front();
  input_.media(step.name);
  readyAt_ = now + step.gap;
  if (!pending_.empty()) timer_ = q_.after(step.gap, [this] { pump(); });
}

}  // namespace quillo
