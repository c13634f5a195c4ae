#pragma once
#include <string>
#include <vector>

#include "control/input.hpp"

namespace quillo {

// Input that keeps track of held buttons and records the system keys it is asked for.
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
  void media(std::string_view name) override { mediaKeys.emplace_back(name); }
  bool l = false, r = false, isTrusted = true;
  std::vector<std::string> events;
  std::vector<std::string> mediaKeys;  // system keys, by name
};

}  // namespace quillo
