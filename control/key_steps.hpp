#pragma once
// Repeated system keys with a pause after each, played out on the queue's timers: the queue goes
// on serving sockets between the keys instead of sleeping through them.
#include <deque>
#include <string>
#include <string_view>

#include "base/executor.hpp"
#include "control/keys_out.hpp"

namespace quillo {

class KeySteps {
 public:
  // Runs on q, the queue that posts through input.
  KeySteps(Executor& q, Keys& input) : q_(q), input_(input) {}
  // Posts count presses of the system key name (Input::media), each followed by gap. Steps asked
  // for while earlier ones are still playing follow them.
  void post(std::string_view name, int count, Duration gap);
  // Presses still to come.
  size_t pending() const { return pending_.size(); }

 private:
  struct Step {
    std::string name;
    Duration gap;
  };
  void pump();

  Executor& q_;
  Keys& input_;
  std::deque<Step> pending_;
  SteadyTime readyAt_{};
  TimerPtr timer_;
};

}  // namespace quillo
