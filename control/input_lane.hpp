#pragma once
// One phone's way into the input. Its commands run on the input queue in the order they came,
// each once the one before has finished (a text finishes with its last character), while other
// phones' commands and the motion tick go on in between. The phone's pointer smoother lives here,
// on the input queue too. The public methods may be called from any thread.
#include <deque>
#include <functional>
#include <memory>

#include "base/executor.hpp"
#include "control/input.hpp"

namespace quillo {

class Motion;

class InputLane : public std::enable_shared_from_this<InputLane> {
 public:
  // Runs on the input queue with the lane's input and smoother; calls done when finished.
  using Job = std::function<void(Input&, Motion&, Task done)>;

  static std::shared_ptr<InputLane> create(Executor& inputQ, Input& input);
  ~InputLane();
  InputLane(const InputLane&) = delete;
  InputLane& operator=(const InputLane&) = delete;

  // After every command handed over before it.
  void then(Job job);
  // The same for a command that is done when it returns.
  void run(std::function<void(Input&, Motion&)> fn);
  // On the input queue as soon as it is free, ahead of this phone's waiting commands: for reads
  // (the pointer for a "pong") that must not wait behind the phone's own long text.
  void read(std::function<void(Input&)> fn);
  // After the commands handed over so far: drops the smoother's queued motion and lets go of
  // held buttons (the phone left or was removed).
  void stop();

 private:
  InputLane(Executor& q, Input& input);
  void pump();
  Motion& motion();

  Executor& q_;
  Input& input_;
  std::deque<Job> jobs_;
  bool busy_ = false, pumping_ = false;
  std::unique_ptr<Motion> motion_;
};

}  // namespace quillo
