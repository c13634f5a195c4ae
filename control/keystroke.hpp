#pragma once
// One shortcut the desk controls want posted: a named key, a logical key code, or a system key,
// with modifier names. The desk decides which; the input queue posts it (post()).
#include <cstdint>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "control/input.hpp"

namespace quillo {

struct Keystroke {
  enum class Kind { key, code, system };
  Kind kind = Kind::key;
  std::string name;   // key: a key name ("space", "k"); system: a system key ("play", "briup")
  uint16_t code = 0;  // code: a logical key code
  std::vector<std::string> mods;
  bool operator==(const Keystroke&) const = default;

  static Keystroke key(std::string name, std::vector<std::string> mods = {}) {
    return {Kind::key, std::move(name), 0, std::move(mods)};
  }
  static Keystroke ofCode(uint16_t code, std::vector<std::string> mods = {}) {
    return {Kind::code, {}, code, std::move(mods)};
  }
  static Keystroke system(std::string name) { return {Kind::system, std::move(name), 0, {}}; }
};

// Posts k through in (on the input queue); done runs once it is out.
inline void post(Input& in, const Keystroke& k, Task done) {
  switch (k.kind) {
    case Keystroke::Kind::key:
      return in.key(k.name, k.mods, std::move(done));
    case Keystroke::Kind::code:
      return in.press(k.code, k.mods, false, false, std::move(done));
    case Keystroke::Kind::system:
      in.media(k.name);
      if (done) done();
      return;
  }
}

}  // namespace quillo
