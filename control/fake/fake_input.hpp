#pragma once
#include <string>
#include <vector>

#include "control/input.hpp"

namespace quillo {

// Input that only keeps track of held buttons.
class FakeInput final : public Input {
 public:
  void button(Button b, bool down) override {
    (b == Button::left ? l : r) = down;
    events.push_back(std::string(b == Button::left ? "L" : "R") + (down ? " down" : " up"));
  }
  bool heldL() const override { return l; }
  bool heldR() const override { return r; }
  bool trusted() const override { return isTrusted; }
  Point position() override { return {}; }
  bool l = false, r = false, isTrusted = true;
  std::vector<std::string> events;
};

}  // namespace quillo
