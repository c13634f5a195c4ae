#include "control/input_lane.hpp"

#include "control/motion.hpp"

namespace quillo {

std::shared_ptr<InputLane> InputLane::create(Executor& inputQ, Input& input) {
  return std::shared_ptr<InputLane>(new InputLane(inputQ, input));
}

InputLane::InputLane(Executor& q, Input& input) : q_(q), input_(input) {}

InputLane::~InputLane() = default;

void InputLane::then(Job job) {
  q_.post([self = shared_from_this(), job = std::move(job)]() mutable {
    self->jobs_.push_back(std::move(job));
    self->pump();
  });
}

void InputLane::run(std::function<void(Input&, Motion&)> fn) {
  then([fn = std::move(fn)](Input& in, Motion& m, const Task& done) {
    fn(in, m);
    done();
  });
}

void InputLane::read(std::function<void(Input&)> fn) {
  q_.post([self = shared_from_this(), fn = std::move(fn)] { fn(self->input_); });
}

void InputLane::stop() {
  q_.post([self = shared_from_this()] {
    self->jobs_.push_back([lane = self.get()](Input& in, Motion&, const Task& done) {
      if (lane->motion_) lane->motion_->reset();
      lane->motion_.reset();
      in.releaseButtons();
      done();
    });
    self->pump();
  });
}

Motion& InputLane::motion() {
  if (!motion_) motion_ = std::make_unique<Motion>(q_, input_);
  return *motion_;
}

void InputLane::pump() {
  // A job that finishes at once calls done from inside; the loop then takes the next one.
  if (pumping_) return;
  pumping_ = true;
  while (!busy_ && !jobs_.empty()) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    job(input_, motion(), [self = shared_from_this()] {
      self->busy_ = false;
      self->pump();
    });
  }
  pumping_ = false;
}

}  // namespace quillo
