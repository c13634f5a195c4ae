#pragma once
#include <string>
#include <vector>

#include "control/keys_out.hpp"

namespace quillo {

// Keys that records what it is asked to post: "key cmd+alt+left", "press 28 alt+cmd",
// "media play".
class FakeKeys final : public Keys {
 public:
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
  std::vector<std::string> events;
};

}  // namespace quillo
