#pragma once
// Keys that controls running on the server queue post without waiting for them: media keys, the
// brightness keys, the zoom and overview shortcuts. Input lives on its own queue, so QueuedKeys
// hands each call over to it, in order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.hpp"
#include "control/input.hpp"

namespace quillo {

class Keys {
 public:
  virtual ~Keys() = default;
  // A named key or one character with modifier names (Input::key).
  virtual void key(std::string_view name, const std::vector<std::string>& mods) = 0;
  // One logical key code with modifiers (Input::press).
  virtual void press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad) = 0;
  // A system key by name (Input::media).
  virtual void media(std::string_view name) = 0;
};

class QueuedKeys final : public Keys {
 public:
  QueuedKeys(Executor& inputQ, Input& input) : q_(inputQ), input_(input) {}
  void key(std::string_view name, const std::vector<std::string>& mods) override {
    q_.post([&in = input_, name = std::string(name), mods] { in.key(name, mods, [] {}); });
  }
  void press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad) override {
    q_.post([&in = input_, code, mods, fn, pad] { in.press(code, mods, fn, pad, [] {}); });
  }
  void media(std::string_view name) override {
    q_.post([&in = input_, name = std::string(name)] { in.media(name); });
  }

 private:
  Executor& q_;
  Input& input_;
};

}  // namespace quillo
