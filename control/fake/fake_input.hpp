#pragma once
#include <string>
#include <vector>

#include "control/input.hpp"

namespace quillo {

// Input that keeps track of held buttons and records what it is asked to post.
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
  // Keys are recorded by name: "key cmd+alt+left", "press 28 alt+cmd", "media play".
  void key(std::string_view name, const std::vector<std::string>& mods) override {
    events.push_back("key " + joined(mods, std::string(name)));
  }
  void press(uint16_t code, const std::vector<std::string>& mods, bool, bool) override {
    events.push_back("press " + std::to_string(code) + (mods.empty() ? "" : " ") +
                     joined(mods, ""));
  }
  void media(std::string_view name) override { events.push_back("media " + std::string(name)); }
  static std::string joined(const std::vector<std::string>& mods, const std::string& last) {
    std::string out;
    for (const auto& m : mods) out += m + "+";
    if (last.empty() && !out.empty()) out.pop_back();
    return out + last;
  }
  bool l = false, r = false, isTrusted = true;
  std::vector<std::string> events;
};

}  // namespace quillo
